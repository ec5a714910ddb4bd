// Runs the real programs in temporary folders and checks every byte they
// show and write.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reading/accelerators/layout_accelerator.hpp"
#include "test_support.hpp"

namespace varnel {
namespace {

using test::read_file;
using test::run_program;
using test::TempDir;
using test::write_file;
using Names = std::vector<std::string>;

using test::minute_program;
using test::native;

// What standard output holds after the date 8 2 1 is accepted from a file or pipe. The prompt ends
// without a newline, so "Goodfile" follows DAY directly. The file name is day, month, year in two
// digits each: year 8, month 2, day 1 give 010208. Failures found after the names are shown are
// expected as this text with the message appended.
const std::string minute_names =
    " ENTER YEAR MONTH DAYGoodfile 010208.txt\n\t  get from010208.txt\nfile M010208.dat\n\t  write atM010208.dat\n";

// Two records fall in minute 10:00 and three in 10:01. The last channel of the second record is
// 9.5, not 9, so that the eighth average differs from the pattern of the others. The 33333 and
// 33334 values have a mean that does not end in decimal, which brings out the precision each
// column is computed in.
const std::string day = "10:00:30 1 2 3 4 5 6 7 8\n"
                        "10:00:45 2 3 4 5 6 7 8 9.5\n"
                        "10:01:00 33333 33333 33333 33333 33333 33333 33333 33333\n"
                        "10:01:01 33333 33333 33333 33333 33333 33333 33333 33333\n"
                        "10:01:02 33334 33334 33334 33334 33334 33334 33334 33334\n";

// The first column is the minute of the day: 10 * 60 + 0 = 600. For that minute the averages are
// (1 + 2) / 2 = 1.5 up to (8 + 9.5) / 2 = 8.75. For 601 the mean is 100000 / 3: the first seven
// columns show it as the nearest single-precision value, 33333 + 85/256 = 33333.332031, while the
// eighth keeps the digits of a double, 33333.333333. Computing all eight in one type would change
// these bytes.
const std::string day_minutes =
    "600\t1.500000\t2.500000\t3.500000\t4.500000\t5.500000\t6.500000\t7.500000\t8.750000\n"
    "601\t33333.332031\t33333.332031\t33333.332031\t33333.332031\t33333.332031\t33333.332031\t33333.332031\t"
    "33333.333333\n";

// Each way of typing the same date must give the same output, result and folder content.
TEST(MinuteProgram, ShowsTheNamesAndWritesTheMinuteAverages)
{
    // However many digits a number has, it is read whole.
    const std::string padded = std::string(60, '0') + "8 " + std::string(300, '0') + "2 +0001";
    // Covers numbers on one line, one to a line, with a plus sign, tabs and leading zeros, with
    // text after the third number, and with the input ending right after the last digit. The
    // elements are C strings, hence c_str(), and each is copied into a string per pass.
    for (const std::string typed :
         {"8 2 1\n", "8\n2\n1\n", "  +8\t02 1 and the rest of the line\n", "8 2 1", padded.c_str()}) {
        // A new folder for each form, so that a result left by the previous form cannot satisfy
        // the checks.
        const TempDir dir;
        write_file(dir / "010208.txt", day);
        const auto run = run_program(minute_program, dir.path(), typed);
        EXPECT_EQ(run.status, 0) << typed;
        EXPECT_EQ(run.out, native(minute_names)) << typed;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(read_file(dir / "M010208.dat"), native(day_minutes));
        // The listing is compared whole, so a working file left behind would fail the test as
        // well.
        EXPECT_EQ(dir.entries(), (Names{"010208.txt", "M010208.dat"}));
    }
}

// Both files are compared in full afterwards: the result must hold nothing of the old text, and
// the day file must still have its end mark.
TEST(MinuteProgram, ReplacesAnEarlierResultAndLeavesTheDayFileAsItWas)
{
    const TempDir dir;
    // A trailing Ctrl-Z ends the data and stays in the file.
    const std::string with_eof_mark = day + "\x1a";
    write_file(dir / "010208.txt", with_eof_mark);
    // The run must succeed with a day file it may only read, so opening it for writing would fail
    // here.
    test::make_read_only(dir / "010208.txt");
    write_file(dir / "M010208.dat", "an earlier, longer result that must go entirely\n");
    const auto run = run_program(minute_program, dir.path(), "8 2 1\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(dir / "M010208.dat"), native(day_minutes));
    EXPECT_EQ(read_file(dir / "010208.txt"), with_eof_mark);
}

// A day without records is a success, not an error: the names are shown as usual and the result is
// replaced or created with no bytes in it.
TEST(MinuteProgram, AnEmptyDayFileGivesAnEmptyResult)
{
    const TempDir dir;
    write_file(dir / "010208.txt", "");
    const auto run = run_program(minute_program, dir.path(), "8 2 1\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, native(minute_names));
    // Only the content is compared here; the status and output above establish that the run took
    // the normal path.
    EXPECT_EQ(read_file(dir / "M010208.dat"), "");
}

TEST(MinuteProgram, AMissingDayFileIsReportedAndNothingIsTouched)
{
    // The day file is first absent, then a folder of that name. Both must give the same message,
    // so being able to find the name is not enough.
    for (const bool folder : {false, true}) {
        const TempDir dir;
        write_file(dir / "M010208.dat", "earlier\n");
        if (folder) {
            ASSERT_TRUE(std::filesystem::create_directory(dir / "010208.txt"));
        }
        const auto run = run_program(minute_program, dir.path(), "8 2 1\n");
        EXPECT_EQ(run.status, 1);
        // The message comes after the names, so the date has been accepted and both names shown
        // before the missing day file is reported.
        EXPECT_EQ(run.out, native(minute_names + "there is no 010208.txt a file\n"));
        EXPECT_EQ(read_file(dir / "M010208.dat"), "earlier\n");
        // With the folder there are two entries, the folder and the earlier result; without it
        // just the result. One more would mean that the run left something behind.
        EXPECT_EQ(dir.entries().size(), folder ? 2u : 1u);
    }
}

// The bad record comes after two minutes that could be averaged, so a program that wrote its
// result while reading would already have damaged the earlier one.
TEST(MinuteProgram, AMalformedRecordStopsTheRunAndKeepsTheEarlierResult)
{
    const TempDir dir;
    write_file(dir / "010208.txt", day + "10:02:00 1 2 3 4 5 6 7 x\n");
    write_file(dir / "M010208.dat", "earlier\n");
    const auto run = run_program(minute_program, dir.path(), "8 2 1\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, native(minute_names + "010208.txt: line 6: expected a channel value, found 'x'\n"));
    EXPECT_EQ(read_file(dir / "M010208.dat"), "earlier\n");
    EXPECT_EQ(dir.entries(), (Names{"010208.txt", "M010208.dat"}));
}

TEST(MinuteProgram, ADateThatIsNotThreeNumbersFrom0To99IsRefused)
{
    // The expected text carries its own quotes, because "end of input" is shown without them.
    struct Case {
        std::string typed;
        std::string found;
    };
    // The message quotes the first word that fails. In "8/2/1" the 8 is taken and the rest,
    // '/2/1', is refused as the second number. "8 2\n" runs out of input, since a newline does not
    // end the search for the third number. Twenty nines exceed 64 bits and must not wrap into
    // range. Long words are cut to 80 characters and "...": a hundred zeros and 100 show 80 zeros,
    // and the minus sign counts, leaving 79 ones. "-0" passes as zero, so the third word is the
    // one named.
    const Case cases[] = {
        {"2008 2 1\n", "'2008'"},
        {"8 2 100\n", "'100'"},
        {"8 -1 1\n", "'-1'"},
        {"8/2/1\n", "'/2/1'"},
        {"8 x 1\n", "'x'"},
        {"8 2\n", "end of input"},
        {"", "end of input"},
        {"99999999999999999999 1 1\n", "'99999999999999999999'"},
        {"8 2 " + std::string(100, '0') + "100\n", "'" + std::string(80, '0') + "...'"},
        {"-0 0 -" + std::string(81, '1'), "'-" + std::string(79, '1') + "...'"},
    };
    for (const Case& c : cases) {
        const TempDir dir;
        write_file(dir / "010208.txt", day);
        const auto run = run_program(minute_program, dir.path(), c.typed);
        EXPECT_EQ(run.status, 1) << c.typed;
        // Nothing typed was echoed, so the message starts a line of its own.
        EXPECT_EQ(run.out,
                  native(" ENTER YEAR MONTH DAY\nthe date must be three numbers from 0 to 99 (year month day), found "
                         + c.found + "\n"))
            << c.typed;
        // A good day file is present, so a result would appear here if a refused date were used
        // after all.
        EXPECT_EQ(dir.entries(), Names{"010208.txt"}) << c.typed;
    }
}

// A read error must be told apart from the end of input, which has a message of its own.
TEST(MinuteProgram, StandardInputThatCannotBeReadIsReported)
{
    // Opening a folder for reading succeeds on some systems and fails just at the read; where it
    // cannot be opened at all, this case cannot be set up.
    if (!test::system_has(test::Need::folder_as_standard_input))
        GTEST_SKIP() << "the system gives no folder as standard input";
    const TempDir dir;
    write_file(dir / "010208.txt", day);
    test::RunOptions options;
    options.stdin_path = dir.path(); // a folder
    const auto run = run_program(minute_program, dir.path(), "", options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, native(" ENTER YEAR MONTH DAY\ncannot read standard input: Is a directory\n"));
    EXPECT_EQ(dir.entries(), Names{"010208.txt"});
}

// Sets an environment variable of this process, and so of the programs
// it runs, for its life, then unsets it.
class EnvironmentVariable {
public:
    // Keeps the pointer, not a copy of the name, so the name must outlive the object; the callers
    // pass literals.
    EnvironmentVariable(const char* name, const std::string& value) : name_(name) { set(value.c_str()); }
    ~EnvironmentVariable() { set(nullptr); }
    // A copy would unset the variable when it is destroyed, while the first object still relies on
    // it.
    EnvironmentVariable(const EnvironmentVariable&) = delete;
    EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

private:
    // A null value unsets the variable, which is how the destructor uses it.
    void set(const char* value)
    {
#ifdef _WIN32
        // On Windows an empty value removes the variable, so null is passed on as "".
        _putenv_s(name_, value == nullptr ? "" : value);
#else
        if (value == nullptr)
            unsetenv(name_);
        else
            setenv(name_, value, 1);
#endif
    }
    const char* name_;
};

// VARNEL_ACCELERATOR takes each path of the reader that the build has and
// the processor runs, with the same results as without it; a path that is
// not there, or a name of none, is refused before anything is read or
// written.
TEST(BothPrograms, TakeTheReadersPathThatTheEnvironmentNames)
{
    // Records of a few layouts, repeated so that the accelerator learns them.
    std::string records;
    // Gives ten records in each of five minutes, with single-digit seconds: i = 37 becomes
    // 10:03:07. The values differ in sign, number of decimals and notation, but are the same in
    // every record, so the layout repeats exactly.
    for (int i = 0; i < 50; ++i)
        records += "10:0" + std::to_string(i / 10) + ":0" + std::to_string(i % 10)
                   + " 12.466 -3.214 230.0447 0.54 1013.2739 45 -7.736e-01 20000.421183\n";
    for (const std::string& program : {test::minute_program, test::hour_program}) {
        const std::string name = test::program_name(program);
        const std::string result = (name == "varnel60" ? "M" : "H") + std::string("010208.dat");
        const TempDir dir;
        write_file(dir / "010208.txt", records);
        // This run, made before the test sets the variable, supplies the bytes that each path must
        // reproduce. It is an ASSERT because without that result the comparisons below mean
        // nothing.
        ASSERT_EQ(run_program(program, dir.path(), "8 2 1\n").status, 0);
        const std::string want = read_file(dir / result);
        for (const AcceleratorPath path :
             {AcceleratorPath::avx2, AcceleratorPath::sse2, AcceleratorPath::portable, AcceleratorPath::none}) {
            const std::string path_name(LayoutAccelerator::name(path));
            // Without this the result of the previous run could pass for the result of this one,
            // and the listing for a refused path would show two files.
            std::filesystem::remove(dir / result);
            // Lives until the end of this pass, so the program started below inherits it and the
            // next pass starts with it unset.
            const EnvironmentVariable variable("VARNEL_ACCELERATOR", path_name);
            const auto run = run_program(program, dir.path(), "8 2 1\n");
            // Which paths exist depends on the build and the processor, so the test asks and then
            // checks either the result or the refusal; no path is skipped.
            if (LayoutAccelerator::available(path)) {
                EXPECT_EQ(run.status, 0) << path_name << ": " << run.err;
                EXPECT_EQ(read_file(dir / result), want) << path_name;
            } else {
                EXPECT_EQ(run.status, 2) << path_name;
                // Finding the text at position 0 means that the message starts with it. The reason
                // after it is left open, as it can differ between a build and a processor that
                // lacks the path.
                EXPECT_EQ(run.err.rfind(name + ": VARNEL_ACCELERATOR=" + path_name + ": ", 0), 0u) << run.err;
                EXPECT_EQ(dir.entries(), (Names{"010208.txt"})) << path_name;
            }
        }
        // Near misses: another case, a shortened name, an unknown word and a trailing space. Names
        // must match exactly.
        for (const std::string wrong : {"AVX2", "sse", "best", "none "}) {
            const EnvironmentVariable variable("VARNEL_ACCELERATOR", wrong);
            const auto run = run_program(program, dir.path(), "8 2 1\n");
            EXPECT_EQ(run.status, 2) << wrong;
            // Not even the prompt is shown, so the variable is checked before the date is asked
            // for.
            EXPECT_EQ(run.out, "") << wrong;
            EXPECT_EQ(run.err, native(name
                                      + ": VARNEL_ACCELERATOR must be avx2, sse2, portable or none (or unset, "
                                        "for the best), not '"
                                      + wrong + "'\n"))
                << wrong;
        }
    }
}

TEST(BothPrograms, SayWhatTheyAreAndRefuseOtherArguments)
{
    for (const std::string& program : {test::minute_program, test::hour_program}) {
        const std::string name = test::program_name(program);
        const bool minute = name == "varnel60";
        const TempDir dir;
        write_file(dir / "010208.txt", day);
        // A valid date waits on standard input next to a valid day file. If any of the runs below
        // fell back to asking for the date, it would succeed and write a result, which the listing
        // at the end would reveal.
        write_file(dir / "in", "8 2 1\n");
        test::RunOptions options;
        options.stdin_path = dir / "in";
        options.arguments = {"--version"};
        auto run = run_program(program, dir.path(), "", options);
        EXPECT_EQ(run.status, 0);
        // Kept for later, as run is reused before the expected version text is put together.
        const std::string version_text = run.out;

        options.arguments = {"--help"};
        run = run_program(program, dir.path(), "", options);
        EXPECT_EQ(run.status, 0);
        // The usage lines are shared: the help begins with them, and each refusal repeats them
        // after its reason.
        const std::string forms = "Usage: " + name
                                  + " [-j N] [-u | -c] [-n] [-v] [-r] [-o DIR] [--log=FILE] [--] PATH...\n   or: "
                                  + name + " [--help | --version]\n   or: " + name + "\n";
        EXPECT_EQ(run.out.rfind(native(forms), 0), 0u) << run.out;
        EXPECT_NE(run.out.find(minute ? "over each minute" : "over each hour"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(minute ? "MDDMMYY.dat" : "HDDMMYY.dat"), std::string::npos) << run.out;
        // One line for each option, then the exit status and the manual.
        EXPECT_NE(run.out.find(native("\n  -j, --jobs=N   average N days at once (default: one for each processor)\n"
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
                                      + std::string(minute ? "M" : "H")
                                      + "DDMMYY.dat\n"
                                        "      --help     print this help and exit\n"
                                        "      --version  print the version and the licence and exit\n")),
                  std::string::npos)
            << run.out;
#ifdef _WIN32
        const std::string manual = name + ".txt, beside the program";
#else
        const std::string manual = "man " + name;
#endif
        // The last line in the words of the manual pages' REPORTING BUGS.
        const std::string end = native("\nExit status: 0 on success, 1 after a failure, 2 for a wrong argument;\n"
                                       "with --check, 0 when every result is the same, 1 when any differs or is\n"
                                       "missing, 2 when a day could not be checked.\n"
                                       "The manual: "
                                       + manual + "\nReport bugs through the project's issue tracker.\n");
        // Must stop the test when it fails: the subtraction below is unsigned and would wrap, and
        // substr would throw for a start beyond the end.
        ASSERT_GE(run.out.size(), end.size());
        EXPECT_EQ(run.out.substr(run.out.size() - end.size()), end) << run.out;
        const std::string help = run.out;
        const std::string version = native(name
                                           + " 1.0.0\n"
                                             "Copyright (C) 2026 The varnel developers\n"
                                             "License MIT: MIT License <https://opensource.org/license/mit>.\n"
                                             "This is free software: you are free to change and redistribute it.\n"
                                             "There is NO WARRANTY, to the extent permitted by law.\n");
        EXPECT_EQ(version_text, version);

        // --help or --version anywhere before "--" wins, the first of them,
        // whatever else is given.
        struct Wins {
            std::vector<std::string> arguments;
            bool help;
        };
        // The winner is the first of the two options, even after things that are refused on their
        // own, such as -x or -c together with -u. In "-j --help" the second word is not swallowed
        // as the number that -j expects.
        const Wins wins[] = {
            {{"--help", "--version"}, true},
            {{"--version", "--help"}, false},
            {{"--help", "x"}, true},
            {{"--version", "--version"}, false},
            {{"-x", "--help"}, true},
            {{"010208.txt", "--help"}, true},
            {{"-c", "-u", "--jobs=0", "--version", "--help"}, false},
            {{"-j", "--help"}, true},
#ifdef _WIN32
            {{"/?"}, true},
#endif
        };
        for (const Wins& w : wins) {
            options.arguments = w.arguments;
            run = run_program(program, dir.path(), "", options);
            EXPECT_EQ(run.status, 0) << w.arguments.back();
            EXPECT_EQ(run.out, w.help ? help : version) << w.arguments.back();
            EXPECT_EQ(run.err, "");
        }
        // After "--" they are paths, which the archive form does not find.
        options.arguments = {"--", "--help"};
        // Status 1, not 2: the argument is well formed, and it is the path that fails. The message
        // names it as it would a day file.
        run = run_program(program, dir.path(), "", options);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(name + ": --help: "), std::string::npos) << run.err;

        // Each refusal names the argument that is refused.
        struct Refused {
            std::vector<std::string> arguments;
            std::string why;
        };
        // A control byte is shown as an escape, so it does not reach the terminal raw. In "-x --
        // --help" the help option stands after "--" and does not win, so -x is refused. "-nc"
        // shows that joined short options are taken apart before conflicts are looked for. "-v"
        // alone is refused too: once an option is given, a path is needed.
        const Refused refusals[] = {
            {{"-h"}, "unknown option '-h'"},
            {{"-\x01"}, "unknown option '-\\x01'"},
            {{"-x", "--", "--help"}, "unknown option '-x'"},
            {{"-v"}, "no day file or folder given"},
            {{"-c", "--update", "."}, "--update and --check cannot be used together"},
            {{"-nc", "."}, "--dry-run and --check cannot be used together"},
            {{"--log=", "."}, "--log needs a file, found ''"},
        };
        for (const Refused& refused : refusals) {
            options.arguments = refused.arguments;
            run = run_program(program, dir.path(), "", options);
            EXPECT_EQ(run.status, 2) << refused.why;
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, native(name + ": " + refused.why + "\n" + forms + "Try '" + name
                                      + " --help' for more information.\n"));
        }
        // Covers all the runs above at once: none of them may have written a result.
        EXPECT_EQ(dir.entries(), (Names{"010208.txt", "in"}));
    }
}

// Output is buffered, so a failed write may show only when the stream is flushed; the program must
// still notice it and not end with status 0.
TEST(BothPrograms, HelpOrVersionThatCannotBeWrittenFails)
{
    // Either closed_pipe is set and the path is empty, or the path names where standard output
    // goes.
    struct Console {
        bool closed_pipe;
        std::string path;
        std::string reason;
    };
    std::vector<Console> consoles = {{true, "", "Broken pipe"}};
#ifndef _WIN32
    // Opening /dev/full succeeds and each write to it fails as on a full disk, so the error comes
    // from writing and not from opening.
    consoles.push_back({false, "/dev/full", "No space left on device"});
#endif
    for (const std::string& program : {test::minute_program, test::hour_program}) {
        const std::string name = test::program_name(program);
        for (const Console& console : consoles) {
            for (const std::string argument : {"--help", "--version"}) {
                const TempDir dir;
                test::RunOptions options;
                options.arguments = {argument};
                options.stdout_closed_pipe = console.closed_pipe;
                options.stdout_path = console.path;
                const auto run = run_program(program, dir.path(), "", options);
                EXPECT_EQ(run.status, 1) << argument << " " << console.reason;
                EXPECT_EQ(run.err, native(name + ": cannot write to standard output: " + console.reason + "\n"));
            }
        }
    }
}

// The day is read without trouble and the failure comes when the result is to take its name. The
// exact listing shows that no half-finished file stays behind.
TEST(MinuteProgram, AResultNameTakenByAFolderFailsCleanly)
{
    const TempDir dir;
    write_file(dir / "010208.txt", day);
    ASSERT_TRUE(std::filesystem::create_directory(dir / "M010208.dat"));
    const auto run = run_program(minute_program, dir.path(), "8 2 1\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, native(minute_names + "M010208.dat: cannot replace: Is a directory\n"));
    EXPECT_EQ(dir.entries(), (Names{"010208.txt", "M010208.dat"}));
}

// Passing the limit raises SIGXFSZ, which ends a process by default, so status 1 with a message
// requires that the signal does not kill the program.
TEST(MinuteProgram, AFileSizeLimitFailsTheWriteAndKeepsTheEarlierResult)
{
    if (!test::system_has(test::Need::file_size_limit))
        GTEST_SKIP() << "needs RLIMIT_FSIZE";
    const TempDir dir;
    std::string long_day;
    // One record in each minute gives one result line each, so the result outgrows the limit
    // although the day file is short. Minutes below ten are written with one digit, as in 10:5:00.
    for (int minute = 0; minute < 60; ++minute)
        long_day += "10:" + std::to_string(minute) + ":00 1 2 3 4 5 6 7 8\n";
    write_file(dir / "010208.txt", long_day);
    write_file(dir / "M010208.dat", "earlier\n");
    test::RunOptions options;
    // A result line takes 3 + 8 * 9 + 1 = 76 bytes, so the limit falls within the 14th line (13 *
    // 76 = 988). Part of the result can be written before the failure, and that part must not
    // replace the earlier one.
    options.file_size_limit = 1000; // 60 lines need 4 KB
    const auto run = run_program(minute_program, dir.path(), "8 2 1\n", options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, native(minute_names + "M010208.dat: cannot write: File too large\n"));
    EXPECT_EQ(read_file(dir / "M010208.dat"), "earlier\n");
    EXPECT_EQ(dir.entries(), (Names{"010208.txt", "M010208.dat"}));
}

// The prompt has no newline, so a line-buffered terminal stream would hold it back; the program
// has to flush it before it waits for input.
TEST(MinuteProgram, ThePromptIsVisibleOnATerminalBeforeInputIsTyped)
{
    if (!test::system_has(test::Need::pseudo_terminal))
        GTEST_SKIP() << "needs a pseudo-terminal";
    const TempDir dir;
    write_file(dir / "010208.txt", day);
    test::TerminalRun run(minute_program, dir.path());
    // Must come before type(): seeing the prompt while nothing has been typed is the point of the
    // test.
    EXPECT_EQ(run.read_until(" ENTER YEAR MONTH DAY"), " ENTER YEAR MONTH DAY");
    // The terminal echoes these keys, so they head the remaining output, and the echoed Enter puts
    // "Goodfile" on a new line, unlike in a run from a pipe.
    run.type("8 2 1\n");
    // The terminal ends each line with a carriage return and a line feed.
    EXPECT_EQ(run.read_to_end(), "8 2 1\r\nGoodfile 010208.txt\r\n\t  get from010208.txt\r\n"
                                 "file M010208.dat\r\n\t  write atM010208.dat\r\n");
    EXPECT_EQ(run.exit_status(), 0);
    EXPECT_EQ(read_file(dir / "M010208.dat"), native(day_minutes));
}

// At a terminal what the operator types is echoed: a message starts a new
// line unless the last key taken was an Enter.
TEST(MinuteProgram, AtATerminalARefusedDateIsReportedOnALineOfItsOwn)
{
    if (!test::system_has(test::Need::pseudo_terminal))
        GTEST_SKIP() << "needs a pseudo-terminal";
    const std::string refused = "the date must be three numbers from 0 to 99 (year month day), found ";
    struct Case {
        std::string keys; // "\x04" is Ctrl-D, which echoes nothing
        std::string shown;
    };
    // Ctrl-D on an empty line means end of input at once. After "8 2" the first one merely hands
    // over the unfinished line and the second ends the input, so it takes two. The cursor is then
    // still behind the echoed text and the program must begin a new line itself. After an Enter
    // the echo has already done so, and a further "\r\n" would leave an empty line.
    const Case cases[] = {
        {"\x04", "\r\n" + refused + "end of input\r\n"},
        {"8 2\x04\x04", "8 2\r\n" + refused + "end of input\r\n"},
        {"8 2\n\x04", "8 2\r\n" + refused + "end of input\r\n"},
        {"8 x 1\n", "8 x 1\r\n" + refused + "'x'\r\n"},
        {"8 x 1\x04\x04", "8 x 1\r\n" + refused + "'x'\r\n"},
    };
    for (const Case& c : cases) {
        const TempDir dir;
        write_file(dir / "010208.txt", day);
        test::TerminalRun run(minute_program, dir.path());
        // Waiting for the prompt before typing keeps the echo out of it, so that what is read
        // afterwards begins with the echoed keys.
        EXPECT_EQ(run.read_until(" ENTER YEAR MONTH DAY"), " ENTER YEAR MONTH DAY");
        run.type(c.keys);
        EXPECT_EQ(run.read_to_end(), c.shown) << c.keys;
        EXPECT_EQ(run.exit_status(), 1) << c.keys;
        EXPECT_EQ(dir.entries(), Names{"010208.txt"}) << c.keys;
    }
}

} // namespace
} // namespace varnel
