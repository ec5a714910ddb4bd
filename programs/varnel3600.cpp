// varnel3600: averages one day file's samples over each hour.
#include "command_line.hpp"
#include "program_choices.hpp"

#ifdef _WIN32
// Wide arguments, so that paths in any script reach the program whole.
int wmain(int argc, wchar_t** argv)
#else
int main(int argc, char** argv)
#endif
{
    return varnel::program_main(argc, argv, varnel::hour_program_choices);
}
