// A program as built for the tests that run as on a folder without unnamed
// files or locks: the real program but for the result file's calls.
#include "command_line.hpp"
#include "plain_folder.hpp"
#include "program_choices.hpp"

int main(int argc, char** argv)
{
    return varnel::program_main(argc, argv, varnel::PROGRAM_CHOICES, varnel::test::calls_of_a_plain_folder());
}
