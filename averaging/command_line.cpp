#include "command_line.hpp"

#include <cstdio>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_options.hpp"
#include "archive/archive_run.hpp"
#include "platform/folder.hpp"
#include "platform/platform.hpp"
#include "reading/accelerators/layout_accelerator.hpp"
#include "record/interval_kind.hpp"

namespace varnel {
namespace {

// The forms of the command, as a usage line shows them.
std::string forms(const std::string& program)
{
    return "Usage: " + program + " [-j N] [-u | -c] [-n] [-v] [-r] [-o DIR] [--log=FILE] [--] PATH...\n"
           + "   or: " + program + " [--help | --version]\n" + "   or: " + program + "\n";
}

// The last line of --help, in the words of the manual pages' REPORTING BUGS.
constexpr char bug_reports[] = "Report bugs through the project's issue tracker.";

std::string usage(const DayRunChoices& choices)
{
    const std::string program(choices.program);
    const std::string interval = choices.kind == IntervalKind::minute ? "minute" : "hour";
    const std::string letter(1, result_letter(choices.kind));
#ifdef _WIN32
    // The ZIP puts the manual pages beside the programs, as text.
    const std::string manual = program + ".txt, beside the program";
#else
    const std::string manual = "man " + program;
#endif
    return forms(program) + "Averages the samples of a data logger's day file over each " + interval
           + ".\n"
             "Run without arguments in the folder of the day files, it asks for the date\n"
             "(year, month and day, each 0 to 99), reads the day file DDMMYY.txt and\n"
             "replaces the result file "
           + letter + "DDMMYY.dat beside it with one line for each " + interval
           + ".\n"
             "Given PATHs, it does the same for every day file named (six digits and .txt)\n"
             "and for every day file directly in each folder named, without asking.\n"
             "\n"
             "  -j, --jobs=N   average N days at once (default: one for each processor)\n"
             "  -u, --update   skip a day whose result is newer than its day file\n"
             "  -c, --check    compare each day's result with its result file; write nothing\n"
             "  -n, --dry-run  say what each day would come to; write nothing\n"
             "      --log=FILE write a line for each day to FILE, tab-separated: day file,\n"
             "                 result file, outcome, message, bytes read, seconds;\n"
             "                 --log=- writes it to standard output, and what goes there\n"
             "                 otherwise (--check's findings, --verbose) to standard error\n"
             "  -v, --verbose  say what became of each day, and how many there were\n"
             "  -r, --recursive\n"
             "                 take the folders within each folder too, at any depth\n"
             "  -o, --output-dir=DIR\n"
             "                 write the results under DIR, at each PATH as given:\n"
             "                 -o /results 2008 writes /results/2008/"
           + letter
           + "DDMMYY.dat\n"
             "      --help     print this help and exit\n"
             "      --version  print the version and the licence and exit\n"
             "\n"
             "Exit status: 0 on success, 1 after a failure, 2 for a wrong argument;\n"
             "with --check, 0 when every result is the same, 1 when any differs or is\n"
             "missing, 2 when a day could not be checked.\n"
             "The manual: "
           + manual + "\n" + bug_reports + "\n";
}

std::string version(const DayRunChoices& choices)
{
    return std::string(choices.program)
           + " " VARNEL_VERSION "\n"
             "Copyright (C) 2026 The varnel developers\n"
             "License MIT: MIT License <https://opensource.org/license/mit>.\n"
             "This is free software: you are free to change and redistribute it.\n"
             "There is NO WARRANTY, to the extent permitted by law.\n";
}

// Prints `text` on standard output; a failure says why on standard error.
int say(const DayRunChoices& choices, const std::string& text)
{
    const int error = platform::write_stream(stdout, text.data(), text.size());
    if (error == 0)
        return 0;
    const std::string message = std::string(choices.program)
                                + ": cannot write to standard output: " + platform::describe_error(error) + "\n";
    platform::write_stream(stderr, message.data(), message.size());
    return 1;
}

int refuse(const DayRunChoices& choices, const std::string& why)
{
    const std::string program(choices.program);
    const std::string message = program + ": " + why + "\n" + forms(program) + "Try '" + program
                                + " --help' for more information.\n";
    platform::write_stream(stderr, message.data(), message.size());
    return 2;
}

int run_program(int argc, char** argv, const DayRunChoices& choices, const platform::SystemCalls& calls)
{
    // The reader's path, as the environment may name it, before anything
    // is read or written.
    if (const std::string problem = LayoutAccelerator::choose_from_environment(); !problem.empty()) {
        const std::string message = std::string(choices.program) + ": " + problem + "\n";
        std::fputs(message.c_str(), stderr);
        return 2;
    }
    if (argc <= 1)
        return run_day(choices, {}, calls);
    // As in GNU's programs, --help or --version anywhere before "--" wins,
    // the first of them found, before any other argument is looked at.
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--")
            break;
        if (argument == "--help")
            return say(choices, usage(choices));
        if (argument == "--version")
            return say(choices, version(choices));
    }
    ArchiveOptions options;
    const std::string problem = read_archive_options(platform::expand_arguments(argc, argv), options);
    if (!problem.empty())
        return refuse(choices, problem);
    return run_archive(choices, options, {}, calls);
}

} // namespace

int program_main(int argc, char** argv, const DayRunChoices& choices, const platform::SystemCalls& calls)
{
    // Also for --help and --version: a closed pipe then fails the write,
    // which is reported, instead of ending the process.
    platform::set_up_process();
    int status = 1;
    try {
        status = run_program(argc, argv, choices, calls);
    } catch (const std::bad_alloc&) {
        // What the system refused is released by now; the message is short.
        std::fwrite(choices.program.data(), 1, choices.program.size(), stderr);
        std::fputs(": Cannot allocate memory\n", stderr);
    }
    // A signal that came after the last read or write still ends the run.
    platform::end_if_interrupted();
    return status;
}

#ifdef _WIN32
int program_main(int argc, wchar_t** argv, const DayRunChoices& choices, const platform::SystemCalls& calls)
{
    std::vector<std::string> arguments = platform::utf8_arguments(argc, argv);
    // "/?" alone is how the command prompt asks any program for its help;
    // among other arguments it is a path, wildcard and all.
    if (arguments.size() == 2 && arguments[1] == "/?")
        arguments[1] = "--help";
    std::vector<char*> pointers;
    for (std::string& argument : arguments)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    return program_main(argc, pointers.data(), choices, calls);
}
#endif

} // namespace varnel
