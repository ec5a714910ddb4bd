#include "command_line.hpp"

#include <cstdio>
#include <string>
#include <string_view>

#include "escape_bytes.hpp"
#include "interval_kind.hpp"
#include "platform.hpp"

namespace varnel {
namespace {

std::string usage(const DayRunChoices& choices)
{
    const std::string program(choices.program);
    const std::string interval = choices.kind == IntervalKind::minute ? "minute" : "hour";
    const std::string letter(1, result_letter(choices.kind));
    return "Usage: " + program
           + " [--help | --version]\n"
             "Averages the samples of a data logger's day file over each "
           + interval
           + ".\n"
             "It asks for the date on standard input: year, month and day, each 0 to 99.\n"
             "It reads the day file DDMMYY.txt in the working folder and replaces\n"
             "the result file "
           + letter + "DDMMYY.dat beside it with one line for each " + interval
           + ".\n"
             "Exit status: 0 on success, 1 after a failure, 2 for a wrong argument.\n";
}

int say(const std::string& text)
{
    return std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace

int program_main(int argc, char** argv, const DayRunChoices& choices)
{
    if (argc <= 1) {
        platform::set_up_process();
        return run_day(choices);
    }
    const std::string_view argument = argv[1];
    if (argc == 2 && argument == "--help")
        return say(usage(choices));
    if (argc == 2 && argument == "--version")
        return say(std::string(choices.program) + " " VARNEL_VERSION "\n");
    // Name the first argument that is not accepted.
    const bool known = argument == "--help" || argument == "--version";
    const std::string_view refused = known ? std::string_view(argv[2]) : argument;
    const std::string message = std::string(choices.program) + ": unknown argument '" + escape_bytes(refused)
                                + "'; the only arguments are --help and --version\n";
    std::fputs(message.c_str(), stderr);
    return 2;
}

} // namespace varnel
