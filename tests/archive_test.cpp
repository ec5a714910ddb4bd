// The archive form: every day of a folder in one command, each exactly the
// dialog's run for its date, whatever the number of jobs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "archive/archive_options.hpp"
#include "archive/output_folders.hpp"
#include "platform/folder.hpp"
#include "platform/result_file.hpp"
#include "test_support.hpp"
#ifdef _WIN32
#include "platform/windows/platform_windows.hpp"
#endif

namespace varnel {
namespace {

using test::read_file;
using test::run_program;
using test::TempDir;
using test::write_file;
using Names = std::vector<std::string>;

using test::minute_program;
using test::native;

// Reads command lines that are to be accepted: an empty return value means that no complaint was
// made, and the fields filled in are then compared one by one.
TEST(ArchiveOptions, TakeTheGnuForms)
{
    struct Case {
        std::vector<std::string> arguments;
        // Stays 0 where no -j was given, which tells "not chosen" from a number, since a 0 that is
        // given is refused.
        unsigned jobs;
        ArchiveMode mode;
        bool verbose;
        Names paths;
    };
    // Short options may be bundled, and one that takes a value takes the rest of its word: "-uvj2"
    // is -u, -v and -j with 2. Options may follow paths, as in "d -c --verbose e". After "--" even
    // "-v" is a path, and a lone "-" is one without it.
    const Case cases[] = {
        {{"d"}, 0, ArchiveMode::replace, false, {"d"}},
        {{"-j4", "d"}, 4, ArchiveMode::replace, false, {"d"}},
        {{"-j", "4", "d"}, 4, ArchiveMode::replace, false, {"d"}},
        {{"--jobs=12", "d"}, 12, ArchiveMode::replace, false, {"d"}},
        {{"--jobs", "3", "d", "e"}, 3, ArchiveMode::replace, false, {"d", "e"}},
        {{"-uvj2", "d"}, 2, ArchiveMode::update, true, {"d"}},
        {{"d", "-c", "--verbose", "e"}, 0, ArchiveMode::check, true, {"d", "e"}},
        {{"--update", "--", "-v", "--check"}, 0, ArchiveMode::update, false, {"-v", "--check"}},
        {{"-", "d"}, 0, ArchiveMode::replace, false, {"-", "d"}},
    };
    for (const Case& c : cases) {
        // Made afresh for each case, so that a field set by one command line cannot make the next
        // one pass.
        ArchiveOptions options;
        EXPECT_EQ(read_archive_options(c.arguments, options), "") << c.arguments[0];
        EXPECT_EQ(options.jobs, c.jobs) << c.arguments[0];
        EXPECT_EQ(options.mode, c.mode) << c.arguments[0];
        EXPECT_EQ(options.verbose, c.verbose) << c.arguments[0];
        EXPECT_EQ(options.paths, c.paths) << c.arguments[0];
    }
}

// Covers -r and -o in two tables, one of accepted command lines and one of refused ones with their
// exact messages, and ends with the one check that depends on -o being absent.
TEST(ArchiveOptions, TakeTreesAndAnOutputFolder)
{
    struct Case {
        std::vector<std::string> arguments;
        bool recursive;
        const char* output_dir;
        Names paths;
    };
    // "-rvoout" is -r, -v and -o with the value "out", the rest of the word. Where -o is given
    // twice the last one counts, so "-o a -o b" leaves "b". A "-o" after "--" is a path.
    const Case cases[] = {
        {{"-r", "d"}, true, "", {"d"}},
        {{"--recursive", "-o", "out", "d"}, true, "out", {"d"}},
        {{"-rvoout", "d"}, true, "out", {"d"}},
        {{"d", "--output-dir=out", "e"}, false, "out", {"d", "e"}},
        {{"--output-dir", "/x/out", "--", "-o"}, false, "/x/out", {"-o"}},
        {{"-o", "a", "-o", "b", "d"}, false, "b", {"d"}},
        // A PATH made of parts that are dropped, or a ".." within a name.
        {{"-o", "out", ".", "/", "a..b/c.."}, false, "out", {".", "/", "a..b/c.."}},
    };
    for (const Case& c : cases) {
        ArchiveOptions options;
        EXPECT_EQ(read_archive_options(c.arguments, options), "") << c.arguments[0];
        EXPECT_EQ(options.recursive, c.recursive) << c.arguments[0];
        EXPECT_EQ(options.output_dir, c.output_dir) << c.arguments[0];
        EXPECT_EQ(options.paths, c.paths) << c.arguments[0];
    }
    // The message names the option in the form that was typed, "-o" or "--output-dir". An absent
    // value and an empty one have different texts, the empty one adding "found ''". The ".." rule
    // goes by whole parts of a path: "a/../b" and "/a/b/.." are refused, whereas "a..b/c.." above
    // is accepted.
    const std::pair<std::vector<std::string>, const char*> refused[] = {
        {{"d", "-o"}, "-o needs a folder"},
        {{"d", "--output-dir"}, "--output-dir needs a folder"},
        {{"--output-dir=", "d"}, "--output-dir needs a folder, found ''"},
        {{"-o", "", "d"}, "-o needs a folder, found ''"},
        {{"--recursive=yes", "d"}, "--recursive takes no value, found '--recursive=yes'"},
        {{"-o", "out", "d", "a/../b"}, "--output-dir takes no PATH with a '..' part, found 'a/../b'"},
        {{"-o", "out", ".."}, "--output-dir takes no PATH with a '..' part, found '..'"},
        {{"-o", "out", "/a/b/.."}, "--output-dir takes no PATH with a '..' part, found '/a/b/..'"},
    };
    for (const auto& [arguments, why] : refused) {
        ArchiveOptions options;
        // The expected text goes through native_path because some messages quote a path, written
        // here with "/". The last argument labels a failure, since several cases begin with the
        // same "-o".
        EXPECT_EQ(read_archive_options(arguments, options), test::native_path(why)) << arguments.back();
    }
    // Without an output folder, ".." leads where it always does.
    ArchiveOptions options;
    EXPECT_EQ(read_archive_options({"-r", "../d"}, options), "");
}

// Command lines that are to be refused, each with its full message. The options object is not
// looked at here, as its contents after a refusal are not part of what is promised.
TEST(ArchiveOptions, RefuseWhatTheyDoNotTake)
{
    struct Case {
        std::vector<std::string> arguments;
        const char* why;
    };
    // In {"-j", "2"} the 2 is taken as the number, which leaves no path. A number must be whole to
    // its last character, so "2x" fails, as do 0 and -1. In the bundle "-vx" the known -v passes
    // and the message names "-x" alone. --help is refused beside a path, even when it comes last.
    const Case cases[] = {
        {{"-v"}, "no day file or folder given"},
        {{"-j", "2"}, "no day file or folder given"},
        {{"-u", "-c", "d"}, "--update and --check cannot be used together"},
        {{"-j0", "d"}, "-j needs a whole number of at least 1, found '0'"},
        {{"-j", "x", "d"}, "-j needs a whole number of at least 1, found 'x'"},
        {{"--jobs=2x", "d"}, "--jobs needs a whole number of at least 1, found '2x'"},
        {{"--jobs=-1", "d"}, "--jobs needs a whole number of at least 1, found '-1'"},
        {{"d", "-j"}, "-j needs a number"},
        {{"d", "--jobs"}, "--jobs needs a number"},
        {{"-vx", "d"}, "unknown option '-x'"},
        {{"--all", "d"}, "unknown option '--all'"},
        {{"--check=yes", "d"}, "--check takes no value, found '--check=yes'"},
        {{"d", "--help"}, "--help takes no other argument"},
    };
    for (const Case& c : cases) {
        ArchiveOptions options;
        EXPECT_EQ(read_archive_options(c.arguments, options), c.why) << c.arguments[0];
    }
}

// A folder of day files: good days of several sizes, two bad days, a file
// that is no day file and a day file in capitals, as DOS-era disks have.
struct Archive {
    // Fills the folder with eight files: five good days, two bad ones and notes.txt. Tests below
    // count on these numbers, for example on seven days in the folder and on eight entries before
    // a run, so a file added here changes their expected texts.
    explicit Archive(const TempDir& dir) : folder(dir / "2008")
    {
        std::filesystem::create_directory(folder);
        const int records[] = {3000, 50, 86400, 7, 12000};
        const char* names[] = {"010208.txt", "020208.txt", "030208.txt", "040208.TXT", "070208.txt"};
        // The two arrays run side by side: names[i] gets records[i] records. The names go into
        // `good` as they are spelled, so that a test can find the result as "M" plus the first six
        // characters.
        for (int i = 0; i < 5; ++i) {
            write_file(folder + "/" + names[i], test::sample_day(records[i]));
            good.push_back(names[i]);
        }
        write_file(folder + "/050208.txt", test::sample_day(100) + "12:00:00 1 2 3 x\n");
        // The second record has seven values instead of eight, a fault of another kind than the
        // unreadable value in 050208.txt.
        write_file(folder + "/060208.txt", "10:00:00 1 2 3 4 5 6 7 8\n10:00:01 1 2 3 4 5 6 7\n");
        write_file(folder + "/notes.txt", "calibrated on the 3rd\n");
    }
    std::string folder;
    Names good;
};

// The result of the dialog's run for `day` (a day file's name), and what it
// said on failure.
struct DialogRun {
    // Starts as a value that no run which ended by itself returns, so a status that was not filled
    // in does not pass for success.
    int status = -1;
    std::string result;
    std::string message;
};

// Gives the reference that the archive runs are compared with: it runs the same program without
// arguments in a folder of its own, types the date on its standard input, and collects the status,
// the result file and the last line of output.
DialogRun dialog_run(const std::string& day_file, const std::string& contents)
{
    const TempDir dir;
    // The dialog looks for the name in small letters.
    write_file(dir / (day_file.substr(0, 6) + ".txt"), contents);
    // Takes the name apart from the back, since the dialog is answered with the year first:
    // "010208.txt" gives "08 02 01".
    const std::string date = day_file.substr(4, 2) + " " + day_file.substr(2, 2) + " " + day_file.substr(0, 2) + "\n";
    const auto run = run_program(minute_program, dir.path(), date);
    DialogRun dialog;
    dialog.status = run.status;
    const std::string result = dir / ("M" + day_file.substr(0, 6) + ".dat");
    // A failed day has no result file, and `result` then stays empty; callers tell the two apart
    // by the status.
    if (std::filesystem::exists(result))
        dialog.result = read_file(result);
    // Cuts the final line end off first, because otherwise the search for the last line feed would
    // find that one and the message would be empty. With a single line of output rfind gives npos,
    // and npos + 1 is 0, so the whole line is taken.
    const std::string out = run.out.substr(0, run.out.size() - native("\n").size());
    dialog.message = out.substr(out.rfind('\n') + 1);
    // The search goes by "\n" alone, so a line end of CR LF may leave a CR behind, which would
    // upset the comparison of messages.
    if (!dialog.message.empty() && dialog.message.back() == '\r')
        dialog.message.pop_back();
    return dialog;
}

// Runs the same archive with one job and with four and expects the same error text, the same
// statuses and the same results, so the order in which days finish must not show in the output.
TEST(ArchiveForm, EachDayIsTheDialogsRunWhateverTheNumberOfJobs)
{
    std::string first_err;
    for (const char* jobs : {"-j1", "-j4"}) {
        const TempDir dir;
        const Archive archive(dir);
        test::RunOptions options;
        // Beside the folder come a file that is no day, a path that is not there and a day that
        // the folder already holds. The last is not counted again and notes.txt is not counted at
        // all: seven days in the folder and "missing" make eight, of which the two bad ones and
        // "missing" fail.
        options.arguments = {jobs, "2008", "2008/notes.txt", "missing", "2008/010208.txt"};
        const auto run = run_program(minute_program, dir.path(), "", options);
        EXPECT_EQ(run.status, 1) << jobs;
        EXPECT_EQ(run.out, "") << jobs;
        // The failures, in the order of the days, each in the dialog's words.
        const DialogRun bad_record = dialog_run("050208.txt", read_file(archive.folder + "/050208.txt"));
        const DialogRun cut_short = dialog_run("060208.txt", read_file(archive.folder + "/060208.txt"));
        ASSERT_EQ(bad_record.status, 1);
        // The dialog's message begins with the file name and ": ", which is twelve characters for
        // "050208.txt: ". substr(12) below takes that off, so that the archive's longer path can
        // stand in its place.
        ASSERT_EQ(bad_record.message.rfind("050208.txt: line 101: ", 0), 0u) << bad_record.message;
        EXPECT_EQ(run.err,
                  native("varnel60: " + test::native_path("2008/050208.txt") + ": " + bad_record.message.substr(12)
                         + "\n" + "varnel60: " + test::native_path("2008/060208.txt") + ": "
                         + cut_short.message.substr(12) + "\n" + "varnel60: " + test::native_path("2008/notes.txt")
                         + ": skipped, not a day file (six digits and .txt)\n"
                         + "varnel60: missing: No such file or directory\n" + "varnel60: 3 of 8 days failed\n"))
            << jobs;
        // The first pass keeps its text, and the second is compared with it directly, besides the
        // comparison with the expected lines.
        if (first_err.empty())
            first_err = run.err;
        EXPECT_EQ(run.err, first_err) << jobs;
        // Each good day's result is the dialog's, byte for byte, beside it.
        for (const std::string& day : archive.good) {
            // Each good day is run again through the dialog from the same bytes, so the expected
            // result is made by the program and not written down here.
            const DialogRun dialog = dialog_run(day, read_file(archive.folder + "/" + day));
            ASSERT_EQ(dialog.status, 0) << day;
            EXPECT_EQ(read_file(archive.folder + "/M" + day.substr(0, 6) + ".dat"), dialog.result) << day;
        }
        // A failed day leaves no result, as the dialog does.
        EXPECT_FALSE(std::filesystem::exists(archive.folder + "/M050208.dat"));
        // Eight files from the start and one result for each good day make thirteen. The count
        // would also show a temporary file left behind or a result for a bad day.
        EXPECT_EQ(TempDir::entries_of(archive.folder).size(), 8u + archive.good.size());
    }
}

// Two files such as 010208.TXT and 010208.txt would both give M010208.dat. The day must then fail
// as a whole, since whichever file was done last would otherwise decide the result.
TEST(ArchiveForm, TwoDayFilesOfOneDateInAFolderFailWithNothingReplacedWhateverTheNumberOfJobs)
{
    const TempDir dir;
    std::filesystem::create_directory(dir / "a");
    write_file(dir / "a/010208.TXT", test::sample_day(30));
    // The file was written in capitals; finding it under small letters means that the two names
    // cannot be two files here, and the test has nothing to set up.
    if (std::filesystem::exists(dir / "a/010208.txt"))
        GTEST_SKIP() << "the file system does not tell case apart";
    write_file(dir / "a/010208.txt", test::sample_day(40));
    // Neither name of this pair is in the small letters that the dialog looks for, so the rule
    // cannot rest on one of them being the proper name.
    write_file(dir / "a/020208.TXT", test::sample_day(10));
    write_file(dir / "a/020208.Txt", test::sample_day(20));
    write_file(dir / "a/M010208.dat", "earlier\n");
    // One file under two names is one day.
    write_file(dir / "a/030208.txt", test::sample_day(5));
    // A hard link gives one file two names, unlike the two pairs above. This day is done, and done
    // once.
    std::filesystem::create_hard_link(dir / "a/030208.txt", dir / "a/030208.TXT");
    // Both passes share one folder: the failed days leave it as it was, and the good day's result
    // is merely written again with the same contents.
    for (const char* jobs : {"-j1", "-j4"}) {
        test::RunOptions options;
        options.arguments = {jobs, "a", "a/020208.Txt"};
        const auto run = run_program(minute_program, dir.path(), "", options);
        // 020208.Txt is named a second time on the command line but belongs to a day already
        // reached, so there are three days in total and two of them fail.
        EXPECT_EQ(run.status, 1) << jobs;
        // Each day once, at the first of its names, whichever case it has.
        EXPECT_EQ(run.err, "varnel60: a/010208.TXT: 010208.TXT and 010208.txt beside it are day files of one day; "
                           "neither is done\nvarnel60: a/020208.TXT: 020208.TXT and 020208.Txt beside it are day "
                           "files of one day; neither is done\nvarnel60: 2 of 3 days failed\n")
            << jobs;
        EXPECT_EQ(read_file(dir / "a/M010208.dat"), "earlier\n") << jobs;
        EXPECT_FALSE(std::filesystem::exists(dir / "a/M020208.dat")) << jobs;
        EXPECT_EQ(read_file(dir / "a/M030208.dat"), dialog_run("030208.txt", test::sample_day(5)).result) << jobs;
    }
}

// Pins the wording and the stream of each line: what was done and the summary go to standard
// output, while the note about notes.txt goes to standard error. A skipped file leaves the status
// at 0 and is not among the 2 days.
TEST(ArchiveForm, AnArchiveThatSucceedsExitsZeroAndVerboseSaysWhatWasDone)
{
    const TempDir dir;
    std::filesystem::create_directory(dir / "a");
    write_file(dir / "a/010208.txt", test::sample_day(10));
    write_file(dir / "a/020208.txt", test::sample_day(20));
    write_file(dir / "notes.txt", "no day\n");
    test::RunOptions options;
    options.arguments = {"-v", "a", "notes.txt", "a/020208.txt"};
    const auto run = run_program(minute_program, dir.path(), "", options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, native("varnel60: " + test::native_path("a/010208.txt") + ": written\nvarnel60: "
                              + test::native_path("a/020208.txt") + ": written\nvarnel60: 2 days: 2 written\n"));
    EXPECT_EQ(run.err, native("varnel60: notes.txt: skipped, not a day file (six digits and .txt)\n"));
}

// Reads what a terminal would receive and follows the carriage returns in it, which is how one
// line is drawn over another.
TEST(ArchiveForm, OnATerminalOneProgressLineIsRewrittenAndClearedAtTheEnd)
{
    if (!test::system_has(test::Need::pseudo_terminal))
        GTEST_SKIP() << "needs a pseudo-terminal";
    const TempDir dir;
    std::filesystem::create_directory(dir / "a");
    write_file(dir / "a/010208.txt", test::sample_day(10));
    write_file(dir / "a/020208.txt", test::sample_day(20));
    // One job keeps the progress in step with the days, and -v adds a summary after the cleared
    // line.
    test::TerminalRun run(minute_program, dir.path(), {"-v", "-j1", "a"});
    const std::string shown = run.read_to_end();
    EXPECT_EQ(run.exit_status(), 0);
    // The last day's progress, then blanks over it, then the summary.
    const std::size_t progress = shown.find("\r2 of 2 days");
    ASSERT_NE(progress, std::string::npos) << shown;
    // The next carriage return ends the progress text, so `length` is the number of characters
    // shown, without the return in front of them.
    const std::size_t line_end = shown.find('\r', progress + 1);
    ASSERT_NE(line_end, std::string::npos) << shown;
    const std::size_t length = line_end - progress - 1;
    // Expects exactly as many blanks as the progress line had characters, between two carriage
    // returns. Fewer would leave its tail on the screen beneath the shorter summary.
    EXPECT_EQ(shown.substr(line_end, length + 2), "\r" + std::string(length, ' ') + "\r") << shown;
    // The summary "varnel60: 2 days: 2 written" has 27 characters and the line end CR LF two more,
    // which gives the 29 taken from the end.
    EXPECT_EQ(shown.substr(shown.size() - 29), "varnel60: 2 days: 2 written\r\n") << shown;
}

// Passes a pattern to the program as it stands, which reaches it unexpanded where the shell does
// not do that work.
TEST(ArchiveForm, TheProgramsExpandWildcardsWhereTheSystemLeavesThatToThem)
{
    if (!test::system_has(test::Need::wildcards_in_arguments))
        GTEST_SKIP() << "the shell expands wildcards here";
    const TempDir dir;
    std::filesystem::create_directory(dir / "2008");
    for (const char* day : {"010208.txt", "020208.txt", "110208.txt", "030208.TXT"})
        write_file(dir / (std::string("2008/") + day), test::sample_day(10));
    test::RunOptions options;
    // "0?0208.txt" takes the days 01, 02 and 03 but not 110208.txt, which begins with 1. A pattern
    // that matches nothing is kept as a path and fails like one that is not there, so four days
    // are counted, one of them failed.
    options.arguments = {"-v", "2008\\0?0208.txt", "*.none"};
    const auto run = run_program(minute_program, dir.path(), "", options);
    EXPECT_EQ(run.status, 1);
    // The file system's case-blind match takes 030208.TXT too.
    EXPECT_EQ(run.out, native("varnel60: 2008\\010208.txt: written\nvarnel60: 2008\\020208.txt: written\n"
                              "varnel60: 2008\\030208.TXT: written\nvarnel60: 4 days: 3 written, 1 failed\n"));
    EXPECT_EQ(run.err, native("varnel60: *.none: No such file or directory\nvarnel60: 1 of 4 days failed\n"));
    EXPECT_FALSE(std::filesystem::exists(dir / "2008/M110208.dat"));
}

// Builds the three states that --update tells apart, namely a result newer than its day file, one
// older and none, and expects the summary to count them.
TEST(ArchiveForm, UpdateRedoesExactlyTheChangedAndTheMissingDays)
{
    const TempDir dir;
    const Archive archive(dir);
    test::RunOptions options;
    options.arguments = {"2008"};
    // The first run fills in the results; its status is 1 because the archive holds two bad days.
    ASSERT_EQ(run_program(minute_program, dir.path(), "", options).status, 1);
    // Results newer than their day files, but for one day that changed
    // since and one whose result is gone.
    const auto later = std::filesystem::file_time_type::clock::now() + std::chrono::hours(1);
    // Puts the results an hour ahead instead of trusting the times the run gave them, so the
    // outcome does not depend on how finely the file system keeps time.
    for (const std::string& day : archive.good)
        std::filesystem::last_write_time(archive.folder + "/M" + day.substr(0, 6) + ".dat", later);
    write_file(archive.folder + "/020208.txt", test::sample_day(60));
    // Two hours from now, so an hour later than the result, which was moved ahead by one hour.
    // Without this the rewritten day file would still look older than its result.
    std::filesystem::last_write_time(archive.folder + "/020208.txt", later + std::chrono::hours(1));
    std::filesystem::remove(archive.folder + "/M030208.dat");

    options.arguments = {"--update", "--verbose", "2008"};
    const auto run = run_program(minute_program, dir.path(), "", options);
    EXPECT_EQ(run.status, 1); // the two bad days fail again
    const auto in_2008 = [](const char* name) { return "varnel60: " + test::native_path(std::string("2008/") + name); };
    // Seven days: 020208 changed and 030208 without its result make 2 written; 010208, 040208 and
    // 070208 are the 3 up to date; the bad days never got a result, so they are tried again and
    // make the 2 failed.
    EXPECT_EQ(run.out, native(in_2008("010208.txt") + ": skipped, up to date\n" + in_2008("020208.txt") + ": written\n"
                              + in_2008("030208.txt") + ": written\n" + in_2008("040208.TXT")
                              + ": skipped, up to date\n" + in_2008("070208.txt")
                              + ": skipped, up to date\nvarnel60: 7 days: 2 written, 3 up to date, 2 failed\n"));
    // Compares with a dialog run over the new 60 records, which shows that the result was made
    // from the changed file and not merely given a new time.
    EXPECT_EQ(read_file(archive.folder + "/M020208.dat"), dialog_run("020208.txt", test::sample_day(60)).result);
}

// Alters results in several ways after a good run, then expects --check to name the altered ones
// alone. A second check with an unreadable day covers the status for trouble.
TEST(ArchiveForm, CheckNamesExactlyTheDaysThatDifferAndChangesNothing)
{
    const TempDir dir;
    const Archive archive(dir);
    // Without the two bad days the first run can end with 0 and the later findings come from the
    // altered results alone.
    std::filesystem::remove(archive.folder + "/050208.txt");
    std::filesystem::remove(archive.folder + "/060208.txt");
    test::RunOptions options;
    options.arguments = {"2008"};
    ASSERT_EQ(run_program(minute_program, dir.path(), "", options).status, 0);

    // Results from Windows, with CR LF line ends, are the same.
    const std::string first = read_file(archive.folder + "/M010208.dat");
    std::string crlf;
    // Puts a CR before a line feed that has none: "a\n" becomes "a\r\n", while a text that already
    // has CR LF passes through unchanged, since its last character is then a CR.
    for (const char c : first)
        crlf += c == '\n' && (crlf.empty() || crlf.back() != '\r') ? std::string("\r\n") : std::string(1, c);
    write_file(archive.folder + "/M010208.dat", crlf);
    // One line changed, a line missing at the end, a result gone.
    std::string second = read_file(archive.folder + "/M020208.dat");
    std::size_t third_line = second.find('\n', second.find('\n') + 1) + 1;
    // Writes '2' over a '1' and '1' over whatever else stands there, so the character is certain
    // to change and the line is certain to differ.
    second[third_line + 4] = second[third_line + 4] == '1' ? '2' : '1';
    write_file(archive.folder + "/M020208.dat", second);
    std::string fifth = read_file(archive.folder + "/M070208.dat");
    // The search starts two characters before the end to pass over the final line feed, and so
    // stops at the one before the last line. "a\nb\n" is cut to "a\n": a result with whole lines,
    // one too few.
    fifth.resize(fifth.rfind('\n', fifth.size() - 2) + 1);
    write_file(archive.folder + "/M070208.dat", fifth);
    std::filesystem::remove(archive.folder + "/M030208.dat");
    const Names before = TempDir::entries_of(archive.folder);

    options.arguments = {"--check", "2008"};
    const auto run = run_program(minute_program, dir.path(), "", options);
    EXPECT_EQ(run.status, 1);
    // The shortened result agrees as far as it goes, so the first difference is the line after its
    // last: with n lines left, line n + 1.
    const std::string lines = std::to_string(std::count(fifth.begin(), fifth.end(), '\n') + 1);
    const auto in_2008 = [](const char* name) { return "varnel60: " + test::native_path(std::string("2008/") + name); };
    EXPECT_EQ(run.out, native(in_2008("M020208.dat") + ": differs from line 3\n" + in_2008("M030208.dat")
                              + ": missing\n" + in_2008("M070208.dat") + ": differs from line " + lines + "\n"));
    EXPECT_EQ(run.err, "");
    // The list of names taken before the check must be unchanged, so --check neither makes the
    // result that is gone nor leaves files of its own.
    EXPECT_EQ(TempDir::entries_of(archive.folder), before);
    EXPECT_EQ(read_file(archive.folder + "/M010208.dat"), crlf);

    // A day that cannot be checked makes the status 2, as cmp's trouble.
    write_file(archive.folder + "/080208.txt", "10:00:00 x\n");
    // The differing results from before are still there, which alone would give status 1; the
    // unreadable day raises it to 2. The day adds one to the five that are left, hence "1 of 6
    // days".
    const auto trouble = run_program(minute_program, dir.path(), "", options);
    EXPECT_EQ(trouble.status, 2);
    EXPECT_EQ(trouble.err, native(in_2008("080208.txt")
                                  + ": line 1: expected a channel value, found 'x'\n"
                                    "varnel60: 1 of 6 days could not be checked\n"));
}

// Where a case can be set up.
enum class Where {
    everywhere,
    posix,        // names Windows cannot hold, symbolic links, FIFOs
    case_telling, // a file system that tells 010208.txt from 010208.TXT
    case_blind,   // one where every case of a name names one file
    root,         // what only root can set up, or only root is let do (POSIX)
    not_root,     // what only root is let do, as an ordinary user (POSIX)
    wildcards,    // where the programs expand wildcards themselves
};

// Asks the file system itself by writing a name in capitals and looking for it in small letters.
// The answer can differ between folders of one system, so the folder of the case is probed. The
// probe is removed again, since a leftover would turn up in the case's run.
bool tells_case_apart(const std::string& folder)
{
    write_file(folder + "/probe.TXT", "");
    const bool apart = !std::filesystem::exists(folder + "/probe.txt");
    std::filesystem::remove(folder + "/probe.TXT");
    return apart;
}

bool is_root()
{
#ifdef _WIN32
    return false;
#else
    // The effective user decides what the system permits, so it is the one asked for, not the real
    // user.
    return ::geteuid() == 0;
#endif
}

// True when a case meant for `where` can be set up on this system, with
// `folder` the one its files go in; says which case is left out otherwise.
bool can_set_up(Where where, const std::string& folder, const char* what)
{
#ifdef _WIN32
    // A constant instead of conditional code in the switch, so that each branch below is compiled
    // on both kinds of system.
    constexpr bool posix = false;
#else
    constexpr bool posix = true;
#endif
    // Starts true, which leaves Where::everywhere nothing to do; the other branches replace it by
    // their condition.
    bool here = true;
    switch (where) {
    case Where::everywhere:
        break;
    case Where::posix:
        here = posix;
        break;
    case Where::case_telling:
        here = tells_case_apart(folder);
        break;
    case Where::case_blind:
        here = !tells_case_apart(folder);
        break;
    case Where::root:
        here = posix && is_root();
        break;
    case Where::not_root:
        here = posix && !is_root();
        break;
    case Where::wildcards:
        here = test::system_has(test::Need::wildcards_in_arguments);
        break;
    }
    // The line printed keeps a case that is passed over visible in the test's output, since the
    // test itself still passes.
    if (!here)
        std::printf("left out on this system: %s\n", what);
    return here;
}

// Counts line feeds, so a last line without one is not counted; a text of whole lines gives the
// number of its lines.
std::size_t lines_of(const std::string& text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A table of small archives, each set up in a folder of its own, run once and compared in status,
// in both output streams and in the files left behind. A new situation needs a row here and no new
// code.
TEST(ArchiveForm, ArchiveCasesSayExactlyWhatBecameOfEachDay)
{
    using Files = std::vector<std::pair<std::string, std::optional<std::string>>>;
    struct Case {
        const char* what;
        // Checked before set_up runs, so a set_up may use names or links that other systems do not
        // have.
        Where where;
        // Makes the files in the run's folder, "d" already made there.
        std::function<void(const std::string&)> set_up;
        Names arguments;
        int status;
        std::string out; // "/" standing for the separator, "\n" for the line end
        std::string err;
        // An entry without contents states that the file must not exist; files that are not listed
        // are not looked at.
        Files results; // each file's contents afterwards; none for no file
    };
    const auto day = [](const std::string& dir, const std::string& name, int records) {
        write_file(dir + "/" + name, test::sample_day(records));
    };
    // Makes the results that a case then damages or ages. ASSERT_EQ leaves just this lambda when
    // it fails, so the case goes on and may report further failures that follow from the first.
    const auto run_first = [](const std::string& dir, Names arguments) {
        test::RunOptions options;
        options.arguments = std::move(arguments);
        ASSERT_EQ(run_program(minute_program, dir, "", options).status, 0);
    };
    const auto link = [](const std::string& dir, const char* target, const char* name) {
        std::filesystem::create_hard_link(dir + "/" + target, dir + "/" + name);
    };
    // The target is stored as it is written and is resolved from the folder that holds the link:
    // "030208.txt" for "d/040208.txt" means d/030208.txt.
    const auto symlink = [](const std::string& dir, const char* target, const char* name) {
        std::filesystem::create_symlink(target, dir + "/" + name);
    };
    // Shared by the cases that reach the day through its name in capitals. The names within the
    // message come in byte order, where "TXT" stands before "txt".
    const std::string variants_failed = "varnel60: d/010208.TXT: 010208.TXT and 010208.txt beside it are day files of "
                                        "one day; neither is done\nvarnel60: 1 of 1 day failed\n";
    // Serves as the expected result for other dates too, such as M030208.dat, because the same
    // records give the same lines whatever the date in the file's name.
    const std::string day_10 = dialog_run("010208.txt", test::sample_day(10)).result;
    const std::string day_20 = dialog_run("010208.txt", test::sample_day(20)).result;
    const Case cases[] = {
        // Two dates are two days whatever their bytes.
        {"two dates, one file",
         Where::everywhere,
         [&](const std::string& dir) {
             day(dir, "d/030208.txt", 10);
             // One file under two dates. What counts as the same day is the date together with the
             // folder, so both results are made, although the bytes are shared.
             link(dir, "d/030208.txt", "d/040208.txt");
         },
         {"-v", "d"},
         0,
         "varnel60: d/030208.txt: written\nvarnel60: d/040208.txt: written\nvarnel60: 2 days: 2 written\n",
         "",
         {{"d/M030208.dat", day_10}, {"d/M040208.dat", day_10}}},
        {"two dates, one a link to the other",
         Where::posix,
         [&](const std::string& dir) {
             day(dir, "d/030208.txt", 10);
             symlink(dir, "030208.txt", "d/040208.txt");
         },
         {"-v", "d"},
         0,
         "varnel60: d/030208.txt: written\nvarnel60: d/040208.txt: written\nvarnel60: 2 days: 2 written\n",
         "",
         {{"d/M030208.dat", day_10}, {"d/M040208.dat", day_10}}},
        {"two dates, one file, checked",
         Where::everywhere,
         [&](const std::string& dir) {
             day(dir, "d/030208.txt", 10);
             link(dir, "d/030208.txt", "d/040208.txt");
             // Makes both results first; the next line then spoils one of them, so the check must
             // find one the same and one different though both days are a single file.
             run_first(dir, {"d"});
             write_file(dir + "/d/M040208.dat", "junk\n");
         },
         {"-c", "-v", "d"},
         1,
         "varnel60: d/M030208.dat: same\nvarnel60: d/M040208.dat: differs from line 1\nvarnel60: 2 days: 1 same, 1 "
         "differ\n",
         "",
         {{"d/M040208.dat", "junk\n"}}},
        // One day reached twice is done once.
        {"a day by its file and its folder",
         Where::everywhere,
         [&](const std::string& dir) { day(dir, "d/010208.txt", 10); },
         {"-v", "d/010208.txt", "d", "./d/", "d/010208.txt"},
         0,
         "varnel60: d/010208.txt: written\nvarnel60: 1 day: 1 written\n",
         "",
         {{"d/M010208.dat", day_10}}},
        {"a day through a link to its folder",
         Where::posix,
         [&](const std::string& dir) {
             day(dir, "d/010208.txt", 10);
             // The link "e" is named before "d", so the day is reported as e/010208.txt. The
             // folder itself is reached again through "d", and its day is not done twice.
             symlink(dir, "d", "e");
         },
         {"-v", "e", "d"},
         0,
         "varnel60: e/010208.txt: written\nvarnel60: 1 day: 1 written\n",
         "",
         {{"d/M010208.dat", day_10}}},
        // Two files for one result: the day fails, nothing is replaced.
        {"two cases of one day",
         Where::case_telling,
         [&](const std::string& dir) {
             day(dir, "d/010208.txt", 10);
             // 20 records against 10, so the files truly differ. The earlier result written next
             // must survive, as neither file may be chosen over the other.
             day(dir, "d/010208.TXT", 20);
             write_file(dir + "/d/M010208.dat", "earlier\n");
         },
         {"-v", "d"},
         1,
         "varnel60: 1 day: 1 failed\n",
         variants_failed,
         {{"d/M010208.dat", "earlier\n"}}},
        {"two cases of one day, the other named",
         Where::case_telling,
         [&](const std::string& dir) {
             // The command names the file in capitals alone. The other one must be noticed by
             // looking in the folder, not by comparing the arguments.
             day(dir, "d/010208.txt", 10);
             day(dir, "d/010208.TXT", 20);
             write_file(dir + "/d/M010208.dat", "earlier\n");
         },
         {"d/010208.TXT"},
         1,
         "",
         variants_failed,
         {{"d/M010208.dat", "earlier\n"}}},
        {"two cases of one day, the dialog's named",
         Where::case_telling,
         [&](const std::string& dir) {
             // Here the small-letter name comes first on the command line, so the message starts
             // with it; the list of names inside the message keeps its byte order.
             day(dir, "d/010208.txt", 10);
             day(dir, "d/010208.TXT", 20);
         },
         {"d/010208.txt", "d"},
         1,
         "",
         "varnel60: d/010208.txt: 010208.TXT and 010208.txt beside it are day files of one day; neither is "
         "done\nvarnel60: 1 of 1 day failed\n",
         {{"d/M010208.dat", std::nullopt}}},
        {"three names of two files",
         Where::case_telling,
         [&](const std::string& dir) {
             day(dir, "d/010208.txt", 10);
             // Two of the three names are one file, so there are still two files for one day. The
             // message lists all three names and says "none" where two names have "neither".
             link(dir, "d/010208.txt", "d/010208.tXt");
             day(dir, "d/010208.TXT", 20);
         },
         {"d/010208.tXt"},
         1,
         "",
         "varnel60: d/010208.tXt: 010208.TXT, 010208.tXt and 010208.txt beside it are day files of one day; none is "
         "done\nvarnel60: 1 of 1 day failed\n",
         {{"d/M010208.dat", std::nullopt}}},
        {"two cases, one a link to a file elsewhere",
         Where::posix,
         [&](const std::string& dir) {
             day(dir, "d/010208.txt", 10);
             std::filesystem::create_directory(dir + "/e");
             day(dir, "e/010208.txt", 10);
             // The two files have equal contents, yet the day fails: whether two names are one day
             // is judged by the file they lead to, not by its bytes.
             symlink(dir, "../e/010208.txt", "d/010208.TXT");
         },
         {"d"},
         1,
         "",
         variants_failed,
         {{"d/M010208.dat", std::nullopt}}},
        {"two names of one file",
         Where::case_telling,
         [&](const std::string& dir) {
             day(dir, "d/010208.txt", 10);
             // A hard link makes the two names one file, so nothing is in doubt. The day is done
             // once and reported under the first name in order, 010208.TXT.
             link(dir, "d/010208.txt", "d/010208.TXT");
         },
         {"-v", "d", "d/010208.txt"},
         0,
         "varnel60: d/010208.TXT: written\nvarnel60: 1 day: 1 written\n",
         "",
         {{"d/M010208.dat", day_10}}},
        {"every case names one file",
         Where::case_blind,
         [&](const std::string& dir) { day(dir, "d/010208.TXT", 10); },
         {"-v", "d", "d/010208.txt", "d/010208.tXt"},
         0,
         "varnel60: d/010208.TXT: written\nvarnel60: 1 day: 1 written\n",
         "",
         {{"d/M010208.dat", day_10}}},
        // A folder without day files is said once, and fails nothing.
        {"folders without day files",
         Where::everywhere,
         [&](const std::string& dir) {
             day(dir, "d/010208.txt", 10);
             std::filesystem::create_directory(dir + "/2009");
             // A folder that is named like a day file is no day file, so 2010 counts as empty of
             // days. The notes.txt beside it, being found and not named on the command line, gets
             // no message of its own.
             std::filesystem::create_directories(dir + "/2010/020208.txt");
             write_file(dir + "/2010/notes.txt", "none\n");
         },
         {"-v", "2009", "d", "2010"},
         0,
         "varnel60: d/010208.txt: written\nvarnel60: 1 day: 1 written\n",
         "varnel60: 2009: no day files\nvarnel60: 2010: no day files\n",
         {{"d/M010208.dat", day_10}}},
        {"a folder without day files alone",
         Where::everywhere,
         [](const std::string&) {},
         {"d"},
         0,
         "",
         "varnel60: d: no day files\n",
         {}},
        // Each path in a message is escaped, so that it stays one line.
        {"names that would break lines",
         Where::posix,
         [&](const std::string& dir) {
             // The line feed in the folder's name must come out as \x0a, or the message would fall
             // into two lines.
             std::filesystem::create_directory(dir + "/a\nb");
             day(dir, "a\nb/010208.txt", 10);
             write_file(dir + "/a\nb/020208.txt", "10:00:00 x\n");
             // A control byte and the pair c2 85, which is a control character in UTF-8, are both
             // written as escapes. The path "gone" with a backslash and the byte ff shows two more
             // rules: a backslash is doubled, and a byte that is no valid UTF-8 is escaped.
             write_file(dir + "/notes\x01\xc2\x85.txt", "none\n");
         },
         {"-v", "a\nb", "notes\x01\xc2\x85.txt", "gone\\\xff"},
         1,
         "varnel60: a\\x0ab/010208.txt: written\nvarnel60: 3 days: 1 written, 2 failed\n",
         "varnel60: a\\x0ab/020208.txt: line 1: expected a channel value, found 'x'\n"
         "varnel60: notes\\x01\\xc2\\x85.txt: skipped, not a day file (six digits and .txt)\n"
         "varnel60: gone\\\\\\xff: No such file or directory\nvarnel60: 2 of 3 days failed\n",
         {{"a\nb/M010208.dat", day_10}}},
        {"a result path that is escaped",
         Where::posix,
         [&](const std::string& dir) {
             // The accented letters are valid UTF-8 and stay as they are, while the tab and the
             // byte 7f are escaped as \x09 and \x7f.
             std::filesystem::create_directory(dir + "/\xc3\xa9t\xc3\xa9\t\x7f");
             day(dir, "\xc3\xa9t\xc3\xa9\t\x7f/010208.txt", 10);
         },
         {"-c", "\xc3\xa9t\xc3\xa9\t\x7f"},
         1,
         "varnel60: \xc3\xa9t\xc3\xa9\\x09\\x7f/M010208.dat: missing\n",
         "",
         {}},
        // --update looks at the day file's status change too: one put in
        // place with an older time (cp -p) is done again.
        {"a day file replaced by an older one",
         Where::everywhere,
         [&](const std::string& dir) {
             day(dir, "d/010208.txt", 10);
             run_first(dir, {"d"});
             day(dir, "d/010208.txt", 20);
             // Sets the day file's modification time a day before the result's, so that time alone
             // would call the result up to date. The expected 20 records show that it was made
             // again.
             std::filesystem::last_write_time(dir + "/d/010208.txt",
                                              std::filesystem::last_write_time(dir + "/d/M010208.dat")
                                                  - std::chrono::hours(24));
         },
         {"-u", "-v", "d"},
         0,
         "varnel60: d/010208.txt: written\nvarnel60: 1 day: 1 written\n",
         "",
         {{"d/M010208.dat", day_20}}},
        // --check's status and findings.
        {"a result missing alone",
         Where::everywhere,
         [&](const std::string& dir) { day(dir, "d/010208.txt", 10); },
         {"-c", "d"},
         1,
         "varnel60: d/M010208.dat: missing\n",
         "",
         {{"d/M010208.dat", std::nullopt}}},
        {"a result with a line more",
         Where::everywhere,
         [&](const std::string& dir) {
             day(dir, "d/010208.txt", 10);
             run_first(dir, {"d"});
             // Appends a whole line, so the results agree through their common part and the
             // difference is reported one line after the end of day_10.
             write_file(dir + "/d/M010208.dat", read_file(dir + "/d/M010208.dat") + test::native("1439\t1\n"));
         },
         {"-c", "d"},
         1,
         "varnel60: d/M010208.dat: differs from line " + std::to_string(lines_of(day_10) + 1) + "\n",
         "",
         {{"d/M010208.dat", day_10 + test::native("1439\t1\n")}}},
        // --check needs no right to write.
        {"a read-only archive, checked",
         Where::posix,
         [&](const std::string& dir) {
             day(dir, "d/010208.txt", 10);
             run_first(dir, {"d"});
             namespace fs = std::filesystem;
             fs::permissions(dir + "/d/M010208.dat", fs::perms::owner_read);
             // With no right to write in the folder, a check that made even a temporary file there
             // would fail for an ordinary user. The result is made read-only as well, so opening
             // it for writing would be refused too.
             fs::permissions(dir + "/d", fs::perms::owner_read | fs::perms::owner_exec);
         },
         {"-c", "-v", "d"},
         0,
         "varnel60: d/M010208.dat: same\nvarnel60: 1 day: 1 same\n",
         "",
         {{"d/M010208.dat", day_10}}},
    };
    for (const Case& c : cases) {
        const TempDir dir;
        std::filesystem::create_directory(dir / "d");
        // Probes the case's own "d", which is why that folder is made before anything else.
        if (!can_set_up(c.where, dir / "d", c.what))
            continue;
        c.set_up(dir.path());
        test::RunOptions options;
        // The table writes paths with "/"; arguments and expected texts are both turned into the
        // system's form, so one table serves both.
        for (const std::string& argument : c.arguments)
            options.arguments.push_back(test::native_path(argument));
        const auto run = run_program(minute_program, dir.path(), "", options);
        EXPECT_EQ(run.status, c.status) << c.what;
        EXPECT_EQ(run.out, native(test::native_path(c.out))) << c.what;
        EXPECT_EQ(run.err, native(test::native_path(c.err))) << c.what;
        for (const auto& [file, contents] : c.results) {
            const bool exists = std::filesystem::exists(dir / file);
            // First settles whether the file is there at all; the contents are compared only where
            // it is both there and expected, so a file that is gone gives a failed expectation and
            // not an attempt to read it.
            EXPECT_EQ(exists, contents.has_value()) << c.what << ": " << file;
            if (exists && contents) {
                EXPECT_EQ(read_file(dir / file), *contents) << c.what << ": " << file;
            }
        }
    }
}

// Covers accepted and refused command lines in one table: an empty `why` means accepted.
TEST(ArchiveOptions, TakeTheDryRunAndTheLog)
{
    struct Case {
        std::vector<std::string> arguments;
        const char* why;
        bool dry_run;
        const char* log;
    };
    // --log takes its value after "=" or as the next word, the last one given counts, and "-" is
    // passed on as it is. An absent value and an empty one have different messages. The clash of
    // --dry-run with --check is worded the same in either order.
    const Case cases[] = {
        {{"-n", "d"}, "", true, ""},
        {{"--dry-run", "d"}, "", true, ""},
        {{"-unv", "d"}, "", true, ""},
        {{"--log=run.log", "d"}, "", false, "run.log"},
        {{"--log", "run.log", "d"}, "", false, "run.log"},
        {{"d", "--log=-"}, "", false, "-"},
        {{"--log=a", "--log=b", "d"}, "", false, "b"},
        {{"--", "--log=x", "-n"}, "", false, ""},
        {{"d", "--log"}, "--log needs a file", false, ""},
        {{"--log=", "d"}, "--log needs a file, found ''", false, ""},
        {{"--log", "", "d"}, "--log needs a file, found ''", false, ""},
        {{"--dry-run=yes", "d"}, "--dry-run takes no value, found '--dry-run=yes'", true, ""},
        {{"-n", "-c", "d"}, "--dry-run and --check cannot be used together", true, ""},
        {{"--check", "--dry-run", "d"}, "--dry-run and --check cannot be used together", true, ""},
    };
    for (const Case& c : cases) {
        ArchiveOptions options;
        EXPECT_EQ(read_archive_options(c.arguments, options), c.why) << c.arguments[0];
        // After a refusal the fields mean nothing, so dry_run and log are not compared and their
        // values in those rows carry no weight.
        if (*c.why != '\0')
            continue;
        EXPECT_EQ(options.dry_run, c.dry_run) << c.arguments[0];
        EXPECT_EQ(options.log, c.log) << c.arguments[0];
    }
}

// `text` with the seconds of each line of a log (its last field, three
// decimals) written "S", since no run can foretell them.  Lines without
// such a field stay as they are.
std::string without_seconds(const std::string& text)
{
    std::string out;
    // Takes one line at a time with its line feed, so that what is put together again differs from
    // the text in the seconds alone. A last line without a line feed is taken up to the end of the
    // text.
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(at, end - at);
        at = end;
        const std::size_t tab = line.rfind('\t');
        // Stops before the CR or LF, which keeps the line end out of the field whichever kind the
        // system writes.
        const std::size_t stop = line.find_first_of("\r\n", tab);
        if (tab != std::string::npos) {
            const std::string seconds = line.substr(tab + 1, stop - tab - 1);
            const std::size_t point = seconds.find('.');
            // The field must have a digit or more, a point and three characters after it: "0.012"
            // has its point at 1 and a size of 5, which is 1 + 4. The header's last field,
            // "seconds", has no point and is left alone.
            if (point != std::string::npos && point > 0 && seconds.size() == point + 4
                && std::all_of(seconds.begin(), seconds.end(),
                               [](char c) { return c == '.' || (c >= '0' && c <= '9'); }))
                line.replace(tab + 1, seconds.size(), "S");
        }
        out += line;
    }
    return out;
}

// Six fields with a tab between them. The message field may be empty, so a line can hold two tabs
// in a row.
constexpr const char* log_header = "day\tresult\toutcome\tmessage\tbytes\tseconds\n";

// The same kind of table as for the plain archive runs, with the log's contents added. The seconds
// are masked before comparing, both in the file and on standard output, where --log=- puts them.
TEST(ArchiveForm, LogCasesSayExactlyWhatBecameOfEachDay)
{
    using Files = std::vector<std::pair<std::string, std::optional<std::string>>>;
    struct Case {
        const char* what;
        Where where;
        std::function<void(const std::string&)> set_up;
        Names arguments;
        int status;
        std::string out; // "/" standing for the separator, "\n" for the line end, "S" for seconds
        std::string err;
        // An empty text means that the log is not read at all, as in the cases where the log goes
        // to standard output or is refused.
        std::string log; // the contents of run.log afterwards, as `out`; "" for none
        Files results;   // each file's contents afterwards; none for no file
    };
    const auto day = [](const std::string& dir, const std::string& name, int records) {
        write_file(dir + "/" + name, test::sample_day(records));
    };
    const auto run_first = [](const std::string& dir, Names arguments) {
        test::RunOptions options;
        options.arguments = std::move(arguments);
        ASSERT_EQ(run_program(minute_program, dir, "", options).status, 0);
    };
    // The log's bytes field is the size of the day file that was read, so it is worked out from
    // the same sample data.
    const std::string size_10 = std::to_string(test::sample_day(10).size());
    const std::string size_20 = std::to_string(test::sample_day(20).size());
    const std::string day_10 = dialog_run("010208.txt", test::sample_day(10)).result;
    const std::string header = log_header;
    // The message field is empty for a written day, hence the two tabs before the size.
    const std::string written_10 = "d/010208.txt\td/M010208.dat\twritten\t\t" + size_10 + "\tS\n";
    // Longer than the new log, so that text left over from it would show after the new lines if
    // the file were not cut short.
    const std::string earlier_log = "an earlier log, longer than the new one will be\n" + std::string(4000, 'x') + "\n";
    const Case cases[] = {
        {"a log of every kind of day, over an earlier log",
         Where::everywhere,
         [&](const std::string& dir) {
             day(dir, "d/010208.txt", 10);
             write_file(dir + "/d/020208.txt", "10:00:00 x\n");
             // Named on the command line but not a day, so it has its message on standard error
             // and no line in the log. The path "missing" does have one, with no result name and 0
             // bytes. The unreadable day counts its 11 bytes.
             write_file(dir + "/notes.txt", "none\n");
             write_file(dir + "/run.log", earlier_log);
         },
         {"-v", "--log=run.log", "d", "notes.txt", "missing"},
         1,
         "varnel60: d/010208.txt: written\nvarnel60: 3 days: 1 written, 2 failed\n",
         "varnel60: d/020208.txt: line 1: expected a channel value, found 'x'\n"
         "varnel60: notes.txt: skipped, not a day file (six digits and .txt)\n"
         "varnel60: missing: No such file or directory\nvarnel60: 2 of 3 days failed\n",
         header + written_10
             + "d/020208.txt\td/M020208.dat\tfailed\tline 1: expected a channel value, found 'x'\t11\tS\n"
               "missing\t\tfailed\tNo such file or directory\t0\tS\n",
         {{"d/M010208.dat", day_10}, {"d/M020208.dat", std::nullopt}}},
        {"a log of a check",
         Where::everywhere,
         [&](const std::string& dir) {
             day(dir, "d/010208.txt", 10);
             day(dir, "d/020208.txt", 20);
             day(dir, "d/030208.txt", 10);
             run_first(dir, {"d"});
             // Spoils one result and removes another below, so the log shows the three outcomes
             // "same", "differs" and "missing". Where the difference begins goes into the message
             // field.
             write_file(dir + "/d/M020208.dat", "junk\n");
             std::filesystem::remove(dir + "/d/M030208.dat");
         },
         {"-c", "--log", "run.log", "d"},
         1,
         "varnel60: d/M020208.dat: differs from line 1\nvarnel60: d/M030208.dat: missing\n",
         "",
         header + "d/010208.txt\td/M010208.dat\tsame\t\t" + size_10
             + "\tS\nd/020208.txt\td/M020208.dat\tdiffers\tfrom line 1\t" + size_20
             + "\tS\nd/030208.txt\td/M030208.dat\tmissing\t\t" + size_10 + "\tS\n",
         {{"d/M020208.dat", "junk\n"}}},
        {"a log of an update",
         Where::everywhere,
         [&](const std::string& dir) {
             day(dir, "d/010208.txt", 10);
             // The result is there already, so the update skips the day; it does not read the
             // file, and the log gives 0 bytes for it.
             run_first(dir, {"d"});
         },
         {"-u", "--log=run.log", "d"},
         0,
         "",
         "",
         header + "d/010208.txt\td/M010208.dat\tskipped\tup to date\t0\tS\n",
         {{"d/M010208.dat", day_10}}},
        {"a log of a dry run",
         Where::everywhere,
         [&](const std::string& dir) {
             day(dir, "d/010208.txt", 10);
             day(dir, "d/020208.txt", 10);
             // A folder in the result's place lets the dry run find one day that would fail beside
             // one that would be written. Both have 0 bytes, since a dry run reads no day.
             std::filesystem::create_directory(dir + "/d/M020208.dat");
         },
         {"-n", "--log=run.log", "d"},
         1,
         "varnel60: d/010208.txt: would be written\n",
         "varnel60: d/020208.txt: M020208.dat: cannot replace: Is a directory\nvarnel60: 1 of 2 days would fail\n",
         header
             + "d/010208.txt\td/M010208.dat\twould be written\t\t0\tS\n"
               "d/020208.txt\td/M020208.dat\twould fail\tM020208.dat: cannot replace: Is a directory\t0\tS\n",
         {{"d/M010208.dat", std::nullopt}}},
        // Each field is escaped as messages are, so that no name breaks
        // a field or a line.
        {"names with tabs and line feeds",
         Where::posix,
         [&](const std::string& dir) {
             // An unescaped tab would shift the fields after it, and the line feed in the other
             // folder's name would start a new line. In the log they are \x09 and \x0a.
             std::filesystem::create_directory(dir + "/a\tb");
             day(dir, "a\tb/010208.txt", 10);
             std::filesystem::create_directory(dir + "/c\nd");
             // The value itself is a control byte, so the message quotes it as '\x01'. The log
             // holds that same text once escaped, not escaped a second time.
             write_file(dir + "/c\nd/020208.txt", "10:00:00 \x01\n");
         },
         {"--log=run.log", "a\tb", "c\nd"},
         1,
         "",
         "varnel60: c\\x0ad/020208.txt: line 1: expected a channel value, found '\\x01'\n"
         "varnel60: 1 of 2 days failed\n",
         header + "a\\x09b/010208.txt\ta\\x09b/M010208.dat\twritten\t\t" + size_10
             + "\tS\nc\\x0ad/020208.txt\tc\\x0ad/M020208.dat\tfailed\tline 1: expected a channel value, found "
               "'\\x01'\t11\tS\n",
         {{"a\tb/M010208.dat", day_10}}},
        // On standard output the log has the stream to itself.
        {"the log on standard output, --verbose on standard error",
         Where::everywhere,
         [&](const std::string& dir) { day(dir, "d/010208.txt", 10); },
         {"-v", "--log=-", "d"},
         0,
         header + written_10,
         "varnel60: d/010208.txt: written\nvarnel60: 1 day: 1 written\n",
         "",
         {{"d/M010208.dat", day_10}}},
        {"the log on standard output, --check's findings on standard error",
         Where::everywhere,
         [&](const std::string& dir) { day(dir, "d/010208.txt", 10); },
         {"--log=-", "-c", "d"},
         1,
         header + "d/010208.txt\td/M010208.dat\tmissing\t\t" + size_10 + "\tS\n",
         "varnel60: d/M010208.dat: missing\n",
         "",
         {}},
        // A log that cannot be made, or would be a file of the run, stops
        // the run before any day.
        {"a log in a folder that is not there",
         Where::everywhere,
         [&](const std::string& dir) { day(dir, "d/010208.txt", 10); },
         {"--log=none/run.log", "d"},
         2,
         "",
         "varnel60: none/run.log: cannot open the log: No such file or directory\n",
         "",
         {{"d/M010208.dat", std::nullopt}}},
        {"a log that is a folder",
         Where::everywhere,
         [&](const std::string& dir) { day(dir, "d/010208.txt", 10); },
         {"--log=d", "d"},
         2,
         "",
         "varnel60: d: cannot open the log: Is a directory\n",
         "",
         {{"d/M010208.dat", std::nullopt}}},
        {"a log that is a day file",
         Where::everywhere,
         [&](const std::string& dir) { day(dir, "d/010208.txt", 10); },
         {"--log=d/010208.txt", "d"},
         2,
         "",
         "varnel60: d/010208.txt: cannot open the log: it is the day file d/010208.txt\n",
         "",
         {{"d/010208.txt", test::sample_day(10)}, {"d/M010208.dat", std::nullopt}}},
        {"a log that is another name of a day file",
         Where::everywhere,
         [&](const std::string& dir) {
             day(dir, "d/010208.txt", 10);
             // The log's name has nothing in common with the day file's. Opening it would empty
             // the day file through its second name, so the two must be recognised as one file
             // before the log is opened.
             std::filesystem::create_hard_link(dir + "/d/010208.txt", dir + "/run.log");
         },
         {"--log=run.log", "d"},
         2,
         "",
         "varnel60: run.log: cannot open the log: it is the day file d/010208.txt\n",
         "",
         {{"d/010208.txt", test::sample_day(10)}, {"d/M010208.dat", std::nullopt}}},
        {"a log that is a day file of two of one day",
         Where::case_telling,
         [&](const std::string& dir) {
             day(dir, "d/010208.txt", 10);
             // This day could not be done anyway, with two files for it. Its files must still be
             // kept from being overwritten by the log, and the contents are checked afterwards.
             day(dir, "d/010208.TXT", 20);
         },
         {"--log=d/010208.TXT", "d"},
         2,
         "",
         "varnel60: d/010208.TXT: cannot open the log: it is the day file d/010208.TXT\n",
         "",
         {{"d/010208.TXT", test::sample_day(20)}}},
        {"a log that is a link to a day file",
         Where::posix,
         [&](const std::string& dir) {
             day(dir, "d/010208.txt", 10);
             // The link is resolved from its own folder, so it leads to the day file; the log must
             // be refused for what it leads to and not judged by its own name.
             std::filesystem::create_symlink("d/010208.txt", dir + "/run.log");
         },
         {"--log=run.log", "d"},
         2,
         "",
         "varnel60: run.log: cannot open the log: it is the day file d/010208.txt\n",
         "",
         {{"d/010208.txt", test::sample_day(10)}}},
        {"a log that is a result",
         Where::everywhere,
         [&](const std::string& dir) {
             day(dir, "d/010208.txt", 10);
             // The result exists already here; the cases after this one have the log at a place
             // where the result is still to be made, where there is no file yet to compare with.
             write_file(dir + "/d/M010208.dat", "earlier\n");
         },
         {"--log=d/M010208.dat", "d"},
         2,
         "",
         "varnel60: d/M010208.dat: cannot open the log: it is the result file d/M010208.dat\n",
         "",
         {{"d/M010208.dat", "earlier\n"}}},
        {"a log where a result is yet to be made, in another case",
         Where::everywhere,
         [&](const std::string& dir) { day(dir, "d/010208.txt", 10); },
         {"--log=d/m010208.DAT", "d"},
         2,
         "",
         "varnel60: d/m010208.DAT: cannot open the log: it is the result file d/M010208.dat\n",
         "",
         {{"d/M010208.dat", std::nullopt}, {"d/m010208.DAT", std::nullopt}}},
        {"a log through a link to where a result is yet to be made",
         Where::posix,
         [&](const std::string& dir) {
             day(dir, "d/010208.txt", 10);
             // Leads to a name that does not exist yet. Following the link is needed to see that
             // the log would be the result of the day about to be done.
             std::filesystem::create_symlink("d/M010208.dat", dir + "/run.log");
         },
         {"--log=run.log", "d"},
         2,
         "",
         "varnel60: run.log: cannot open the log: it is the result file d/M010208.dat\n",
         "",
         {{"d/M010208.dat", std::nullopt}}},
        // The rules of a result's name: a FIFO is written into only while
        // a program reads it.
        {"a log that is a FIFO that nobody reads",
         Where::posix,
         [&](const std::string& dir) {
             day(dir, "d/010208.txt", 10);
#ifndef _WIN32
             // Guarded because Windows has no mkfifo; Where::posix keeps the case from being run
             // there, but the code would still have to compile.
             ASSERT_EQ(::mkfifo((dir + "/run.fifo").c_str(), 0600), 0);
#endif
         },
         {"--log=run.fifo", "d"},
         2,
         "",
         "varnel60: run.fifo: cannot open the log: it is a FIFO that no program reads\n",
         "",
         {{"d/M010208.dat", std::nullopt}}},
    };
    for (const Case& c : cases) {
        const TempDir dir;
        std::filesystem::create_directory(dir / "d");
        if (!can_set_up(c.where, dir / "d", c.what))
            continue;
        c.set_up(dir.path());
        test::RunOptions options;
        for (const std::string& argument : c.arguments)
            options.arguments.push_back(test::native_path(argument));
        const auto run = run_program(minute_program, dir.path(), "", options);
        EXPECT_EQ(run.status, c.status) << c.what;
        // Masks the seconds here as well because of the cases with --log=-; output without a log
        // has no such field and passes through unchanged.
        EXPECT_EQ(without_seconds(run.out), native(test::native_path(c.out))) << c.what;
        EXPECT_EQ(run.err, native(test::native_path(c.err))) << c.what;
        if (!c.log.empty()) {
            EXPECT_EQ(without_seconds(read_file(dir / "run.log")), native(test::native_path(c.log))) << c.what;
        }
        for (const auto& [file, contents] : c.results) {
            const bool exists = std::filesystem::exists(dir / file);
            EXPECT_EQ(exists, contents.has_value()) << c.what << ": " << file;
            if (exists && contents) {
                EXPECT_EQ(read_file(dir / file), *contents) << c.what << ": " << file;
            }
        }
    }
}

#ifndef _WIN32
// Leaves a socket at `path`, as a program that listens there would.
bool bind_socket(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The length must stay below the size of sun_path to leave room for a final zero byte, which
    // the zeroed address provides. A failure is returned to the caller, whose assertion reports
    // it.
    if (fd < 0 || path.size() >= sizeof address.sun_path)
        return false;
    path.copy(address.sun_path, path.size());
    // Binding makes the socket's entry in the folder, and closing the descriptor does not remove
    // it, so the entry stays for the run to meet.
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}
#endif

// Every entry under `dir`, the folder itself too, with its type, size,
// mode and modification time, links not followed: what a run that
// touches nothing leaves as it was.
Names entries_and_times(const std::string& dir)
{
    namespace fs = std::filesystem;
    Names seen;
    const auto note = [&](const fs::path& path) {
        // The path relative to `dir` keeps the lines short; the folder itself is noted as ".".
        std::string line = fs::relative(path, dir).generic_string();
#ifdef _WIN32
        // symlink_status describes a link and not its target, as lstat does in the other branch.
        // Size is asked for regular files only, since other types have none to give.
        const fs::file_status status = fs::symlink_status(path);
        line += " " + std::to_string(static_cast<int>(status.type()));
        if (fs::is_regular_file(status))
            line += " " + std::to_string(fs::file_size(path));
        line += " " + std::to_string(fs::last_write_time(path).time_since_epoch().count());
#else
        struct stat st {};
        // Includes the modification time to the nanosecond. A folder's time changes when an entry
        // is made or removed in it, so even a temporary file that is gone again would show.
        if (::lstat(path.c_str(), &st) != 0)
            line += " gone";
        else
            line += " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " "
                    + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
#endif
        seen.push_back(line);
    };
    note(dir);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir))
        note(entry.path());
    // The order in which a folder is read is not fixed, so the lines are sorted before two
    // snapshots are compared.
    std::sort(seen.begin(), seen.end());
    return seen;
}

// Each case is run with -n between two snapshots of the folder. Then, unless the row says
// otherwise, the same command is run without -n, to show that the dry run foretold what the real
// one does.
TEST(ArchiveForm, DryRunCasesSayWhatWouldBeDoneAndTouchNothing)
{
    struct Case {
        const char* what;
        Where where;
        std::function<void(const std::string&)> set_up;
        Names arguments; // those of the dry run; the real run's are the same without "-n"
        int status;
        std::string out; // "/" standing for the separator, "\n" for the line end
        std::string err;
        // The real run decides the same: its status, and its lines with
        // "written" and "failed" for "would be written" and "would fail".
        bool as_real = true;
    };
    const auto day = [](const std::string& dir, const std::string& name, int records) {
        write_file(dir + "/" + name, test::sample_day(records));
    };
    const auto run_first = [](const std::string& dir, Names arguments) {
        test::RunOptions options;
        options.arguments = std::move(arguments);
        ASSERT_EQ(run_program(minute_program, dir, "", options).status, 0);
    };
#ifdef _WIN32
    constexpr bool posix = false;
    const bool root = false;
#else
    constexpr bool posix = true;
    const bool root = ::geteuid() == 0;
#endif
    // Root may write what the mode of a file or folder keeps from others.
    const bool writes_read_only = posix && root;
    const std::string would_write = "varnel60: d/010208.txt: would be written\nvarnel60: 1 day: 1 would be written\n";
    const std::string would_fail = "varnel60: 1 day: 1 would fail\n";
    // Builds the whole of standard error for the cases with one day: the reason behind the
    // result's name, then the closing count.
    const auto refused = [](const std::string& why) {
        return "varnel60: d/010208.txt: M010208.dat: " + why + "\nvarnel60: 1 of 1 day would fail\n";
    };
    const std::vector<Case> cases = {
        {"a new result and an earlier one",
         Where::everywhere,
         [&](const std::string& dir) {
             day(dir, "d/010208.txt", 10);
             day(dir, "d/020208.txt", 10);
             write_file(dir + "/d/M020208.dat", "earlier\n");
         },
         {"-n", "d"},
         0,
         "varnel60: d/010208.txt: would be written\nvarnel60: d/020208.txt: would be written\n",
         "",
         false},
        {"the same, verbose, beside a day file that cannot be read",
         Where::everywhere,
         [&](const std::string& dir) {
             day(dir, "d/010208.txt", 10);
             // This day cannot be read, so a real run would fail on it. The dry run says "would be
             // written", because it looks at the place of the result and not into the day file.
             write_file(dir + "/d/020208.txt", "10:00:00 x\n");
         },
         {"-n", "-v", "d"},
         0,
         "varnel60: d/010208.txt: would be written\nvarnel60: d/020208.txt: would be written\nvarnel60: 2 days: 2 "
         "would be written\n",
         "",
         false}, // reading is not tried
        {"up to date",
         Where::everywhere,
         [&](const std::string& dir) {
             day(dir, "d/010208.txt", 10);
             day(dir, "d/020208.txt", 10);
             run_first(dir, {"d"});
             // After a full run one result is taken away, which gives -u one day to skip and one
             // to do.
             std::filesystem::remove(dir + "/d/M020208.dat");
         },
         {"-nuv", "d"},
         0,
         "varnel60: d/010208.txt: skipped, up to date\nvarnel60: d/020208.txt: would be written\nvarnel60: 2 days: "
         "1 would be written, 1 up to date\n",
         ""},
        {"a read-only result",
         Where::everywhere,
         [&](const std::string& dir) {
             day(dir, "d/010208.txt", 10);
             write_file(dir + "/d/M010208.dat", "earlier\n");
             // The file's own mode is what counts here: the folder can be written, so a
             // replacement by renaming would be possible, yet a read-only result is to be refused.
             test::make_read_only(dir + "/d/M010208.dat");
         },
         {"-n", "-v", "d"},
         writes_read_only ? 0 : 1,
         writes_read_only ? would_write : would_fail,
         writes_read_only ? "" : refused("cannot replace: Permission denied")},
        {"a folder that cannot be written",
         Where::posix,
         [&](const std::string& dir) {
             day(dir, "d/010208.txt", 10);
             // Reading and entering are still allowed, so the day is found; what fails is making a
             // new file. The end of the loop gives the rights back.
             std::filesystem::permissions(dir + "/d",
                                          std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
         },
         {"-n", "-v", "d"},
         writes_read_only ? 0 : 1,
         writes_read_only ? would_write : would_fail,
         writes_read_only ? "" : refused("cannot create: Permission denied")},
        {"a folder at the result name",
         Where::everywhere,
         [&](const std::string& dir) {
             day(dir, "d/010208.txt", 10);
             std::filesystem::create_directory(dir + "/d/M010208.dat");
         },
         {"-n", "-v", "d"},
         1,
         would_fail,
         refused("cannot replace: Is a directory")},
        {"a link to the day file at the result name",
         Where::posix,
         [&](const std::string& dir) {
             day(dir, "d/010208.txt", 10);
             // Writing through this link would overwrite the day file with its own result, so it
             // has a message of its own that names the day file.
             std::filesystem::create_symlink("010208.txt", dir + "/d/M010208.dat");
         },
         {"-n", "-v", "d"},
         1,
         would_fail,
         refused("cannot replace: it is the day file 010208.txt")},
        {"a link that leads into a folder that is not there",
         Where::posix,
         [&](const std::string& dir) {
             day(dir, "d/010208.txt", 10);
             // The folder "none" does not exist, so the link leads nowhere that a file could be
             // made. The reason is worded as for creating, since there is nothing to replace.
             std::filesystem::create_symlink("none/M010208.dat", dir + "/d/M010208.dat");
         },
         {"-n", "-v", "d"},
         1,
         would_fail,
         refused("cannot create: No such file or directory")},
        {"a link to a writable file elsewhere",
         Where::posix,
         [&](const std::string& dir) {
             day(dir, "d/010208.txt", 10);
             std::filesystem::create_directory(dir + "/e");
             write_file(dir + "/e/kept.dat", "earlier\n");
             // The counterpart of the refused links: a link to an ordinary file that can be
             // written is followed and counts as a day that would be written. The real run
             // afterwards must agree.
             std::filesystem::create_symlink("../e/kept.dat", dir + "/d/M010208.dat");
         },
         {"-n", "-v", "d"},
         0,
         would_write,
         ""},
        // A FIFO is written into where a program reads it, which only
        // opening it would tell: the real run refuses this one.
        {"a FIFO at the result name",
         Where::posix,
         [&](const std::string& dir) {
             day(dir, "d/010208.txt", 10);
#ifndef _WIN32
             ASSERT_EQ(::mkfifo((dir + "/d/M010208.dat").c_str(), 0600), 0);
#endif
         },
         {"-n", "-v", "d"},
         0,
         would_write,
         "",
         false},
        {"a socket at the result name",
         Where::posix,
         [&](const std::string& dir) {
             day(dir, "d/010208.txt", 10);
#ifndef _WIN32
             // A socket is neither a file to replace nor something to write into, and both runs
             // must say so. The assertion stops the setup if the socket cannot be made, for
             // example when the path is too long for its address.
             ASSERT_TRUE(bind_socket(dir + "/d/M010208.dat"));
#endif
         },
         {"-n", "-v", "d"},
         1,
         would_fail,
         refused("cannot replace: it is a socket")},
        {"two day files of one day",
         Where::case_telling,
         [&](const std::string& dir) {
             day(dir, "d/010208.txt", 10);
             // The day with two files is one failure and "missing" the other, so both of the 2
             // days would fail and standard output has just the summary.
             day(dir, "d/010208.TXT", 20);
         },
         {"-n", "-v", "d", "missing"},
         1,
         "varnel60: 2 days: 2 would fail\n",
         "varnel60: d/010208.TXT: 010208.TXT and 010208.txt beside it are day files of one day; neither is done\n"
         "varnel60: missing: No such file or directory\nvarnel60: 2 of 2 days would fail\n"},
    };
    for (const Case& c : cases) {
        const TempDir dir;
        std::filesystem::create_directory(dir / "d");
        if (!can_set_up(c.where, dir / "d", c.what))
            continue;
        c.set_up(dir.path());
        // Taken after the setup and before the run, so that only what the dry run does can make a
        // difference.
        const Names before = entries_and_times(dir.path());
        test::RunOptions options;
        for (const std::string& argument : c.arguments)
            options.arguments.push_back(test::native_path(argument));
        const auto run = run_program(minute_program, dir.path(), "", options);
        EXPECT_EQ(run.status, c.status) << c.what;
        EXPECT_EQ(run.out, native(test::native_path(c.out))) << c.what;
        EXPECT_EQ(run.err, native(test::native_path(c.err))) << c.what;
        EXPECT_EQ(entries_and_times(dir.path()), before) << c.what;
        if (c.as_real) {
            const auto real_words = [](std::string text) {
                // Turns the dry run's words into the real run's, "would be written" into "written"
                // and "would fail" into "failed". Neither new text contains the old one, so
                // searching on from the same place comes to an end.
                for (const auto& [from, to] :
                     {std::pair<std::string, std::string>{"would be written", "written"}, {"would fail", "failed"}})
                    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at))
                        text.replace(at, from.size(), to);
                return text;
            };
            // Takes out "-n" where it is a word of its own. Within the bundle "-nuv" it has to be
            // cut by hand, which the next lines do for the one spelling used in the table.
            std::erase(options.arguments, "-n");
            if (!options.arguments.empty() && options.arguments.front() == "-nuv")
                options.arguments.front() = "-uv";
            // Runs in the same folder, which is possible because the snapshots have just shown it
            // to be untouched.
            const auto real = run_program(minute_program, dir.path(), "", options);
            EXPECT_EQ(real.status, run.status) << c.what;
            EXPECT_EQ(real.out, real_words(run.out)) << c.what;
            EXPECT_EQ(real.err, real_words(run.err)) << c.what;
        }
        // Gives back the right to write in "d", which a case may have taken away, so that the
        // folder can be emptied when `dir` goes.
        std::filesystem::permissions(dir / "d", std::filesystem::perms::owner_all);
    }
}

#ifndef _WIN32
TEST(ArchiveForm, ADryRunRefusesAStrangersLinkInASharedFolderAsARealRunDoes)
{
    // Making the link belong to someone else needs root, and the link's owner is the whole point
    // of the test.
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a link to another user";
    const TempDir dir;
    std::filesystem::create_directory(dir / "d");
    write_file(dir / "d/010208.txt", test::sample_day(10));
    write_file(dir / "d/kept.dat", "earlier\n");
    // Mode 01777 is that of a shared folder such as /tmp: open to all users, with the sticky bit
    // set.
    ASSERT_EQ(::chmod((dir / "d").c_str(), 01777), 0);
    ASSERT_EQ(::symlink("kept.dat", (dir / "d/M010208.dat").c_str()), 0);
    // lchown changes the link itself; chown would follow it and give away kept.dat instead.
    ASSERT_EQ(::lchown((dir / "d/M010208.dat").c_str(), 65534, 65534), 0);
    const Names before = entries_and_times(dir.path());
    // The first pass is the dry run and the second the real one. Both must refuse with the same
    // reason and leave the folder as it was, so the order of the two does not matter.
    for (const char* dry : {"-n", "-v"}) {
        test::RunOptions options;
        options.arguments = {dry, "d"};
        const auto run = run_program(minute_program, dir.path(), "", options);
        EXPECT_EQ(run.status, 1) << dry;
        EXPECT_EQ(run.err, std::string("varnel60: d/010208.txt: M010208.dat: cannot replace: Permission "
                                       "denied\nvarnel60: 1 of 1 day ")
                               + (dry == std::string("-n") ? "would fail" : "failed") + "\n")
            << dry;
        EXPECT_EQ(entries_and_times(dir.path()), before) << dry;
    }
}
#endif

// Three ways in which writing the log can fail, with the results made until then. The status is 1
// here, unlike the 2 of a log that cannot be opened in the first place.
TEST(ArchiveForm, ALogThatCannotBeWrittenStopsTheRunAsAClosedOutputDoes)
{
    struct Case {
        const char* what;
        bool runs_here;
        Names arguments;
        std::function<void(test::RunOptions&)> change;
        std::string err;
        Names results; // the results made
    };
    // One record keeps a result small, so that in the last case the size limit is met by the log
    // and not by a result.
    const std::string one_day = test::sample_day(1);
    // The expected first line after the header, with "S" for the seconds. A real time such as
    // "0.001" has five characters, which is why `room` adds 4. The further 15 bytes take the
    // second line as far as "d/020208.txt", a tab and "d/".
    const std::string first_line = "d/010208.txt\td/M010208.dat\twritten\t\t" + std::to_string(one_day.size())
                                   + "\tS\n";
    // Room for a result, the header and the first day's line (its seconds
    // "0.001" where "S" stands), not the second's.
    const long room = static_cast<long>(std::string(log_header).size() + first_line.size()) + 4 + 15;
#ifdef _WIN32
    constexpr bool posix = false;
#else
    constexpr bool posix = true;
#endif
    // On the full device and on the closed pipe the first write already fails, so no result is
    // expected. With the size limit two results are: the second day was finished before its line
    // could not be written, and the third and fourth must not be started.
    const Case cases[] = {
        {"a log on a full device",
         posix,
         {"--log=/dev/full", "d"},
         [](test::RunOptions&) {},
         "varnel60: cannot write to the log /dev/full: No space left on device\n",
         {}},
        {"a log on a pipe that nobody reads",
         true,
         {"--log=-", "d"},
         [](test::RunOptions& options) { options.stdout_closed_pipe = true; },
         "varnel60: cannot write to standard output: Broken pipe\n",
         {}},
        // One day at a time: the second day is done when its line cannot
        // be written, and no later day starts.
        {"a log that meets the file size limit",
         posix && test::system_has(test::Need::file_size_limit),
         {"-j1", "--log=run.log", "d"},
         [&](test::RunOptions& options) { options.file_size_limit = room; },
         "varnel60: cannot write to the log run.log: File too large\n",
         {"M010208.dat", "M020208.dat"}},
    };
    for (const Case& c : cases) {
        if (!c.runs_here) {
            std::printf("left out on this system: %s\n", c.what);
            continue;
        }
        const TempDir dir;
        std::filesystem::create_directory(dir / "d");
        for (const char* name : {"010208.txt", "020208.txt", "030208.txt", "040208.txt"})
            write_file(dir / ("d/" + std::string(name)), one_day);
        test::RunOptions options;
        options.arguments = c.arguments;
        c.change(options);
        const auto run = run_program(minute_program, dir.path(), "", options);
        EXPECT_EQ(run.status, 1) << c.what;
        EXPECT_EQ(run.err, native(c.err)) << c.what;
        // Collects the results by their first letter, as the day files beside them begin with a
        // digit.
        Names made;
        for (const std::string& name : TempDir::entries_of(dir / "d"))
            if (name.front() == 'M')
                made.push_back(name);
        EXPECT_EQ(made, c.results) << c.what;
        // Picks out the case with the size limit, whose second argument is the log; in the other
        // two the second argument is "d".
        if (c.arguments.back() == "d" && c.arguments[1] == "--log=run.log") {
            // Every line up to the one that failed, and as much of it as fit.
            const std::string log = read_file(dir / "run.log");
            // The position after the second line feed, so `whole` covers the header and the first
            // day's line.
            const std::size_t whole = log.find('\n', log.find('\n') + 1) + 1;
            EXPECT_EQ(without_seconds(log.substr(0, whole)), log_header + first_line) << c.what;
            // The log has grown right up to the limit, and the text after the whole lines holds no
            // line feed: it is the part of the second line that still fitted.
            EXPECT_EQ(log.size(), static_cast<std::size_t>(room)) << c.what;
            EXPECT_EQ(log.find('\n', whole), std::string::npos) << c.what;
        }
    }
}

// Puts something other than a file where the result should be and expects --check to call it
// trouble, with status 2, and not a result that differs or is missing.
TEST(ArchiveForm, CheckRefusesWhatIsNotARegularFileAtTheResultName)
{
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> plant;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"a folder", [](const std::string& path) { std::filesystem::create_directory(path); }, "Is a directory"},
#ifndef _WIN32
        // Neither is waited for.
        {"a FIFO that nobody writes", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         "it is not a regular file"},
        {"a link to a device", [](const std::string& path) { ASSERT_EQ(::symlink("/dev/null", path.c_str()), 0); },
         "it is not a regular file"},
#endif
    };
    for (const Case& c : cases) {
        const TempDir dir;
        std::filesystem::create_directory(dir / "2008");
        write_file(dir / "2008/010208.txt", test::sample_day(100));
        c.plant(dir / "2008/M010208.dat");
        test::RunOptions options;
        options.arguments = {"--check", "2008"};
        const auto run = run_program(minute_program, dir.path(), "", options);
        // Standard output stays empty, since the day was not compared; the reason is given under
        // the day file's path with the result's name after it.
        EXPECT_EQ(run.status, 2) << c.name;
        EXPECT_EQ(run.out, "") << c.name;
        EXPECT_EQ(run.err, native("varnel60: " + test::native_path("2008/010208.txt") + ": M010208.dat: cannot read: "
                                  + c.reason + "\nvarnel60: 1 of 1 day could not be checked\n"))
            << c.name;
    }
    // Where the system cannot put one beside a day file, the comparison
    // still refuses a device.
    ResultToCheck device;
#ifdef _WIN32
    EXPECT_FALSE(device.open("NUL"));
#else
    EXPECT_FALSE(device.open("/dev/null"));
#endif
    // Opening must fail with the reason kept for the caller to ask for, as the runs above print
    // it.
    EXPECT_EQ(device.reason(), "it is not a regular file");
}

// The folder `path` as it stands under an output folder: without its root.
std::string without_root(const std::string& path)
{
    std::string out;
    // Joins the parts with "/" again, so "/tmp/x" becomes "tmp/x", which can be put behind the
    // name of an output folder.
    for (const std::string& part : platform::path_parts(path))
        out += (out.empty() ? "" : "/") + part;
    return out;
}

// `text` with "{abs}" for the absolute path `dir` and "{rel}" for that path
// without its root.
std::string placed(std::string text, const std::string& dir)
{
    // The search goes on behind the text just put in, so a path that happened to contain a mark
    // itself would not be replaced again. With dir "/tmp/x", "out/{rel}/d" becomes "out/tmp/x/d".
    for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{abs}", dir}, {"{rel}", without_root(dir)}})
        for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
            text.replace(at, mark.size(), value);
    return text;
}

// Gives the file `path` itself (not what a link leads to) to the user
// nobody; root only.
void give_away(const std::string& path)
{
#ifndef _WIN32
    // Uses lchown for the sake of links. The function returns nothing, as ASSERT_EQ requires, so a
    // failure is reported but does not stop the caller.
    ASSERT_EQ(::lchown(path.c_str(), 65534, 65534), 0) << path;
#else
    (void)path;
#endif
}

// Takes the whole mode, with the sticky bit in cases such as 01777. chmod is not subject to the
// umask, which a mode given on creating the folder would be.
void set_mode(const std::string& path, unsigned mode)
{
#ifndef _WIN32
    ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(mode)), 0) << path;
#else
    (void)path, (void)mode;
#endif
}

TEST(ArchiveForm, TreeAndOutputFolderCasesSayExactlyWhatBecameOfEachDay)
{
    // What a file is to be afterwards: its contents, a folder, or nothing.
    using Files = std::vector<std::pair<std::string, std::optional<std::string>>>;
    // Stands in a file's expected contents to say that a folder must be there. It is compared
    // before the contents are, so the text itself is never looked for in a file.
    const std::string a_folder = "<folder>";
    struct Case {
        const char* what;
        Where where;
        // Makes the files in the run's folder.
        std::function<void(const std::string&)> set_up;
        Names arguments; // "{abs}" standing for the run's folder
        int status;
        std::string out; // "/" standing for the separator, "\n" for the line end
        std::string err;
        Files results; // "{rel}" standing for the run's folder without its root
    };
    // Makes the folders above the file as well, so a case can name a file deep in a tree without
    // setting up the way to it.
    const auto day = [](const std::string& dir, const std::string& name, int records) {
        std::filesystem::create_directories(std::filesystem::path(dir + "/" + name).parent_path());
        write_file(dir + "/" + name, test::sample_day(records));
    };
    const auto bad_day = [](const std::string& dir, const std::string& name) {
        std::filesystem::create_directories(std::filesystem::path(dir + "/" + name).parent_path());
        write_file(dir + "/" + name, "10:00:00 x\n");
    };
    const auto folder = [](const std::string& dir, const std::string& name) {
        std::filesystem::create_directories(dir + "/" + name);
    };
    const auto symlink = [](const std::string& dir, const char* target, const char* name) {
        std::filesystem::create_symlink(target, dir + "/" + name);
    };
    const auto run_first = [](const std::string& dir, Names arguments) {
        test::RunOptions options;
        options.arguments = std::move(arguments);
        ASSERT_EQ(run_program(minute_program, dir, "", options).status, 0);
    };
    const std::string day_10 = dialog_run("010208.txt", test::sample_day(10)).result;
    const std::string day_20 = dialog_run("010208.txt", test::sample_day(20)).result;
    const std::string bad_day_message = ": line 1: expected a channel value, found 'x'\n";
    const std::string usage =
        "Usage: varnel60 [-j N] [-u | -c] [-n] [-v] [-r] [-o DIR] [--log=FILE] [--] PATH...\n   or: varnel60 "
        "[--help | --version]\n   or: varnel60\nTry 'varnel60 --help' for more information.\n";
    // Thirty folders of sixteen characters: a path longer than Windows'
    // 260 characters.
    std::string deep = "d";
    // Each turn adds 17 characters with the "/", so the path has 511, and more once it stands
    // under "out" in the run's folder.
    for (int i = 10; i < 40; ++i)
        deep += "/folder_number_" + std::to_string(i);
    // Five days in four levels with names that test the order: "Z" comes before "a" by byte order,
    // and "a/x" is finished before "b". The folders "c" and "a/x/y" hold no days and must not be
    // mentioned, because the tree as a whole has some.
    const auto tree = [&](const std::string& dir) {
        day(dir, "d/020208.txt", 10);
        day(dir, "d/b/010208.txt", 10);
        day(dir, "d/a/030208.txt", 10);
        day(dir, "d/a/x/040208.txt", 20);
        day(dir, "d/Z/050208.txt", 10);
        folder(dir, "d/a/x/y");
        folder(dir, "d/c");
        write_file(dir + "/d/a/notes.txt", "none\n");
    };
    // One text for both the run with -j1 and the one with -j8, so the order of the lines has to
    // come from the tree and not from which day is done first.
    const std::string tree_done =
        "varnel60: d/020208.txt: written\nvarnel60: d/Z/050208.txt: written\nvarnel60: d/a/030208.txt: "
        "written\nvarnel60: d/a/x/040208.txt: written\nvarnel60: d/b/010208.txt: written\nvarnel60: 5 days: 5 "
        "written\n";
    const Case cases[] = {
        // -r: each folder's days by name, then its subfolders by name.
        {"a tree, one day at a time",
         Where::everywhere,
         tree,
         {"-v", "-r", "-j1", "d"},
         0,
         tree_done,
         "",
         {{"d/M020208.dat", day_10}, {"d/a/x/M040208.dat", day_20}, {"d/b/M010208.dat", day_10}}},
        {"a tree, many days at once",
         Where::everywhere,
         tree,
         {"-v", "--recursive", "-j8", "d"},
         0,
         tree_done,
         "",
         {{"d/M020208.dat", day_10}, {"d/a/x/M040208.dat", day_20}, {"d/b/M010208.dat", day_10}}},
        {"a tree given twice, and a folder within it",
         Where::everywhere,
         tree,
         {"-r", "d/a", "d", "./d/"},
         0,
         "",
         "",
         {{"d/a/M030208.dat", day_10}, {"d/Z/M050208.dat", day_10}}},
        {"a tree without day files",
         Where::everywhere,
         [&](const std::string& dir) {
             // With -r the whole tree is reported once as having no day files, not each empty
             // folder, and the run still ends with 0.
             folder(dir, "d/a/b");
             folder(dir, "d/c");
             write_file(dir + "/d/c/notes.txt", "none\n");
         },
         {"-v", "-r", "d"},
         0,
         "varnel60: 0 days\n",
         "varnel60: d: no day files\n",
         {}},
        {"a subfolder named like a day file",
         Where::everywhere,
         [&](const std::string& dir) { day(dir, "d/010208.txt/020208.txt", 10); },
         {"-v", "-r", "d"},
         0,
         "varnel60: d/010208.txt/020208.txt: written\nvarnel60: 1 day: 1 written\n",
         "",
         {{"d/010208.txt/M020208.dat", day_10}}},
        {"links in a tree: a folder not entered, a day file read",
         Where::posix,
         [&](const std::string& dir) {
             day(dir, "d/010208.txt", 10);
             day(dir, "e/020208.txt", 20);
             // "../e" is resolved from "d". The linked folder is left out with a notice under -v,
             // and e/020208.txt therefore has no result.
             symlink(dir, "../e", "d/l");
             // A link to a file is read like a file. Its date comes from the link's name, 030208,
             // and the result goes beside the link, not into "e".
             symlink(dir, "../e/020208.txt", "d/030208.txt");
         },
         {"-v", "-r", "d"},
         0,
         "varnel60: d/010208.txt: written\nvarnel60: d/030208.txt: written\nvarnel60: d/l: not entered, a link to "
         "a folder\nvarnel60: 2 days: 2 written\n",
         "",
         {{"d/M030208.dat", day_20}, {"e/M020208.dat", std::nullopt}}},
        {"links in a tree, quietly",
         Where::posix,
         [&](const std::string& dir) {
             day(dir, "d/010208.txt", 10);
             day(dir, "e/020208.txt", 20);
             // Without -v the folder behind the link is passed over in silence; it is no failure
             // either.
             symlink(dir, "../e", "d/l");
         },
         {"-r", "d"},
         0,
         "",
         "",
         {{"d/M010208.dat", day_10}, {"e/M020208.dat", std::nullopt}}},
        {"a link named is followed",
         Where::posix,
         [&](const std::string& dir) {
             day(dir, "d/a/010208.txt", 10);
             // A link on the command line was asked for by name, so it is entered, unlike one met
             // during the walk.
             symlink(dir, "d", "l");
         },
         {"-v", "-r", "l"},
         0,
         "varnel60: l/a/010208.txt: written\nvarnel60: 1 day: 1 written\n",
         "",
         {{"d/a/M010208.dat", day_10}}},
        {"a folder that cannot be read",
         Where::not_root,
         [&](const std::string& dir) {
             day(dir, "d/010208.txt", 10);
             day(dir, "d/locked/020208.txt", 10);
             // Mode 0 hides what is inside, so the folder itself takes the place of a day in the
             // count: one day done and one folder failed give "1 of 2 days failed". The root case
             // below expects the same tree to succeed.
             set_mode(dir + "/d/locked", 0);
         },
         {"-r", "d"},
         1,
         "",
         "varnel60: d/locked: cannot read: Permission denied\nvarnel60: 1 of 2 days failed\n",
         {{"d/M010208.dat", day_10}}},
        {"a folder that only root may read",
         Where::root,
         [&](const std::string& dir) {
             day(dir, "d/010208.txt", 10);
             day(dir, "d/locked/020208.txt", 10);
             set_mode(dir + "/d/locked", 0);
         },
         {"-r", "d"},
         0,
         "",
         "",
         {{"d/M010208.dat", day_10}, {"d/locked/M020208.dat", day_10}}},
        {"a path longer than 260 characters",
         Where::everywhere,
         [&](const std::string& dir) {
             day(dir, deep + "/010208.txt", 10);
             folder(dir, "out");
         },
         {"-v", "-r", "-o", "out", "d"},
         0,
         "varnel60: " + deep + "/010208.txt: written\nvarnel60: 1 day: 1 written\n",
         "",
         {{"out/" + deep + "/M010208.dat", day_10}, {deep + "/M010208.dat", std::nullopt}}},
        // -o: results under the output folder, as cp --parents places them.
        {"paths as given under the output folder",
         Where::everywhere,
         [&](const std::string& dir) {
             day(dir, "d/010208.txt", 10);
             // Given as "./d//e/.", the folder leads to out/d/e: the empty and "." parts are
             // dropped for the result's place, but messages keep the path as it was typed.
             day(dir, "d/e/020208.txt", 10);
             day(dir, "f/030208.txt", 20);
             folder(dir, "out");
         },
         {"-v", "-o", "out", "d", "./d//e/.", "f/030208.txt"},
         0,
         "varnel60: d/010208.txt: written\nvarnel60: ./d//e/./020208.txt: written\nvarnel60: f/030208.txt: "
         "written\nvarnel60: 3 days: 3 written\n",
         "",
         {{"out/d/M010208.dat", day_10},
          {"out/d/e/M020208.dat", day_10},
          {"out/f/M030208.dat", day_20},
          {"d/M010208.dat", std::nullopt},
          {"f/M030208.dat", std::nullopt}}},
        {"an absolute path under the output folder",
         Where::everywhere,
         [&](const std::string& dir) {
             day(dir, "d/010208.txt", 10);
             // The result lies under "out" by the full path without its root, so the same tree
             // given as "d" and by its absolute path would have two different places there.
             folder(dir, "out");
         },
         {"-v", "--output-dir={abs}/out", "{abs}/d"},
         0,
         "varnel60: {abs}/d/010208.txt: written\nvarnel60: 1 day: 1 written\n",
         "",
         {{"out/{rel}/d/M010208.dat", day_10}}},
        {"the output folder within the tree",
         Where::everywhere,
         [&](const std::string& dir) {
             day(dir, "d/010208.txt", 10);
             // An earlier file in the result's place, which also makes the output folder. It must
             // be replaced by the new result, and the walk must report "d/out" once as not
             // entered.
             day(dir, "d/out/d/M010208.dat", 20);
         },
         {"-v", "-r", "-o", "d/out", "d"},
         0,
         "varnel60: d/010208.txt: written\nvarnel60: d/out: not entered, the output folder\nvarnel60: 1 day: 1 "
         "written\n",
         "",
         {{"d/out/d/M010208.dat", day_10}, {"d/M010208.dat", std::nullopt}}},
        {"the output folder named with -r",
         Where::everywhere,
         [&](const std::string& dir) { day(dir, "d/010208.txt", 10); },
         {"-r", "-o", "d", "d"},
         1,
         "",
         "varnel60: d: it is the output folder, which --recursive does not enter\nvarnel60: 1 of 1 day failed\n",
         {{"d/d", std::nullopt}}},
        {"folders made for failed days go again",
         Where::everywhere,
         [&](const std::string& dir) {
             day(dir, "d/020208.txt", 10);
             // Fails as the one day of d/a/b, so both out/d/a/b and out/d/a have to be gone
             // afterwards.
             bad_day(dir, "d/a/b/010208.txt");
             bad_day(dir, "d/e/030208.txt");
             bad_day(dir, "d/e/f/040208.txt");
             bad_day(dir, "d/g/040208.txt");
             // There before the run, so it stays although its one day failed and left it empty.
             folder(dir, "out/d/g");
             bad_day(dir, "d/h/050208.txt");
             // Succeeds beside a failed day of the same folder, so out/d/h must stay with this
             // result in it. Of the seven days two succeed, this one and 020208.
             day(dir, "d/h/060208.txt", 10);
         },
         {"-r", "-o", "out", "d"},
         1,
         "",
         "varnel60: d/a/b/010208.txt" + bad_day_message + "varnel60: d/e/030208.txt" + bad_day_message
             + "varnel60: d/e/f/040208.txt" + bad_day_message + "varnel60: d/g/040208.txt" + bad_day_message
             + "varnel60: d/h/050208.txt" + bad_day_message + "varnel60: 5 of 7 days failed\n",
         {{"out/d/M020208.dat", day_10},
          {"out/d/a", std::nullopt},
          {"out/d/e", std::nullopt},
          {"out/d/g", a_folder},
          {"out/d/h/M060208.dat", day_10}}},
        {"the output folder missing",
         Where::everywhere,
         [&](const std::string& dir) { day(dir, "d/010208.txt", 10); },
         {"-o", "out", "d"},
         2,
         "",
         "varnel60: out: cannot be the output folder: No such file or directory\n",
         {{"d/M010208.dat", std::nullopt}}},
        {"the output folder a file",
         Where::everywhere,
         [&](const std::string& dir) {
             day(dir, "d/010208.txt", 10);
             // An output folder that is a file is refused before any day is looked at, with
             // --check as well.
             write_file(dir + "/out", "x\n");
         },
         {"-c", "-o", "out", "d"},
         2,
         "",
         "varnel60: out: cannot be the output folder: Not a directory\n",
         {}},
        // A dry run makes no folder, and counts one not made yet as one
        // the run would make.
        {"a dry run under the output folder",
         Where::everywhere,
         [&](const std::string& dir) {
             day(dir, "d/010208.txt", 10);
             // "out" is there but "out/d" is not. The dry run must count the day as one that would
             // be written without making that folder.
             folder(dir, "out");
         },
         {"-n", "-o", "out", "d"},
         0,
         "varnel60: d/010208.txt: would be written\n",
         "",
         {{"out/d", std::nullopt}}},
        {"a .. under the output folder",
         Where::everywhere,
         [&](const std::string& dir) {
             day(dir, "d/010208.txt", 10);
             // The path "d" alone would be acceptable; the one with ".." refuses the whole
             // command, so nothing is made for "d" either.
             folder(dir, "out");
         },
         {"-o", "out", "d", "d/../d"},
         2,
         "",
         "varnel60: --output-dir takes no PATH with a '..' part, found 'd/../d'\n" + usage,
         {{"out/d", std::nullopt}}},
        {"a folder under the output folder that cannot be made",
         Where::everywhere,
         [&](const std::string& dir) {
             day(dir, "d/010208.txt", 10);
             folder(dir, "out");
             // A file stands where the day's folder should be made. The day fails with the name of
             // that folder in the message, and the file keeps its contents.
             write_file(dir + "/out/d", "x\n");
         },
         {"-o", "out", "d"},
         1,
         "",
         "varnel60: d/010208.txt: out/d: cannot create: Not a directory\nvarnel60: 1 of 1 day failed\n",
         {{"out/d", "x\n"}}},
        {"--update looks under the output folder",
         Where::everywhere,
         [&](const std::string& dir) {
             day(dir, "d/010208.txt", 10);
             day(dir, "d/020208.txt", 20);
             folder(dir, "out");
             run_first(dir, {"-o", "out", "d"});
             // Set an hour ahead so that this result surely counts as newer than its day file.
             std::filesystem::last_write_time(dir + "/out/d/M010208.dat",
                                              std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));
             std::filesystem::remove(dir + "/out/d/M020208.dat");
             // A result beside the day file is none of the run's.
             write_file(dir + "/d/M020208.dat", "beside\n");
             // Newer than the day file too, so an update that looked beside the day would skip it.
             // Both the message "written" and the untouched text show that it looked under "out".
             std::filesystem::last_write_time(dir + "/d/M020208.dat",
                                              std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));
         },
         {"-u", "-v", "-o", "out", "d"},
         0,
         "varnel60: d/010208.txt: skipped, up to date\nvarnel60: d/020208.txt: written\nvarnel60: 2 days: 1 written, "
         "1 up to date\n",
         "",
         {{"out/d/M020208.dat", day_20}, {"d/M020208.dat", "beside\n"}}},
        {"--check looks under the output folder and makes nothing",
         Where::everywhere,
         [&](const std::string& dir) {
             day(dir, "d/010208.txt", 10);
             day(dir, "d/020208.txt", 10);
             folder(dir, "out");
             run_first(dir, {"-o", "out", "d"});
             write_file(dir + "/out/d/M020208.dat", "junk\n");
             day(dir, "d/030208.txt", 10);
             // The right contents in the wrong place: the check must still report
             // out/d/M030208.dat as missing.
             write_file(dir + "/d/M030208.dat", day_10);
             // Has no folder under "out" at all. The result counts as missing, and the check must
             // not make "out/e" in order to look.
             day(dir, "e/040208.txt", 10);
         },
         {"-c", "-v", "-o", "out", "d", "e"},
         1,
         "varnel60: out/d/M010208.dat: same\nvarnel60: out/d/M020208.dat: differs from line 1\nvarnel60: "
         "out/d/M030208.dat: missing\nvarnel60: out/e/M040208.dat: missing\nvarnel60: 4 days: 1 same, 1 differ, 2 "
         "missing\n",
         "",
         {{"out/d/M020208.dat", "junk\n"}, {"out/e", std::nullopt}}},
        {"two days of one result under the output folder",
         Where::posix,
         [&](const std::string& dir) {
             day(dir, "d/010208.txt", 10);
             day(dir, "e/010208.txt", 20);
             day(dir, "e/020208.txt", 10);
             folder(dir, "out/d");
             // Makes out/e and out/d one folder, so both days 010208 would write the same file
             // although their result paths differ as text. Each is reported with the other.
             // e/020208.txt has no rival and lands in out/d through the link.
             symlink(dir, "d", "out/e");
         },
         {"-o", "out", "d", "e"},
         1,
         "",
         "varnel60: d/010208.txt: out/d/M010208.dat would be the result of e/010208.txt too; neither is "
         "done\nvarnel60: e/010208.txt: out/e/M010208.dat would be the result of d/010208.txt too; neither is "
         "done\nvarnel60: 2 of 3 days failed\n",
         {{"out/d/M010208.dat", std::nullopt}, {"out/d/M020208.dat", day_10}}},
        {"a link to the day file at the result name under the output folder",
         Where::posix,
         [&](const std::string& dir) {
             day(dir, "d/010208.txt", 10);
             folder(dir, "out/d");
             // From out/d the target "../../d/010208.txt" is the day file itself. The refusal must
             // hold when the result's folder is not the day's own.
             symlink(dir, "../../d/010208.txt", "out/d/M010208.dat");
         },
         {"-o", "out", "d"},
         1,
         "",
         "varnel60: d/010208.txt: M010208.dat: cannot replace: it is the day file 010208.txt\nvarnel60: 1 of 1 day "
         "failed\n",
         {{"d/010208.txt", test::sample_day(10)}}},
        {"another user's folder in a shared output folder",
         Where::root,
         [&](const std::string& dir) {
             day(dir, "d/010208.txt", 10);
             folder(dir, "out/d");
             set_mode(dir + "/out", 01777);
             // "out" belongs to root and has the sticky bit, while "out/d" now belongs to another
             // user, who could change what is written there. The run must not use it.
             give_away(dir + "/out/d");
         },
         {"-o", "out", "d"},
         1,
         "",
         "varnel60: d/010208.txt: out/d: cannot create: Permission denied\nvarnel60: 1 of 1 day failed\n",
         {{"out/d/M010208.dat", std::nullopt}}},
        {"another user's link in a shared output folder",
         Where::root,
         [&](const std::string& dir) {
             day(dir, "d/010208.txt", 10);
             folder(dir, "out");
             folder(dir, "elsewhere");
             set_mode(dir + "/out", 01777);
             symlink(dir, "../elsewhere", "out/d");
             // Gives the link to another user, not the folder it leads to. "elsewhere" must stay
             // empty, which shows that the link was not followed.
             give_away(dir + "/out/d");
         },
         {"-o", "out", "d"},
         1,
         "",
         "varnel60: d/010208.txt: out/d: cannot create: Permission denied\nvarnel60: 1 of 1 day failed\n",
         {{"elsewhere/M010208.dat", std::nullopt}}},
        // Windows: wildcards in any part, each match judged again, since
        // the system's search matches short 8.3 names too.
        {"wildcards in the middle parts of a path",
         Where::wildcards,
         [&](const std::string& dir) {
             day(dir, "logger1/2008/010208.txt", 10);
             // Ends in ".txtx", which "*.txt" does not match when judged by the long name.
             day(dir, "logger1/2008/020208.txtx", 10);
             day(dir, "logger2/2008/030208.txt", 10);
             // Matches "logger?" but has no "2008", so the pattern's second part leaves it out
             // without a message. The remaining two folders hold days that the first pattern
             // already reached, so there are two days in all.
             folder(dir, "loggerX/2009");
         },
         {"-v", "logger*/2008/*.txt", "logger?/2008"},
         0,
         "varnel60: logger1/2008/010208.txt: written\nvarnel60: logger2/2008/030208.txt: written\nvarnel60: 2 days: 2 "
         "written\n",
         "",
         {{"logger2/2008/M030208.dat", day_10}}},
    };
    for (const Case& c : cases) {
        const TempDir dir;
        // Unlike the earlier tables, nothing is made before the setup, so the run's own folder is
        // the one probed.
        if (!can_set_up(c.where, dir.path(), c.what))
            continue;
        c.set_up(dir.path());
        test::RunOptions options;
        // The marks are filled in first, and the separators are turned after that, since the path
        // put in may need it too.
        for (const std::string& argument : c.arguments)
            options.arguments.push_back(test::native_path(placed(argument, dir.path())));
        const auto run = run_program(minute_program, dir.path(), "", options);
        EXPECT_EQ(run.status, c.status) << c.what;
        EXPECT_EQ(run.out, native(test::native_path(placed(c.out, dir.path())))) << c.what;
        EXPECT_EQ(run.err, native(test::native_path(placed(c.err, dir.path())))) << c.what;
        for (const auto& [name, contents] : c.results) {
            const std::string file = dir / placed(name, dir.path());
            const bool exists = std::filesystem::exists(file);
            EXPECT_EQ(exists, contents.has_value()) << c.what << ": " << name;
            // Compares with the folder mark first; reading the entry as a file would be wrong
            // where a folder is expected.
            if (exists && contents == a_folder) {
                EXPECT_TRUE(std::filesystem::is_directory(file)) << c.what << ": " << name;
            } else if (exists && contents) {
                EXPECT_EQ(read_file(file), *contents) << c.what << ": " << name;
            }
        }
    }
}

// Days run side by side: a failed day's folder goes only once no other
// day holds it, even where that day's new result has no name there yet.
TEST(OutputFolders, AFolderThatAnotherDayHoldsGoesOnlyOnceTheLastDayHasFailed)
{
    const TempDir dir;
    // Takes "out" as the folder that the paths given to make and release are counted from. make
    // returns an empty text when the folders are there, and otherwise the reason.
    OutputFolders folders(dir / "out");
    std::filesystem::create_directories(dir / "out/kept");
    // Makes "a" and "b" within "kept", which was there before. The next call holds "a" for a
    // second day, so "a" now has two holders and "b" one.
    ASSERT_EQ(folders.make(test::native_path("kept/a/b")), "");
    ASSERT_EQ(folders.make(test::native_path("kept/a")), "");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "out/kept/a/b"));
    // The second argument says that the day failed. "b" loses its last holder and goes; "a" stays
    // for the other day, although it is now empty.
    folders.release(test::native_path("kept/a/b"), true);
    EXPECT_FALSE(std::filesystem::exists(dir / "out/kept/a/b"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "out/kept/a"));
    // Made again for a day that comes after.
    ASSERT_EQ(folders.make(test::native_path("kept/a/b")), "");
    // The second day fails as well, but "a" is also held through the newly made "a/b", so both
    // folders must remain until that one is released on the next call.
    folders.release(test::native_path("kept/a"), true);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "out/kept/a/b"));
    folders.release(test::native_path("kept/a/b"), true);
    // What was there before the run stays.
    EXPECT_FALSE(std::filesystem::exists(dir / "out/kept/a"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "out/kept"));
    // A day that succeeded keeps its folders, and so do those of a failed
    // day that are not empty.
    ASSERT_EQ(folders.make(test::native_path("kept/c/d")), "");
    // Released with false, for a day that succeeded: "c/d" stays although it holds no file in this
    // test.
    folders.release(test::native_path("kept/c/d"), false);
    ASSERT_EQ(folders.make(test::native_path("kept/c/e")), "");
    // A file put there before the failed day lets go. The folder is not empty then, so it must
    // stay with what is in it.
    write_file(dir / "out/kept/c/e/M010208.dat", "");
    folders.release(test::native_path("kept/c/e"), true);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "out/kept/c/d"));
    EXPECT_TRUE(std::filesystem::exists(dir / "out/kept/c/e/M010208.dat"));
    // The path leads through a file, so the folder cannot be made. The error names the part that
    // is in the way and not the whole path asked for.
    EXPECT_EQ(folders.make(test::native_path("kept/c/e/M010208.dat/f")),
              test::native_path(dir / "out/kept/c/e/M010208.dat") + ": cannot create: Not a directory");
}

// A tree deeper than the descriptors a process may hold: the walk holds a
// bounded number and opens the folders above again as it comes back up.
TEST(ArchiveForm, ATreeDeeperThanTheDescriptorsAProcessMayHoldIsWalkedWhole)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows walks a tree by its paths";
#else
    const TempDir dir;
    std::string deep = "d";
    // Makes 150 folders, one below the other, with the names 0 to 9 in turn; the path stays short,
    // so it is the depth that is tested and not the length.
    for (int i = 0; i < 150; ++i)
        deep += "/" + std::to_string(i % 10);
    std::filesystem::create_directories(dir / deep);
    write_file(dir / (deep + "/010208.txt"), test::sample_day(10));
    // Days on the way back up, where the folders above must be opened
    // again, each below the one before.
    std::filesystem::create_directories(dir / "d/0/1/2/zz");
    write_file(dir / "d/0/1/2/zz/020208.txt", test::sample_day(10));
    std::filesystem::create_directories(dir / "d/0/zz");
    write_file(dir / "d/0/zz/030208.txt", test::sample_day(10));
    test::RunOptions options;
    options.arguments = {"-v", "-j1", "-r", "-o", "out", "d"};
    std::filesystem::create_directory(dir / "out");
    // Far fewer than the 150 levels, so a walk that kept a descriptor open for each folder on the
    // way down would run out.
    options.open_files_limit = 40;
    const auto run = run_program(minute_program, dir.path(), "", options);
    EXPECT_EQ(run.status, 0) << run.err;
    // The order shows the way taken: the deepest day first, then the one in d/0/1/2, then the one
    // in d/0, two levels further up.
    EXPECT_EQ(run.out, "varnel60: " + deep
                           + "/010208.txt: written\nvarnel60: d/0/1/2/zz/020208.txt: written\n"
                             "varnel60: d/0/zz/030208.txt: written\nvarnel60: 3 days: 3 written\n");
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(std::filesystem::exists(dir / ("out/" + deep + "/M010208.dat")));
    EXPECT_TRUE(std::filesystem::exists(dir / "out/d/0/zz/M030208.dat"));
#endif
}

#ifdef _WIN32
// Paths too long for Windows' calls take the form without a length limit.
TEST(WindowsPaths, ALongPathTakesTheFormWithoutALengthLimit)
{
    // Thirty parts of 17 characters with their separators, 510 in all, well over the 260 that
    // Windows' calls take without the long form.
    std::string long_part;
    for (int i = 0; i < 30; ++i)
        long_part += "\\folder_number_" + std::to_string(i + 10);
    const auto full = [](const std::wstring& path) {
        // Room for the longest path that Windows knows. The call returns the number of characters
        // without the final zero, and the text is cut to that.
        std::wstring out(32768, L'\0');
        out.resize(::GetFullPathNameW(path.c_str(), static_cast<DWORD>(out.size()), out.data(), nullptr));
        return out;
    };
    // A short path is passed on as it is, still relative and without the prefix.
    EXPECT_EQ(platform::wide("a\\b.txt"), L"a\\b.txt");
    // The long form does not work with relative paths, so "d\..." must first be made absolute from
    // the current folder, which `full` does for the expected value.
    EXPECT_EQ(platform::wide("d" + long_part), L"\\\\?\\" + full(platform::utf16("d" + long_part)));
    // One kind of separator in the long form, which takes no "/".
    EXPECT_EQ(platform::wide("C:/x" + long_part), platform::utf16("\\\\?\\C:\\x" + long_part));
    // A network path has a form of its own: its two leading backslashes are replaced by the prefix
    // with "UNC\" behind it.
    EXPECT_EQ(platform::wide("\\\\server\\share" + long_part),
              platform::utf16("\\\\?\\UNC\\server\\share" + long_part));
    // A path that has the prefix already must not be given a second one.
    EXPECT_EQ(platform::wide("\\\\?\\C:\\x" + long_part), platform::utf16("\\\\?\\C:\\x" + long_part));
}
#endif

} // namespace
} // namespace varnel
