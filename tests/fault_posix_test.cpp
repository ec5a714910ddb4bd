// Failures from outside that need a POSIX system: a console that is
// always full, a full disk, a kill at each point of a run, signals, and
// another user.  After each, nothing may be lost or left half written.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "archive/archive_options.hpp"
#include "archive/archive_run.hpp"
#include "dialog/day_run.hpp"
#include "platform/posix/descriptor_posix.hpp"
#include "platform/posix/platform_posix.hpp"
#include "program_choices.hpp"
#include "record/file_names.hpp"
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

TEST(Faults, AConsoleThatCannotBeWrittenFailsTheRunAndKeepsTheResult)
{
    for (const std::string& program : {minute_program, hour_program}) {
        const TempDir dir;
        write_file(dir / "010208.txt", test::sample_day(100));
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
}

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

TEST(Faults, AFullDiskFailsTheWriteAndKeepsTheEarlierResult)
{
    const TempDir dir;
    FullDevice device(dir / "disk");
    if (!device.mounted())
        GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
    const std::string disk = dir / "disk";
    write_file(disk + "/010208.txt", test::sample_day(20000)); // a minute result of some 130 KB
    write_file(disk + "/M010208.dat", "earlier\n");
    device.fill_but(16 * 1024);
    const auto run = run_program(minute_program, disk, "8 2 1\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("M010208.dat: cannot write: No space left on device\n"), std::string::npos) << run.out;
    EXPECT_EQ(read_file(disk + "/M010208.dat"), "earlier\n");
    EXPECT_EQ(test::TempDir::entries_of(disk), (Names{"010208.txt", "M010208.dat", "filler"}));
}

// A day file that the test feeds through a FIFO, so that a run is surely
// in the middle of reading it for as long as the test holds it there.
class SlowDay {
public:
    // A run that ends early makes a feed fail instead of ending the test.
    explicit SlowDay(const std::string& path) : path_(path), saved_(std::signal(SIGPIPE, SIG_IGN))
    {
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    }
    ~SlowDay()
    {
        finish();
        std::signal(SIGPIPE, saved_);
    }
    SlowDay(const SlowDay&) = delete;
    SlowDay& operator=(const SlowDay&) = delete;

    // Waits for the run to open the day file.
    void wait_for_open()
    {
        if (fd_ >= 0)
            return;
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd_, 0);
        // The smallest pipe (a page), so that a feed returns only once the
        // run has read all of it but that much.
        ::fcntl(fd_, F_SETPIPE_SZ, 1);
        holds_ = ::fcntl(fd_, F_GETPIPE_SZ);
        ASSERT_GT(holds_, 0);
    }
    // Waits for the run to open the day file, then gives it `text`.
    void feed(std::string_view text)
    {
        wait_for_open();
        ASSERT_EQ(::write(fd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // How much of what was fed the run may not have read yet.
    std::size_t holds() const { return static_cast<std::size_t>(holds_); }
    // Ends the day file.
    void finish()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    std::string path_;
    void (*saved_)(int);
    int fd_ = -1;
    int holds_ = 0;
};

TEST(Faults, AnInterruptedRunEndsByItsSignalAndKeepsTheEarlierResult)
{
    const TempDir dir;
    write_file(dir / "in", "8 2 1\n");
    const std::string day = test::sample_day(2000);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        write_file(dir / "M010208.dat", "earlier\n");
        SlowDay slow(dir / "010208.txt");
        const int pid = test::start_program(minute_program, dir.path(), dir / "in");
        slow.feed(day.substr(0, day.size() / 2));
        ::kill(pid, signal_number);
        const test::ProcessEnd end = test::wait_for_end(pid);
        EXPECT_EQ(end.signal, signal_number) << strsignal(signal_number) << ", exit status " << end.status;
        slow.finish();
        EXPECT_EQ(read_file(dir / "M010208.dat"), "earlier\n") << strsignal(signal_number);
        EXPECT_EQ(dir.entries(), (Names{"010208.txt", "M010208.dat", "in"})) << strsignal(signal_number);
        ::unlink((dir / "010208.txt").c_str());
    }
}

TEST(Faults, ASignalIgnoredFromTheStartStaysIgnored)
{
    // As under nohup: the hang-up that comes mid-run does not end it.
    const TempDir dir;
    write_file(dir / "in", "8 2 1\n");
    const std::string day = test::sample_day(2000);
    write_file(dir / "010208.txt", day);
    ASSERT_EQ(test::wait_program(test::start_program(minute_program, dir.path(), dir / "in")), 0);
    const std::string complete = read_file(dir / "M010208.dat");
    ASSERT_EQ(::unlink((dir / "010208.txt").c_str()), 0);

    write_file(dir / "M010208.dat", "earlier\n");
    SlowDay slow(dir / "010208.txt");
    const int pid = test::start_program_ignoring(minute_program, dir.path(), dir / "in", {SIGHUP});
    slow.feed(day.substr(0, day.size() / 2));
    ::kill(pid, SIGHUP);
    slow.feed(day.substr(day.size() / 2));
    slow.finish();
    const test::ProcessEnd end = test::wait_for_end(pid);
    EXPECT_EQ(end.signal, 0);
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(read_file(dir / "M010208.dat"), complete);
}

// Where a stalled write says that it has begun.
int stalled_notice = -1;

// Calls that refuse unnamed files, as some file systems do, and whose
// writes never return, so that a signal finds the run with a named new file.
const platform::SystemCalls& stalled_named()
{
    static const platform::SystemCalls calls = [] {
        platform::SystemCalls stalled = test::calls_without_unnamed_files();
        stalled.write = [](int, const void*, std::size_t) -> long {
            const char named = 'n';
            if (::write(stalled_notice, &named, 1) != 1)
                ::_exit(127);
            for (;;)
                ::pause();
        };
        return stalled;
    }();
    return calls;
}

// Runs `run` in a child process, with the programs' handling of signals,
// until `stalls` of its writes have stalled, or it ends; returns the
// child's id.  `all_stalled`, where given, tells which.
pid_t start_until_stalled(const std::function<int()>& run, int stalls, bool* all_stalled = nullptr)
{
    int notice[2];
    if (::pipe2(notice, O_CLOEXEC) != 0)
        return -1;
    stalled_notice = notice[1];
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        test::default_signals();
        platform::set_up_process();
        ::_exit(run());
    }
    ::close(notice[1]);
    int seen = 0;
    for (; seen < stalls && pid > 0; ++seen) {
        char stalled = 0;
        if (::read(notice[0], &stalled, 1) != 1)
            break;
    }
    ::close(notice[0]);
    if (all_stalled != nullptr)
        *all_stalled = pid > 0 && seen == stalls;
    return pid;
}

// The dialog's run of the minute program for 1 February 2008 in `dir`,
// in this process, with the result file's `calls`.
int minute_run_in(const std::string& dir, const platform::SystemCalls& calls)
{
    std::FILE* in = std::tmpfile();
    std::FILE* out = std::fopen("/dev/null", "w");
    if (in == nullptr || out == nullptr || std::fputs("8 2 1\n", in) < 0 || ::chdir(dir.c_str()) != 0)
        return 127;
    std::rewind(in);
    return run_day(minute_program_choices, {in, out, out}, calls);
}

TEST(Faults, AnInterruptedRunRemovesItsNamedNewFile)
{
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        const TempDir dir;
        write_file(dir / "010208.txt", test::sample_day(100));
        write_file(dir / "M010208.dat", "earlier\n");
        // Once the run writes, its named new file stands beside the result.
        const pid_t pid = start_until_stalled([&] { return minute_run_in(dir.path(), stalled_named()); }, 1);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(dir.entries().size(), 3u) << strsignal(signal_number);
        ::kill(pid, signal_number);
        EXPECT_EQ(test::wait_for_end(pid).signal, signal_number) << strsignal(signal_number);
        EXPECT_EQ(read_file(dir / "M010208.dat"), "earlier\n");
        EXPECT_EQ(dir.entries(), (Names{"010208.txt", "M010208.dat"})) << strsignal(signal_number);
    }
}

// The calls of the result file, counted from 1; a run through them stalls
// after the `stall_after`-th (before the first for 0, never for -1) and
// says so where a stalled write would.
int calls_made = 0;
int stall_after = -1;

[[noreturn]] void stall()
{
    const char stalled = 's';
    if (::write(stalled_notice, &stalled, 1) != 1)
        ::_exit(127);
    for (;;)
        ::pause();
}

template <auto call, typename Call> struct Counted;

template <auto call, typename Result, typename... Arguments> struct Counted<call, Result (*)(Arguments...)> {
    static Result made(Arguments... arguments)
    {
        if (calls_made == 0 && stall_after == 0)
            stall();
        const Result result = (test::folder_calls().*call)(arguments...);
        if (++calls_made == stall_after)
            stall();
        return result;
    }
};

const platform::SystemCalls& counted_calls()
{
    using Calls = platform::SystemCalls;
    static const Calls calls{
        .open = Counted<&Calls::open, decltype(Calls::open)>::made,
        .write = Counted<&Calls::write, decltype(Calls::write)>::made,
        .fchown = Counted<&Calls::fchown, decltype(Calls::fchown)>::made,
        .fchmod = Counted<&Calls::fchmod, decltype(Calls::fchmod)>::made,
        .fsetxattr = Counted<&Calls::fsetxattr, decltype(Calls::fsetxattr)>::made,
        .fsync = Counted<&Calls::fsync, decltype(Calls::fsync)>::made,
        .link = Counted<&Calls::link, decltype(Calls::link)>::made,
        .rename = Counted<&Calls::rename, decltype(Calls::rename)>::made,
        .unlink = Counted<&Calls::unlink, decltype(Calls::unlink)>::made,
        .fstatat = Counted<&Calls::fstatat, decltype(Calls::fstatat)>::made,
        .lock = Counted<&Calls::lock, decltype(Calls::lock)>::made,
        .random = Counted<&Calls::random, decltype(Calls::random)>::made,
        .fremovexattr = Counted<&Calls::fremovexattr, decltype(Calls::fremovexattr)>::made,
        .folder_flags = Counted<&Calls::folder_flags, decltype(Calls::folder_flags)>::made,
    };
    return calls;
}

// Reads what a run shows on `console` until `text` has come; false when
// the run ended first.
bool shown(int console, std::string_view text)
{
    std::string seen;
    while (seen.find(text) == std::string::npos) {
        char c = 0;
        if (::read(console, &c, 1) != 1)
            return false;
        seen += c;
    }
    return true;
}

// Ends a run at once where the test stops before it has.
struct EndedAtLast {
    pid_t pid = -1;
    ~EndedAtLast()
    {
        if (pid > 0) {
            test::stop_program(pid);
            test::wait_for_end(pid);
        }
    }
};

// What the killed runs of a day left at the result name, and beside it.
struct KilledRuns {
    int earlier = 0;
    int complete = 0;
    int copies = 0; // a complete copy of the new result
};

// Checks what a run of `day` killed at `point` left in `dir`: the earlier
// result or the whole new one at the name, and where the new file has no
// name until it is complete, nothing else but possibly that complete copy
// beside it.  Then the next run must succeed and remove what the killed
// one left.  Returns what stood at the name.
std::string check_killed(const TempDir& dir, const std::string& day, const std::string& complete, bool unnamed,
                         const std::string& point, KilledRuns& seen)
{
    const std::string after = read_file(dir / "M010208.dat");
    EXPECT_TRUE(after == "earlier\n" || after == complete) << point;
    ++(after == complete ? seen.complete : seen.earlier);
    const Names entries = dir.entries();
    if (unnamed && entries.size() == 3) {
        EXPECT_TRUE(is_new_file_name(entries[0], "M010208.dat")) << point << ": " << entries[0];
        EXPECT_EQ(read_file(dir / entries[0]), complete) << point << ": " << entries[0];
        ++seen.copies;
    } else if (unnamed) {
        EXPECT_EQ(entries, (Names{"010208.txt", "M010208.dat"})) << point;
    }
    // The day file may be the FIFO the killed run read.
    EXPECT_EQ(::unlink((dir / "010208.txt").c_str()), 0);
    write_file(dir / "010208.txt", day);
    const auto next = run_program(minute_program, dir.path(), "8 2 1\n");
    EXPECT_EQ(next.status, 0) << point << ", the next run: " << next.out;
    EXPECT_EQ(read_file(dir / "M010208.dat"), complete) << point << ", the next run";
    // Where the folder keeps no locks, nothing tells a killed run's file
    // from a live one's until nobody has changed it for an hour.
    Names left = dir.entries();
    if (test::plain_folder())
        std::erase_if(left, [](const std::string& name) { return is_new_file_name(name, "M010208.dat"); });
    EXPECT_EQ(left, (Names{"010208.txt", "M010208.dat"})) << point << ", the next run";
    return after;
}

TEST(Faults, AKilledRunLeavesTheEarlierResultOrTheWholeNewOne)
{
    const std::string day = test::sample_day(40000); // a result of several blocks
    std::string complete;
    bool unnamed = false;
    {
        const TempDir dir;
        write_file(dir / "010208.txt", day);
        ASSERT_EQ(run_program(minute_program, dir.path(), "8 2 1\n").status, 0);
        complete = read_file(dir / "M010208.dat");
        // Where the new file has no name until it is complete, a killed
        // run leaves nothing else behind.
        unnamed = test::unnamed_files_work(dir.path());
    }
    KilledRuns seen;

    // The program itself, held on its input: the date and the day file
    // come through FIFOs that the test feeds as far as each point.
    enum class Held { prompt, day_unopened, day_opened, day_read };
    struct Point {
        std::string what;
        Held held;
        std::size_t given = 0; // of the day, for day_read
    };
    std::vector<Point> points = {
        {"at the prompt for the date", Held::prompt},
        {"with the date, opening the day file", Held::day_unopened},
        {"with the day file open, none of it given", Held::day_opened},
    };
    for (std::size_t eighths = 1; eighths < 8; ++eighths)
        points.push_back({std::to_string(eighths) + "/8 of the day given", Held::day_read, day.size() * eighths / 8});
    points.push_back({"all but the last byte of the day given", Held::day_read, day.size() - 1});
    points.push_back({"the whole day given, but not its end", Held::day_read, day.size()});
    for (const Point& point : points) {
        const TempDir dir;
        const TempDir io;
        write_file(dir / "M010208.dat", "earlier\n");
        SlowDay slow(dir / "010208.txt");
        ASSERT_EQ(::mkfifo((io / "date").c_str(), 0600), 0);
        ASSERT_EQ(::mkfifo((io / "console").c_str(), 0600), 0);
        // The test holds both ends of the date's FIFO, so that the run's
        // open does not wait, and reads the console from its start.
        const platform::Descriptor date(::open((io / "date").c_str(), O_RDWR | O_CLOEXEC));
        const platform::Descriptor console(::open((io / "console").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        ASSERT_GE(date.get(), 0);
        ASSERT_GE(console.get(), 0);
        ASSERT_EQ(::fcntl(console.get(), F_SETFL, 0), 0);
        test::RunOptions options;
        options.stdout_path = io / "console";
        EndedAtLast run{test::start_program(minute_program, dir.path(), io / "date", options)};
        // Each point is reached for sure before the kill: the run has
        // asked for the date, or shown its last line before the day file,
        // or opened the day file, or read all that was given but a page.
        ASSERT_TRUE(shown(console.get(), " ENTER YEAR MONTH DAY")) << point.what;
        if (point.held != Held::prompt) {
            ASSERT_EQ(::write(date.get(), "8 2 1\n", 6), 6);
            ASSERT_TRUE(shown(console.get(), "write atM010208.dat\n")) << point.what;
        }
        if (point.held == Held::day_opened)
            slow.wait_for_open();
        if (point.held == Held::day_read) {
            slow.feed(std::string_view(day).substr(0, point.given));
            // It has read some of the day, so it has made its new file.
            ASSERT_GT(point.given, slow.holds()) << point.what;
        }
        test::stop_program(run.pid);
        EXPECT_EQ(test::wait_for_end(std::exchange(run.pid, -1)).signal, SIGKILL) << point.what;
        slow.finish();
        // Where the new file is named from the start, it stands beside the
        // result once the day is being read.
        if (point.held == Held::day_read && !unnamed) {
            EXPECT_EQ(dir.entries().size(), 3u) << point.what;
        }
        // No run puts its result in place before its day file ends.
        EXPECT_EQ(check_killed(dir, day, complete, unnamed, point.what, seen), "earlier\n") << point.what;
    }

    // From the day file's end on only a stalled call can hold a run: the
    // dialog's run in a child process, through the result file's calls,
    // stalled after each call in turn until one run ends first.
    int calls = -1;
    bool in_place = false;
    for (int after = 0; calls < 0; ++after) {
        ASSERT_LT(after, 1000) << "a run whose calls never end";
        const TempDir dir;
        write_file(dir / "010208.txt", day);
        write_file(dir / "M010208.dat", "earlier\n");
        calls_made = 0;
        stall_after = after;
        bool stalled = false;
        EndedAtLast run{start_until_stalled([&] { return minute_run_in(dir.path(), counted_calls()); }, 1, &stalled)};
        ASSERT_GT(run.pid, 0);
        if (!stalled) {
            // It made fewer calls than that.
            EXPECT_EQ(test::wait_for_end(std::exchange(run.pid, -1)).status, 0);
            EXPECT_EQ(read_file(dir / "M010208.dat"), complete);
            calls = after - 1;
            continue;
        }
        const std::string point = "after call " + std::to_string(after) + " of the result file";
        test::stop_program(run.pid);
        EXPECT_EQ(test::wait_for_end(std::exchange(run.pid, -1)).signal, SIGKILL) << point;
        // Once the new result is in place, it stays.
        const bool now_in_place = check_killed(dir, day, complete, unnamed, point, seen) == complete;
        EXPECT_TRUE(now_in_place || !in_place) << point;
        in_place = now_in_place;
    }
    EXPECT_GT(calls, 5);
    EXPECT_TRUE(in_place) << "killed after its last call, a run leaves its new result";
    // The instant between naming the complete new file and putting it in
    // place, held.
    if (unnamed) {
        EXPECT_GT(seen.copies, 0);
    }
    std::printf("killed runs: %zu held on their input, %d stalled before the first of the result file's %d calls "
                "or after one; %d left the earlier result, %d the new one, %d a complete copy beside it\n",
                points.size(), calls + 1, calls, seen.earlier, seen.complete, seen.copies);
}

TEST(Faults, AsAnOrdinaryUserAReadOnlyDayFileReadsAndAReadOnlyFolderFailsCleanly)
{
    // Root runs the program as the user nobody; an ordinary user is one.
    const bool root = ::geteuid() == 0;
    // The build may lie in a folder that only its owner can enter.
    const test::ReachableCopy program(minute_program);
    test::RunOptions options;
    options.as_nobody = root;
    options.arguments = {"--version"};
    const std::string path = root ? program.path() : minute_program;
    if (path.empty() || run_program(path, "/", "", options).status != 0)
        GTEST_SKIP() << "no folder here lets the user nobody run a copy of the program";
    options.arguments.clear();
    for (const bool writable_folder : {true, false}) {
        const TempDir dir;
        write_file(dir / "010208.txt", test::sample_day(500));
        write_file(dir / "M010208.dat", "earlier\n");
        ASSERT_EQ(::chmod((dir / "010208.txt").c_str(), 0444), 0);
        ASSERT_EQ(::chmod((dir / "M010208.dat").c_str(), 0666), 0);
        ASSERT_EQ(::chmod(dir.path().c_str(), writable_folder ? 0777 : 0555), 0);
        const auto run = run_program(path, dir.path(), "8 2 1\n", options);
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
}

TEST(Faults, RunsOfOneDayInTwoProcessNamespacesWithoutProcLeaveEachOthersFilesAlone)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make process namespaces";
    const TempDir dir;
    const std::string name = dir / "M010208.dat";
    write_file(name, "earlier\n");
    int go[2];
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    std::fflush(nullptr);
    pid_t runners[2] = {-1, -1};
    for (int k = 0; k < 2; ++k) {
        runners[k] = ::fork();
        ASSERT_GE(runners[k], 0);
        if (runners[k] != 0)
            continue;
        // Each run is process 1 of a namespace of its own, where /proc
        // shows nothing, so that the new file is named from the start and
        // process ids say nothing about another namespace's runs.
        if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0
            || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(200);
        const pid_t inner = ::fork();
        if (inner == 0) {
            // The name is the dialog's, in the working folder.
            if (::mount("none", "/proc", "tmpfs", 0, nullptr) != 0 || ::chdir(dir.path().c_str()) != 0)
                ::_exit(200);
            ::close(go[1]);
            char start = 0;
            if (::read(go[0], &start, 1) != 0)
                ::_exit(201);
            const std::string contents(64 * 1024, static_cast<char>('a' + k));
            int failed = 0;
            for (int i = 0; i < 40; ++i) {
                ResultFile file(test::calls_without_unnamed_files());
                if (!(file.create("M010208.dat") && file.write(contents.data(), contents.size()) && file.commit()))
                    ++failed;
            }
            ::_exit(failed);
        }
        ::close(go[1]);
        ::_exit(inner < 0 ? 200 : test::wait_for_end(inner).status);
    }
    // Both start together once the pipe closes.
    ::close(go[0]);
    ::close(go[1]);
    for (const pid_t runner : runners) {
        const int status = test::wait_for_end(runner).status;
        if (status == 200)
            GTEST_SKIP() << "cannot make process namespaces here";
        EXPECT_EQ(status, 0) << "runs that failed";
    }
    EXPECT_EQ(dir.entries(), Names{"M010208.dat"});
    const std::string result = read_file(name);
    EXPECT_TRUE(result == std::string(64 * 1024, 'a') || result == std::string(64 * 1024, 'b'));
}

// Calls that refuse unnamed files and whose writes into the new files of
// the days of 2 and 3 February never return: they say so, and wait.
const platform::SystemCalls& stalled_on_two_days()
{
    static const platform::SystemCalls calls = [] {
        platform::SystemCalls stalled = test::calls_without_unnamed_files();
        stalled.write = [](int fd, const void* data, std::size_t size) -> long {
            char path[512] = {};
            const std::string self = "/proc/self/fd/" + std::to_string(fd);
            const ssize_t n = ::readlink(self.c_str(), path, sizeof path - 1);
            const std::string_view name(path, n > 0 ? static_cast<std::size_t>(n) : 0);
            if (name.find(".M020208.dat.") != std::string_view::npos
                || name.find(".M030208.dat.") != std::string_view::npos) {
                const char named = 'n';
                if (::write(stalled_notice, &named, 1) != 1)
                    ::_exit(127);
                for (;;)
                    ::pause();
            }
            return test::folder_calls().write(fd, data, size);
        };
        return stalled;
    }();
    return calls;
}

TEST(Faults, AnInterruptedArchiveRunRemovesTheUnfinishedFilesOfEveryRunningDay)
{
    if (::access("/proc/self/fd", F_OK) != 0)
        GTEST_SKIP() << "needs /proc to tell the stalled days' files";
    for (const int signal_number : {SIGINT, SIGTERM}) {
        const TempDir dir;
        for (const char* day : {"010208", "020208", "030208"}) {
            write_file(dir / (std::string(day) + ".txt"), test::sample_day(500));
            write_file(dir / ("M" + std::string(day) + ".dat"), "earlier\n");
        }
        // Both stalled days have named their new files.  Two days run at
        // once, so the first is done before the second worker takes the
        // third.
        const pid_t pid = start_until_stalled(
            [&] {
                std::FILE* out = std::fopen("/dev/null", "w");
                if (out == nullptr)
                    return 127;
                ArchiveOptions options;
                options.jobs = 2;
                options.paths = {dir.path()};
                return run_archive(minute_program_choices, options, {out, out}, stalled_on_two_days());
            },
            2);
        ASSERT_GT(pid, 0);
        ::kill(pid, signal_number);
        EXPECT_EQ(test::wait_for_end(pid).signal, signal_number) << strsignal(signal_number);
        // The finished day keeps its new result; the others their earlier
        // ones, and nothing unfinished is left.
        EXPECT_NE(read_file(dir / "M010208.dat"), "earlier\n");
        EXPECT_EQ(read_file(dir / "M020208.dat"), "earlier\n");
        EXPECT_EQ(read_file(dir / "M030208.dat"), "earlier\n");
        EXPECT_EQ(dir.entries(),
                  (Names{"010208.txt", "020208.txt", "030208.txt", "M010208.dat", "M020208.dat", "M030208.dat"}))
            << strsignal(signal_number);
    }
}

TEST(Faults, AnInterruptedArchiveRunLogsTheDaysItStoppedAsNotDone)
{
    if (::access("/proc/self/fd", F_OK) != 0)
        GTEST_SKIP() << "needs /proc to tell the stalled days' files";
    for (const int signal_number : {SIGINT, SIGTERM}) {
        const TempDir dir;
        const TempDir logs;
        for (const char* day : {"010208", "020208", "030208"})
            write_file(dir / (std::string(day) + ".txt"), test::sample_day(500));
        // The first day is done; the other two stall with their new files
        // named, as above.
        const pid_t pid = start_until_stalled(
            [&] {
                std::FILE* out = std::fopen("/dev/null", "w");
                if (out == nullptr)
                    return 127;
                ArchiveOptions options;
                options.jobs = 2;
                options.paths = {dir.path()};
                options.log = logs / "run.log";
                return run_archive(minute_program_choices, options, {out, out}, stalled_on_two_days());
            },
            2);
        ASSERT_GT(pid, 0);
        ::kill(pid, signal_number);
        EXPECT_EQ(test::wait_for_end(pid).signal, signal_number) << strsignal(signal_number);
        // Each line without its seconds, which no run can foretell.
        std::string log;
        const std::string text = read_file(logs / "run.log");
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = text.find('\n', at);
            const std::string line = text.substr(at, end - at);
            log += line.substr(0, line.rfind('\t')) + "\n";
            at = end == std::string::npos ? text.size() : end + 1;
        }
        const std::string why = std::string("\tnot done\tinterrupted by ")
                                + (signal_number == SIGINT ? "SIGINT" : "SIGTERM");
        EXPECT_EQ(log, "day\tresult\toutcome\tmessage\tbytes\n" + dir / "010208.txt\t"
                           + dir / "M010208.dat\twritten\t\t" + std::to_string(test::sample_day(500).size()) + "\n"
                           + dir / "020208.txt\t" + dir / "M020208.dat" + why + "\t0\n" + dir / "030208.txt\t"
                           + dir / "M030208.dat" + why + "\t0\n")
            << strsignal(signal_number);
        EXPECT_EQ(dir.entries(), (Names{"010208.txt", "020208.txt", "030208.txt", "M010208.dat"}))
            << strsignal(signal_number);
    }
}

} // namespace
} // namespace varnel
