// Failures from outside: a full console, a full disk, a killed process,
// missing permissions, and every system call of the result file failing in
// turn.  After each, nothing may be lost or left half written.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform_posix.hpp"
#endif

#include "day_run.hpp"
#include "test_support.hpp"

namespace varnel {
namespace {

using test::read_file;
using test::run_program;
using test::TempDir;
using test::write_file;
using Names = std::vector<std::string>;

using test::hour_program;
using test::minute_program;

std::string day_of(int records)
{
    std::string day;
    char line[96];
    for (int i = 0; i < records; ++i) {
        const auto t = static_cast<int>(static_cast<long long>(i) * 86400 / records);
        std::snprintf(line, sizeof line, "%02d:%02d:%02d %d.%03d -%d.5 3 4 5 6 7 %d\r\n", t / 3600, t / 60 % 60, t % 60,
                      i % 1000, i % 997, i % 13, i);
        day += line;
    }
    return day;
}

TEST(Faults, AConsoleThatCannotBeWrittenFailsTheRunAndKeepsTheResult)
{
#ifdef _WIN32
    GTEST_SKIP() << "needs a device that is always full, as /dev/full is";
#else
    for (const std::string& program : {minute_program, hour_program}) {
        const TempDir dir;
        write_file(dir / "010208.txt", day_of(100));
        const std::string result = program == minute_program ? "M010208.dat" : "H010208.dat";
        write_file(dir / result, "earlier\n");
        test::RunOptions options;
        options.stdout_path = "/dev/full";
        const auto run = run_program(program, dir.path(), "8 2 1\n", options);
        EXPECT_EQ(run.status, 1) << program;
        const std::string name = test::program_name(program);
        EXPECT_EQ(run.err, name + ": cannot write to standard output: No space left on device\n");
        EXPECT_EQ(read_file(dir / result), "earlier\n");
        EXPECT_EQ(dir.entries(), (Names{"010208.txt", result}));
    }
#endif
}

#ifndef _WIN32
// A small file system of its own, filled up but for a few kilobytes.
class FullDevice {
public:
    explicit FullDevice(const std::string& path) : path_(path)
    {
        ::mkdir(path.c_str(), 0755);
        mounted_ = ::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=4m") == 0;
    }
    ~FullDevice()
    {
        if (mounted_)
            ::umount(path_.c_str());
    }
    bool mounted() const { return mounted_; }
    void fill_but(std::size_t room)
    {
        const std::string filler = path_ + "/filler";
        std::FILE* f = std::fopen(filler.c_str(), "w");
        const std::string block(1024, 'x');
        while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {}
        std::fclose(f);
        // Make room again.
        ::truncate(filler.c_str(), static_cast<off_t>(test::read_file(filler).size() - room));
    }

private:
    std::string path_;
    bool mounted_ = false;
};

#endif

TEST(Faults, AFullDiskFailsTheWriteAndKeepsTheEarlierResult)
{
#ifdef _WIN32
    GTEST_SKIP() << "needs a small file system of its own (a tmpfs)";
#else
    const TempDir dir;
    FullDevice device(dir / "disk");
    if (!device.mounted())
        GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
    const std::string disk = dir / "disk";
    write_file(disk + "/010208.txt", day_of(20000)); // a minute result of some 130 KB
    write_file(disk + "/M010208.dat", "earlier\n");
    device.fill_but(16 * 1024);
    const auto run = run_program(minute_program, disk, "8 2 1\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("M010208.dat: cannot write: No space left on device\n"), std::string::npos) << run.out;
    EXPECT_EQ(read_file(disk + "/M010208.dat"), "earlier\n");
    EXPECT_EQ(test::TempDir::entries_of(disk), (Names{"010208.txt", "M010208.dat", "filler"}));
#endif
}

TEST(Faults, AKilledRunLeavesTheEarlierResultOrTheWholeNewOne)
{
    const TempDir dir;
    write_file(dir / "010208.txt", day_of(300000));
    write_file(dir / "in", "8 2 1\n");
    ASSERT_EQ(test::run_program(minute_program, dir.path(), "8 2 1\n").status, 0);
    const std::string complete = read_file(dir / "M010208.dat");
    // Where the new file has no name until it is complete, a killed run
    // leaves nothing else behind.
    const bool unnamed = test::unnamed_files_work(dir.path());
    // How long a whole run takes here, to spread the kills over it.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(test::wait_program(test::start_program(minute_program, dir.path(), dir / "in")), 0);
    const auto whole = std::chrono::steady_clock::now() - start;

    int earlier_seen = 0;
    int complete_seen = 0;
    int named_seen = 0;
    for (int point = 0; point <= 48; ++point) {
        write_file(dir / "M010208.dat", "earlier\n");
        const int pid = test::start_program(minute_program, dir.path(), dir / "in");
        std::this_thread::sleep_for(whole * point / 54);
        test::stop_program(pid);
        test::wait_program(pid);
        const std::string after = read_file(dir / "M010208.dat");
        ASSERT_TRUE(after == "earlier\n" || after == complete) << "killed at point " << point;
        (after == complete ? complete_seen : earlier_seen)++;
        // An unnamed new file gets its name only when it is complete, just
        // before it replaces the earlier one: a kill in between leaves that
        // complete copy, which the next run removes.
        const Names entries = dir.entries();
        if (unnamed && entries.size() == 4) {
            EXPECT_EQ(read_file(dir / entries[0]), complete) << entries[0];
            ++named_seen;
        } else if (unnamed) {
            ASSERT_EQ(entries, (Names{"010208.txt", "M010208.dat", "in"})) << "killed at point " << point;
        }
    }
    // A kill right at the start always finds the earlier result; how many
    // later ones find the new one depends on the machine's speed.
    EXPECT_GT(earlier_seen, 0);
    std::printf("killed runs: %d left the earlier result, %d the new one, %d a complete copy beside it\n", earlier_seen,
                complete_seen, named_seen);
    // The next run succeeds and removes what the killed ones left behind.
    EXPECT_EQ(test::run_program(minute_program, dir.path(), "8 2 1\n").status, 0);
    EXPECT_EQ(read_file(dir / "M010208.dat"), complete);
    EXPECT_EQ(dir.entries(), (Names{"010208.txt", "M010208.dat", "in"}));
}

TEST(Faults, AnInterruptedRunEndsByItsSignalAndKeepsTheEarlierResult)
{
#ifdef _WIN32
    GTEST_SKIP() << "needs POSIX signals";
#else
    const TempDir dir;
    write_file(dir / "010208.txt", day_of(600000));
    write_file(dir / "in", "8 2 1\n");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(test::wait_program(test::start_program(minute_program, dir.path(), dir / "in")), 0);
    const auto whole = std::chrono::steady_clock::now() - start;
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        write_file(dir / "M010208.dat", "earlier\n");
        const int pid = test::start_program(minute_program, dir.path(), dir / "in");
        std::this_thread::sleep_for(whole / 4);
        ::kill(pid, signal_number);
        EXPECT_EQ(test::wait_program(pid), 128 + signal_number) << strsignal(signal_number);
        EXPECT_EQ(read_file(dir / "M010208.dat"), "earlier\n") << strsignal(signal_number);
        EXPECT_EQ(dir.entries(), (Names{"010208.txt", "M010208.dat", "in"})) << strsignal(signal_number);
    }
#endif
}

#ifndef _WIN32
// Calls that refuse unnamed files, as some file systems do, and whose
// writes never return, so that a signal finds the run with a named new file.
const platform::SystemCalls& stalled_named()
{
    static const platform::SystemCalls calls = [] {
        platform::SystemCalls stalled = test::calls_without_unnamed_files();
        stalled.write = [](int, const void*, std::size_t) -> long {
            for (;;)
                ::pause();
        };
        return stalled;
    }();
    return calls;
}
#endif

TEST(Faults, AnInterruptedRunRemovesItsNamedNewFile)
{
#ifdef _WIN32
    GTEST_SKIP() << "needs POSIX signals and fork";
#else
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        const TempDir dir;
        write_file(dir / "010208.txt", day_of(100));
        write_file(dir / "M010208.dat", "earlier\n");
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            test::default_signals();
            std::FILE* in = std::tmpfile();
            std::FILE* out = std::fopen("/dev/null", "w");
            if (in == nullptr || out == nullptr || std::fputs("8 2 1\n", in) < 0 || ::chdir(dir.path().c_str()) != 0)
                ::_exit(127);
            std::rewind(in);
            platform::set_up_process();
            ::_exit(run_day({"varnel60", IntervalKind::minute, "Good", ""}, {in, out, out}, stalled_named()));
        }
        // Wait for the named new file to appear, then interrupt the run.
        bool named = false;
        for (int i = 0; i < 10000 && !named; ++i) {
            named = dir.entries().size() == 3;
            if (!named)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(named) << strsignal(signal_number);
        ::kill(pid, signal_number);
        EXPECT_EQ(test::wait_program(pid), 128 + signal_number) << strsignal(signal_number);
        EXPECT_EQ(read_file(dir / "M010208.dat"), "earlier\n");
        EXPECT_EQ(dir.entries(), (Names{"010208.txt", "M010208.dat"})) << strsignal(signal_number);
    }
#endif
}

TEST(Faults, AConsoleOnAClosedPipeFailsTheRunAndKeepsTheResult)
{
    const TempDir dir;
    write_file(dir / "010208.txt", day_of(100));
    write_file(dir / "M010208.dat", "earlier\n");
    test::RunOptions options;
    options.stdout_closed_pipe = true;
    const auto run = run_program(minute_program, dir.path(), "8 2 1\n", options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, test::native("varnel60: cannot write to standard output: Broken pipe\n"));
    EXPECT_EQ(read_file(dir / "M010208.dat"), "earlier\n");
    EXPECT_EQ(dir.entries(), (Names{"010208.txt", "M010208.dat"}));
}

TEST(Faults, AsAnOrdinaryUserAReadOnlyDayFileReadsAndAReadOnlyFolderFailsCleanly)
{
#ifdef _WIN32
    GTEST_SKIP() << "needs POSIX users, setuid and file modes";
#else
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to become the user nobody";
    // The build may lie in a folder that only its owner can enter.
    const test::ReachableCopy program(minute_program);
    test::RunOptions options;
    options.as_nobody = true;
    options.arguments = {"--version"};
    if (program.path().empty() || run_program(program.path(), "/", "", options).status != 0)
        GTEST_SKIP() << "no folder here lets the user nobody run a copy of the program";
    options.arguments.clear();
    for (const bool writable_folder : {true, false}) {
        const TempDir dir;
        write_file(dir / "010208.txt", day_of(500));
        write_file(dir / "M010208.dat", "earlier\n");
        ASSERT_EQ(::chmod((dir / "010208.txt").c_str(), 0444), 0);
        ASSERT_EQ(::chmod((dir / "M010208.dat").c_str(), 0666), 0);
        ASSERT_EQ(::chmod(dir.path().c_str(), writable_folder ? 0777 : 0555), 0);
        const auto run = run_program(program.path(), dir.path(), "8 2 1\n", options);
        if (writable_folder) {
            EXPECT_EQ(run.status, 0) << run.out;
            EXPECT_NE(read_file(dir / "M010208.dat"), "earlier\n");
        } else {
            // A writable result file in a folder that cannot be written
            // cannot be replaced whole, so it is not touched.
            EXPECT_EQ(run.status, 1);
            EXPECT_NE(run.out.find("M010208.dat: cannot create: Permission denied\n"), std::string::npos) << run.out;
            EXPECT_EQ(read_file(dir / "M010208.dat"), "earlier\n");
        }
        EXPECT_EQ(dir.entries(), (Names{"010208.txt", "M010208.dat"}));
    }
#endif
}

// Runs the minute program's day run in `dir`, in this process, through
// the failing calls.
int run_in(const TempDir& dir, const test::FailingCalls& failing, std::string& console)
{
    const TempDir io;
    write_file(io / "in", "8 2 1\n");
    std::FILE* in = std::fopen((io / "in").c_str(), "r");
    std::FILE* out = std::fopen((io / "out").c_str(), "w+");
    const std::string here = std::filesystem::current_path().string();
    std::filesystem::current_path(dir.path());
    const int status = run_day({"varnel60", IntervalKind::minute, "Good", ""}, {in, out, stderr}, failing.calls());
    std::filesystem::current_path(here);
    std::rewind(out);
    console.clear();
    for (int c = std::fgetc(out); c != EOF; c = std::fgetc(out))
        console += static_cast<char>(c);
    std::fclose(in);
    std::fclose(out);
    return status;
}

TEST(Faults, EveryCallOfTheResultFileFailingInTurnLosesNothing)
{
    const std::string day = day_of(40000); // a result of several blocks
    std::string console;
    int total = 0;
    {
        const TempDir dir;
        write_file(dir / "010208.txt", day);
        write_file(dir / "M010208.dat", "earlier\n");
        const test::FailingCalls none(0);
        ASSERT_EQ(run_in(dir, none, console), 0) << console;
        total = none.calls_made();
    }
    ASSERT_GT(total, 5);
    std::printf("failing each of the %d calls of a run in turn\n", total);
    for (int call = 1; call <= total; ++call) {
        const TempDir dir;
        write_file(dir / "010208.txt", day);
        write_file(dir / "M010208.dat", "earlier\n");
        const test::FailingCalls failing(call, ENOSPC);
        EXPECT_EQ(run_in(dir, failing, console), 1) << "call " << call;
        EXPECT_NE(console.find("M010208.dat: cannot "), std::string::npos) << console;
        EXPECT_NE(console.find(": No space left on device\n"), std::string::npos) << console;
        EXPECT_EQ(read_file(dir / "M010208.dat"), "earlier\n") << "call " << call;
        EXPECT_EQ(dir.entries(), (Names{"010208.txt", "M010208.dat"})) << "call " << call;
    }
}

} // namespace
} // namespace varnel
