// The limits of a batch job or a container: few processes, few open
// files, a stack limit of a GiB, a console that goes away.  None may abort
// a program, and none may change what a day comes to or what it says.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "archive/archive_options.hpp"
#include "archive/archive_run.hpp"
#include "averager/day_work.hpp"
#include "dialog/day_run.hpp"
#include "platform/folder.hpp"
#include "platform/posix/platform_posix.hpp"
#include "program_choices.hpp"
#include "test_support.hpp"

namespace varnel {
namespace {

using test::read_file;
using test::run_program;
using test::TempDir;
using test::write_file;
using Names = std::vector<std::string>;

using test::minute_program;

const bool under_emulator = std::string_view(VARNEL_PROGRAM_PREFIX) != "";

// A sanitizer's runtime opens files of its own (a pipe to test memory)
// and reserves far more address space than a limit here could allow.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool under_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool under_sanitizer = true;
#else
constexpr bool under_sanitizer = false;
#endif
#else
constexpr bool under_sanitizer = false;
#endif

// The days of the folder 2008 that the archive tests run over.
const Names days = {"010208", "020208", "030208", "040208", "050208", "060208"};

// A folder 2008 in `dir` with those days, each beside an earlier result.
void make_days(const TempDir& dir)
{
    std::filesystem::create_directory(dir / "2008");
    for (std::size_t i = 0; i < days.size(); ++i) {
        write_file(dir / ("2008/" + days[i] + ".txt"), test::sample_day(300 + 50 * static_cast<int>(i)));
        write_file(dir / ("2008/M" + days[i] + ".dat"), "earlier\n");
    }
}

// Each day's result as a run without limits writes it.
const std::map<std::string, std::string>& reference_results()
{
    static const std::map<std::string, std::string> results = [] {
        const TempDir dir;
        make_days(dir);
        test::RunOptions options;
        options.arguments = {"-j1", "2008"};
        if (run_program(minute_program, dir.path(), "", options).status != 0)
            throw std::runtime_error("the run without limits failed");
        std::map<std::string, std::string> read;
        for (const std::string& day : days)
            read[day] = read_file(dir / ("2008/M" + day + ".dat"));
        return read;
    }();
    return results;
}

// Compares a result file with what it should hold, without a page of
// numbers where it does not.
void expect_result(const std::string& path, const std::string& wanted, const std::string& what = "")
{
    const std::string result = read_file(path);
    EXPECT_TRUE(result == wanted) << what << (what.empty() ? "" : ": ") << path << " begins '" << result.substr(0, 40)
                                  << "'";
}

// The names in 2008 when nothing but the results was changed.
Names untouched_entries()
{
    Names names;
    for (const std::string& day : days) {
        names.push_back(day + ".txt");
        names.push_back("M" + day + ".dat");
    }
    std::sort(names.begin(), names.end());
    return names;
}

// "varnel60: 2008/010208.txt: written" and the like, for every day.
std::string each_day(const std::string& what)
{
    std::string lines;
    for (const std::string& day : days)
        lines += "varnel60: 2008/" + day + ".txt: " + what + "\n";
    return lines;
}

// The same, with the day's result file named in the message.
std::string each_result(const std::string& before, const std::string& after)
{
    std::string lines;
    for (const std::string& day : days)
        lines += "varnel60: 2008/" + day + ".txt: " + before + day + after + "\n";
    return lines;
}

TEST(Limits, FewOpenFilesLimitTheJobsAndARunThatRunsOutSaysWhy)
{
    // The program starts with its three streams open, so a limit of 3 + 4k
    // leaves room for k days at once (3 + 2k for checks).
    struct Case {
        const char* what;
        long open_files;
        bool every_file; // a day uses every file the limit allows, at its peak or where it fails
        Names arguments;
        bool results_there; // the results are the right ones before the run, for --check
        int status;
        std::string out;
        std::string err;
        bool replaced;
    };
    const std::string capped = ": the limit on open files leaves room for no more\n";
    const std::string written = each_day("written") + "varnel60: 6 days: 6 written\n";
    std::string same;
    for (const std::string& day : days)
        same += "varnel60: 2008/M" + day + ".dat: same\n";
    const Case cases[] = {
        {"18 open files",
         18,
         false,
         {"-v", "-j8", "2008"},
         false,
         0,
         "varnel60: 3 days at once, not 6" + capped + written,
         "",
         true},
        {"room for one day exactly",
         7,
         true,
         {"-v", "-j8", "2008"},
         false,
         0,
         "varnel60: 1 day at once, not 6" + capped + written,
         "",
         true},
        {"room for one check exactly",
         6,
         true,
         {"-cv", "-j8", "2008"},
         true,
         0,
         "varnel60: 1 day at once, not 6" + capped + same + "varnel60: 6 days: 6 same\n",
         "",
         false},
        {"one file short of a day",
         6,
         true,
         {"-j8", "2008"},
         false,
         1,
         "",
         each_result("M", ".dat: cannot replace: Too many open files") + "varnel60: 6 of 6 days failed\n",
         false},
        {"one file short of a check",
         5,
         true,
         {"-c", "-j8", "2008"},
         true,
         2,
         "",
         each_result("M", ".dat: cannot read: Too many open files") + "varnel60: 6 of 6 days could not be checked\n",
         false},
    };
    for (const Case& c : cases) {
        if (c.every_file && under_sanitizer) {
            std::printf("not run under the sanitizer, which needs files of its own: %s\n", c.what);
            continue;
        }
        // Without -v, nothing tells the number of jobs: -j 1 says the same.
        const bool verbose = c.arguments[0].find('v') != std::string::npos;
        for (const char* jobs : {"-j8", "-j1"}) {
            if (verbose && std::string_view(jobs) == "-j1")
                continue;
            const TempDir dir;
            make_days(dir);
            if (c.results_there)
                for (const std::string& day : days)
                    write_file(dir / ("2008/M" + day + ".dat"), reference_results().at(day));
            test::RunOptions options;
            options.arguments = c.arguments;
            std::replace(options.arguments.begin(), options.arguments.end(), std::string("-j8"), std::string(jobs));
            options.limits = {{RLIMIT_NOFILE, c.open_files}};
            const auto run = run_program(minute_program, dir.path(), "", options);
            EXPECT_EQ(run.status, c.status) << c.what << ' ' << jobs << '\n' << run.err;
            EXPECT_EQ(run.out, c.out) << c.what << ' ' << jobs;
            EXPECT_EQ(run.err, c.err) << c.what << ' ' << jobs;
            for (const std::string& day : days)
                expect_result(dir / ("2008/M" + day + ".dat"),
                              c.replaced || c.results_there ? reference_results().at(day) : "earlier\n",
                              std::string(c.what) + " " + jobs);
            EXPECT_EQ(TempDir::entries_of(dir / "2008"), untouched_entries()) << c.what << ' ' << jobs;
        }
    }
}

TEST(Limits, ADayFileThatCannotBeOpenedForWantOfFilesSaysWhy)
{
    // In a process that has every file it may have open already, as no
    // program can be started.  "DIR" in what is said stands for the folder.
    struct Case {
        const char* what;
        std::function<int(const std::string& dir, std::FILE* in, std::FILE* out)> run;
        std::string out;
    };
    const Case cases[] = {
        {"the dialog",
         [](const std::string& dir, std::FILE* in, std::FILE* out) {
             if (::chdir(dir.c_str()) != 0)
                 return 127;
             return run_day(minute_program_choices, {in, out, out});
         },
         " ENTER YEAR MONTH DAYGoodfile 010208.txt\n\t  get from010208.txt\nfile M010208.dat\n\t  write "
         "atM010208.dat\n010208.txt: cannot read: Too many open files\n"},
        {"the archive",
         [](const std::string& dir, std::FILE*, std::FILE* out) {
             ArchiveOptions options;
             options.jobs = 4;
             options.paths = {dir + "/010208.txt", dir + "/020208.txt"};
             return run_archive(minute_program_choices, options, {out, out});
         },
         "varnel60: DIR/010208.txt: cannot read: Too many open files\n"
         "varnel60: DIR/020208.txt: cannot read: Too many open files\n"
         "varnel60: 2 of 2 days failed\n"},
    };
    for (const Case& c : cases) {
        const TempDir dir;
        for (const char* day : {"010208", "020208"}) {
            write_file(dir / (std::string(day) + ".txt"), test::sample_day(100));
            write_file(dir / ("M" + std::string(day) + ".dat"), "earlier\n");
        }
        const TempDir io;
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::FILE* in = std::tmpfile();
            std::FILE* out = std::fopen((io / "out").c_str(), "w");
            const rlimit few{64, 64};
            if (in == nullptr || out == nullptr || std::fputs("8 2 1\n", in) < 0
                || ::setrlimit(RLIMIT_NOFILE, &few) != 0)
                ::_exit(127);
            std::rewind(in);
            while (::open("/dev/null", O_RDONLY) >= 0) {}
            ::_exit(c.run(dir.path(), in, out));
        }
        EXPECT_EQ(test::wait_for_end(pid).status, 1) << c.what;
        std::string expected = c.out;
        for (std::size_t at = expected.find("DIR"); at != std::string::npos; at = expected.find("DIR", at))
            expected.replace(at, 3, dir.path());
        EXPECT_EQ(read_file(io / "out"), expected) << c.what;
        EXPECT_EQ(read_file(dir / "M010208.dat"), "earlier\n") << c.what;
        EXPECT_EQ(dir.entries(), (Names{"010208.txt", "020208.txt", "M010208.dat", "M020208.dat"})) << c.what;
    }
}

TEST(Limits, TheDefaultNumberOfJobsFollowsTheProcessorsTheProgramMayUse)
{
    cpu_set_t allowed;
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<int> two;
    for (int cpu = 0; cpu < CPU_SETSIZE && two.size() < 2; ++cpu)
        if (CPU_ISSET(static_cast<std::size_t>(cpu), &allowed))
            two.push_back(cpu);
    if (two.size() < 2)
        GTEST_SKIP() << "needs two processors";
    const unsigned quota = platform::quota_processors(read_file("/proc/self/cgroup"), "/sys/fs/cgroup");
    if (quota == 1)
        GTEST_SKIP() << "this cgroup's quota allows one processor";
    // Held to two processors, the program would run two days at once; it
    // says so where the open files leave room for one.
    const TempDir dir;
    make_days(dir);
    test::RunOptions options;
    options.arguments = {"-v", "2008"};
    options.processors = two;
    options.limits = {{RLIMIT_NOFILE, 10}};
    const auto run = run_program(minute_program, dir.path(), "", options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1),
              "varnel60: 1 day at once, not 2: the limit on open files leaves room for no more\n");
}

TEST(Limits, TheProcessorsOfACgroupQuotaAreTheLeastOfItsAndItsParents)
{
    struct Case {
        const char* what;
        const char* self_cgroup;
        std::map<std::string, std::string> files; // under the cgroup root
        unsigned processors;
    };
    const Case cases[] = {
        {"no quota", "0::/job\n", {{"job/cpu.max", "max 100000\n"}}, 0},
        {"no cpu.max at all", "0::/job\n", {}, 0},
        {"a quota of whole processors", "0::/job\n", {{"job/cpu.max", "200000 100000\n"}}, 2},
        {"a part of a processor rounds up", "0::/job\n", {{"job/cpu.max", "150000 100000\n"}}, 2},
        {"less than one processor is one", "0::/job\n", {{"job/cpu.max", "5000 100000\n"}}, 1},
        {"a parent's stricter quota",
         "0::/a/b\n",
         {{"a/cpu.max", "100000 100000\n"}, {"a/b/cpu.max", "400000 100000\n"}},
         1},
        {"a child's stricter quota",
         "0::/a/b\n",
         {{"a/cpu.max", "400000 100000\n"}, {"a/b/cpu.max", "300000 100000\n"}},
         3},
        {"a container's own cgroup at the root", "0::/\n", {{"cpu.max", "300000 100000\n"}}, 3},
        {"the cgroup v1 lines are not read", "4:cpu,cpuacct:/job\n0::/\n", {{"job/cpu.max", "100000 100000\n"}}, 0},
        {"no cgroup v2 line", "4:cpu,cpuacct:/job\n", {{"job/cpu.max", "100000 100000\n"}}, 0},
        {"a quota that is not a number", "0::/job\n", {{"job/cpu.max", "lots 100000\n"}}, 0},
        {"a period of zero", "0::/job\n", {{"job/cpu.max", "100000 0\n"}}, 0},
    };
    for (const Case& c : cases) {
        const TempDir root;
        for (const auto& [path, text] : c.files) {
            std::filesystem::create_directories(std::filesystem::path(root / path).parent_path());
            write_file(root / path, text);
        }
        EXPECT_EQ(platform::quota_processors(c.self_cgroup, root.path()), c.processors) << c.what;
    }
}

// How a test starts a program that the system gives no thread: an
// ordinary user under a limit of one process, as root the user nobody
// under that limit, with a copy of the program that nobody can reach.
class Threadless {
public:
    Threadless() : copy_(minute_program)
    {
        if (under_emulator) {
            why_not_ = "the emulator needs threads of its own";
            return;
        }
        if (under_sanitizer) {
            why_not_ = "the leak checker needs a thread of its own as the program ends";
            return;
        }
        options_.limits = {{RLIMIT_NPROC, 1}};
        if (::geteuid() != 0) {
            program_ = minute_program;
            return;
        }
        options_.as_nobody = true;
        test::RunOptions version = options_;
        version.arguments = {"--version"};
        if (copy_.path().empty() || run_program(copy_.path(), "/", "", version).status != 0) {
            why_not_ = "no folder here lets the user nobody run a copy of the program";
            return;
        }
        program_ = copy_.path();
    }
    const std::string& why_not() const { return why_not_; }
    const std::string& program() const { return program_; }
    test::RunOptions options(const Names& arguments) const
    {
        test::RunOptions with = options_;
        with.arguments = arguments;
        return with;
    }
    // Lets the program's user have `dir` and all in it.
    void hand_over(const TempDir& dir) const
    {
        if (!options_.as_nobody)
            return;
        ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
            ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
    }

private:
    test::ReachableCopy copy_;
    test::RunOptions options_;
    std::string program_;
    std::string why_not_;
};

TEST(Limits, WithoutThreadsEveryFormRunsInTheProgramsOwnThread)
{
    const Threadless threadless;
    if (!threadless.why_not().empty())
        GTEST_SKIP() << threadless.why_not();
    struct Case {
        const char* what;
        Names arguments;
        std::string input;
        std::string out_begins;
    };
    const Case cases[] = {
        {"--version", {"--version"}, "", "varnel60 1.0.0\n"},
        {"the dialog", {}, "8 2 1\n", " ENTER YEAR MONTH DAYGoodfile 010208.txt\n"},
        {"the archive",
         {"-v", "-j4", "2008"},
         "",
         "varnel60: 1 day at once, not 4: the system would start no more threads\n" + each_day("written")
             + "varnel60: 6 days: 6 written\n"},
    };
    for (const Case& c : cases) {
        const TempDir dir;
        make_days(dir);
        threadless.hand_over(dir);
        const auto run = run_program(threadless.program(), c.arguments.empty() ? dir / "2008" : dir.path(), c.input,
                                     threadless.options(c.arguments));
        // Doing without threads changes no outcome, so it is not reported.
        EXPECT_EQ(run.status, 0) << c.what << '\n' << run.err;
        EXPECT_EQ(run.err, "") << c.what;
        EXPECT_EQ(run.out.substr(0, c.out_begins.size()), c.out_begins) << c.what;
        if (c.arguments.empty()) {
            expect_result(dir / "2008/M010208.dat", reference_results().at("010208"), c.what);
        } else if (c.arguments[0] != "--version") {
            EXPECT_EQ(run.out, c.out_begins) << c.what;
            for (const std::string& day : days)
                expect_result(dir / ("2008/M" + day + ".dat"), reference_results().at(day), c.what);
        }
    }
}

TEST(Limits, WithoutAThreadForTheSignalsAnInterruptedDialogStillEndsByItsSignal)
{
    const Threadless threadless;
    if (!threadless.why_not().empty())
        GTEST_SKIP() << threadless.why_not();
    const std::string day = test::sample_day(3000);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        const TempDir dir;
        write_file(dir / "in", "8 2 1\n");
        write_file(dir / "M010208.dat", "earlier\n");
        ASSERT_EQ(::mkfifo((dir / "010208.txt").c_str(), 0600), 0);
        threadless.hand_over(dir);
        const int pid = test::start_program(threadless.program(), dir.path(), dir / "in", threadless.options({}));
        // Half the day file, then the signal while the run waits for more,
        // then the end of the file: the run must not take it for the day's.
        const int feed = ::open((dir / "010208.txt").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(feed, 0);
        ASSERT_EQ(::write(feed, day.data(), day.size() / 2), static_cast<ssize_t>(day.size() / 2));
        ::kill(pid, signal_number);
        ::close(feed);
        const test::ProcessEnd end = test::wait_for_end(pid);
        EXPECT_EQ(end.signal, signal_number) << strsignal(signal_number) << ", exit status " << end.status;
        EXPECT_EQ(read_file(dir / "M010208.dat"), "earlier\n") << strsignal(signal_number);
        EXPECT_EQ(dir.entries(), (Names{"010208.txt", "M010208.dat", "in"})) << strsignal(signal_number);
    }
}

// Where the stalled calls below say that they have begun, and what lets
// them go on: a read of `stall_release` that ends when the test closes it.
int stall_notice = -1;
int stall_release = -1;

void stall(char what)
{
    if (::write(stall_notice, &what, 1) != 1)
        ::_exit(127);
    char ignored = 0;
    while (::read(stall_release, &ignored, 1) > 0) {}
}

// The name of the file open as `fd`.
std::string name_of_open(int fd)
{
    char path[512] = {};
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(self.c_str(), path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

TEST(Limits, WithoutAThreadForTheSignalsAnInterruptedDayRemovesItsNamedNewFile)
{
    if (::access("/proc/self/fd", F_OK) != 0)
        GTEST_SKIP() << "needs /proc to tell the new file";
    for (const int signal_number : {SIGINT, SIGTERM}) {
        const TempDir dir;
        write_file(dir / "010208.txt", test::sample_day(100));
        write_file(dir / "M010208.dat", "earlier\n");
        if (::geteuid() == 0) {
            for (const char* name : {"", "/010208.txt", "/M010208.dat"})
                ASSERT_EQ(::chown((dir.path() + name).c_str(), 65534, 65534), 0);
        }
        int notice[2];
        ASSERT_EQ(::pipe2(notice, O_CLOEXEC), 0);
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // No thread for the signals: as an ordinary user under a limit
            // of one process.
            const rlimit one{1, 1};
            if ((::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
                || ::setrlimit(RLIMIT_NPROC, &one) != 0 || ::chdir(dir.path().c_str()) != 0)
                ::_exit(126);
            test::default_signals();
            platform::set_up_process();
            stall_notice = notice[1];
            // The new file is named from the start; its first write waits
            // for a signal, which cuts it short, as it does a real write.
            // The signals wait until then, so that none comes before.
            static platform::SystemCalls calls = test::calls_without_unnamed_files();
            calls.write = [](int, const void*, std::size_t) -> long {
                sigset_t interrupting;
                sigset_t before;
                sigemptyset(&interrupting);
                for (const int s : {SIGINT, SIGTERM})
                    sigaddset(&interrupting, s);
                ::sigprocmask(SIG_BLOCK, &interrupting, &before);
                const char named = 'n';
                if (::write(stall_notice, &named, 1) != 1)
                    ::_exit(127);
                ::sigsuspend(&before);
                platform::end_if_interrupted();
                ::_exit(125); // the signal was not acted on
            };
            std::FILE* in = std::tmpfile();
            std::FILE* out = std::fopen("/dev/null", "w");
            if (in == nullptr || out == nullptr || std::fputs("8 2 1\n", in) < 0)
                ::_exit(127);
            std::rewind(in);
            ::_exit(run_day(minute_program_choices, {in, out, out}, calls));
        }
        ::close(notice[1]);
        char named = 0;
        const bool stalled = ::read(notice[0], &named, 1) == 1;
        ::close(notice[0]);
        if (stalled) {
            EXPECT_EQ(dir.entries().size(), 3u) << strsignal(signal_number);
        }
        ::kill(pid, signal_number);
        const test::ProcessEnd end = test::wait_for_end(pid);
        if (end.status == 126)
            GTEST_SKIP() << "cannot become an ordinary user under a limit of one process";
        EXPECT_TRUE(stalled);
        EXPECT_EQ(end.signal, signal_number) << strsignal(signal_number) << ", exit status " << end.status;
        EXPECT_EQ(read_file(dir / "M010208.dat"), "earlier\n");
        EXPECT_EQ(dir.entries(), (Names{"010208.txt", "M010208.dat"})) << strsignal(signal_number);
    }
}

TEST(Limits, AStackLimitOfAGigabyteIsNotReservedForEachThread)
{
    if (under_sanitizer)
        GTEST_SKIP() << "the sanitizer reserves more address space than any limit here allows";
    if (under_emulator)
        GTEST_SKIP() << "the emulator starts threads of its own with the system's default stack";
    // Threads of the system's default stack, which follows the stack
    // limit, would not fit in the address space allowed.
    const TempDir dir;
    make_days(dir);
    test::RunOptions options;
    options.arguments = {"-v", "-j4", "2008"};
    options.limits = {{RLIMIT_STACK, 1L << 30}, {RLIMIT_AS, 768L << 20}};
    const auto run = run_program(minute_program, dir.path(), "", options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, each_day("written") + "varnel60: 6 days: 6 written\n");
    EXPECT_EQ(run.err, "");
}

struct StackJob {
    std::string folder;
    IntervalKind kind;
    DayMode mode;
    DayEnd end;
};

extern "C" void* do_day(void* job)
{
    auto& day = *static_cast<StackJob*>(job);
    const std::string result = std::string(day.kind == IntervalKind::minute ? "M" : "H") + "010208.dat";
    // The buffers live off the stack, made once a worker, as the archive
    // makes them.
    const std::unique_ptr<DayBuffers> buffers = DayBuffers::make();
    day.end = work_day({day.folder + "/010208.txt", "010208.txt", day.folder + "/" + result, result, true}, day.kind,
                       day.mode, *buffers);
    return nullptr;
}

TEST(Limits, ADaysWorkNeedsAFractionOfItsThreadsStack)
{
    // A day runs in a thread whose stack is painted, to see how deep it
    // went (stacks grow down on every processor these programs run on).
    const TempDir dir;
    write_file(dir / "010208.txt", test::sample_day(20000));
    std::size_t deepest = 0;
    for (const IntervalKind kind : {IntervalKind::minute, IntervalKind::hour}) {
        for (const DayMode mode : {DayMode::replace, DayMode::check}) {
            const std::size_t size = day_thread_stack_size;
            void* const stack = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            ASSERT_NE(stack, MAP_FAILED);
            std::memset(stack, 0xa5, size);
            StackJob job{dir.path(), kind, mode, {}};
            pthread_attr_t attributes;
            ASSERT_EQ(::pthread_attr_init(&attributes), 0);
            ASSERT_EQ(::pthread_attr_setstack(&attributes, stack, size), 0);
            pthread_t thread{};
            ASSERT_EQ(::pthread_create(&thread, &attributes, do_day, &job), 0);
            ::pthread_join(thread, nullptr);
            ::pthread_attr_destroy(&attributes);
            EXPECT_EQ(job.end.kind, mode == DayMode::replace ? DayEnd::Kind::done : DayEnd::Kind::same)
                << job.end.message;
            const auto* const bytes = static_cast<const unsigned char*>(stack);
            std::size_t untouched = 0;
            while (untouched < size && bytes[untouched] == 0xa5)
                ++untouched;
            deepest = std::max(deepest, size - untouched);
            ::munmap(stack, size);
        }
    }
    std::printf("a day's work used %zu KiB of its thread's stack of %zu KiB\n", deepest / 1024,
                day_thread_stack_size / 1024);
    EXPECT_LE(deepest, day_thread_stack_size / 2);
}

TEST(Limits, AClosedStandardOutputStartsNoNewDay)
{
    // One day at a time: the first is done when its line cannot be
    // written, and the run ends there.
    const TempDir dir;
    make_days(dir);
    test::RunOptions options;
    options.arguments = {"-v", "-j1", "2008"};
    options.stdout_closed_pipe = true;
    const auto run = run_program(minute_program, dir.path(), "", options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "varnel60: cannot write to standard output: Broken pipe\n");
    expect_result(dir / "2008/M010208.dat", reference_results().at("010208"));
    for (std::size_t i = 1; i < days.size(); ++i)
        EXPECT_EQ(read_file(dir / ("2008/M" + days[i] + ".dat")), "earlier\n") << days[i];
    EXPECT_EQ(TempDir::entries_of(dir / "2008"), untouched_entries());
}

// Calls that name the new files from the start, and stall where the test
// holds the run: the day of 2 February in its sync, which comes once it is
// putting its result in place, and the later days in their first write.
const platform::SystemCalls& stalled_after_the_first_day()
{
    static const platform::SystemCalls calls = [] {
        platform::SystemCalls stalled = test::calls_without_unnamed_files();
        stalled.fsync = [](int fd) {
            if (name_of_open(fd).find(".M020208.dat.") != std::string::npos)
                stall('s');
            return platform::system_calls().fsync(fd);
        };
        stalled.write = [](int fd, const void* data, std::size_t size) -> long {
            const std::string name = name_of_open(fd);
            if (name.find(".M01") == std::string::npos && name.find(".M02") == std::string::npos)
                stall('w');
            return platform::system_calls().write(fd, data, size);
        };
        return stalled;
    }();
    return calls;
}

TEST(Limits, AtAClosedStandardOutputTheDaysPuttingTheirResultsInPlaceFinishAndTheOthersLeaveNothing)
{
    if (::access("/proc/self/fd", F_OK) != 0)
        GTEST_SKIP() << "needs /proc to tell the stalled days' files";
    const TempDir dir;
    make_days(dir);
    int out[2];
    int err[2];
    int notice[2];
    int release[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(notice, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
    // Standard output is full: the first line waits until the test closes
    // the other end, and then fails.
    ASSERT_EQ(::fcntl(out[1], F_SETFL, O_NONBLOCK), 0);
    const std::string block(4096, 'x');
    while (::write(out[1], block.data(), block.size()) > 0) {}
    ASSERT_EQ(::fcntl(out[1], F_SETFL, 0), 0);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        for (const int end : {out[0], err[0], notice[0], release[1]})
            ::close(end);
        stall_notice = notice[1];
        stall_release = release[0];
        test::default_signals();
        platform::set_up_process();
        std::FILE* const out_stream = ::fdopen(out[1], "w");
        std::FILE* const err_stream = ::fdopen(err[1], "w");
        if (out_stream == nullptr || err_stream == nullptr)
            ::_exit(127);
        ArchiveOptions options;
        options.jobs = 3;
        options.verbose = true;
        options.paths = {dir / "2008"};
        ::_exit(run_archive(minute_program_choices, options, {out_stream, err_stream}, stalled_after_the_first_day()));
    }
    for (const int end : {out[1], err[1], notice[1], release[0]})
        ::close(end);
    // Three jobs: the first day is done, the second syncs its new file, and
    // the two next are writing theirs; the others have not begun.
    for (int i = 0; i < 3; ++i) {
        char stalled = 0;
        ASSERT_EQ(::read(notice[0], &stalled, 1), 1);
    }
    ::close(out[0]);
    std::string said;
    char c = 0;
    while (said.find('\n') == std::string::npos && ::read(err[0], &c, 1) == 1)
        said += c;
    EXPECT_EQ(said, "varnel60: cannot write to standard output: Broken pipe\n");
    ::close(release[1]);
    const test::ProcessEnd end = test::wait_for_end(pid);
    ::close(notice[0]);
    ::close(err[0]);
    EXPECT_EQ(end.status, 1);
    // The days that were putting their results in place have them; the
    // others keep their earlier ones, with nothing of theirs left beside.
    expect_result(dir / "2008/M010208.dat", reference_results().at("010208"));
    expect_result(dir / "2008/M020208.dat", reference_results().at("020208"));
    for (std::size_t i = 2; i < days.size(); ++i)
        EXPECT_EQ(read_file(dir / ("2008/M" + days[i] + ".dat")), "earlier\n") << days[i];
    EXPECT_EQ(TempDir::entries_of(dir / "2008"), untouched_entries());
}

} // namespace
} // namespace varnel
