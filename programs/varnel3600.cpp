// varnel3600: averages one day file's samples over each hour.
#include "command_line.hpp"

int main(int argc, char** argv)
{
    return varnel::program_main(argc, argv, {"varnel3600", varnel::IntervalKind::hour, "....%s...", "good"});
}
