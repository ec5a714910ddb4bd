// varnel60: averages one day file's samples over each minute.
#include "command_line.hpp"

int main(int argc, char** argv)
{
    return varnel::program_main(argc, argv, {"varnel60", varnel::IntervalKind::minute, "Good", ""});
}
