// The tests' processes, temporary folders and failing calls on POSIX
// systems.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "plain_folder.hpp"
#include "platform/posix/platform_posix.hpp"
#include "test_support.hpp"

namespace varnel::test {

std::string TempDir::make()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "varnel-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    return pattern;
}

std::string native_path(std::string_view path)
{
    return std::string(path);
}

// Support depends on the file system under the folder, so this tries one. The file never has a
// name, so closing it leaves nothing behind.
bool unnamed_files_work(const std::string& folder)
{
    if (plain_folder())
        return false;
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

namespace {

// Starts `program` in `dir` with `in`, `out` and `err` as its standard
// streams, in a process that the options change.
pid_t spawn(const std::string& program, const std::string& dir, int in, int out, int err, const RunOptions& options,
            const std::vector<int>& ignored = {})
{
    // The child never returns from here: it ends in exec_program or _exit, and a step that fails
    // gives exit status 127, as if the program had returned it.
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid > 0)
        return pid;
    // The reset comes before the loop below, or it would undo the ignoring. An ignored signal
    // stays ignored across exec.
    default_signals();
    for (const int s : ignored)
        std::signal(s, SIG_IGN);
    // dup2 leaves the copies without close-on-exec, so they survive exec. A file the parent could
    // not open arrives here as -1. The folder is entered before the user changes, so user 65534
    // need not be able to enter it.
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0
        || ::chdir(dir.c_str()) != 0)
        ::_exit(127);
    // The groups go first, because after setuid the process no longer has the right to change
    // them.
    if (options.as_nobody && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
        ::_exit(127);
    // A negative size leaves the inherited limit alone; otherwise the soft and hard limits both
    // become that size.
    const auto set_limit = [](int resource, long bytes) {
        const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
        if (bytes >= 0 && ::setrlimit(resource, &limit) != 0)
            ::_exit(127);
    };
    set_limit(RLIMIT_FSIZE, options.file_size_limit);
    set_limit(RLIMIT_STACK, options.stack_limit);
    set_limit(RLIMIT_AS, options.address_space_limit);
    for (const Limit& wanted : options.limits) {
        rlimit limit{};
        // The hard limit stays, unless the soft one would pass it.
        const auto value = static_cast<rlim_t>(wanted.value);
        const auto resource = static_cast<decltype(RLIMIT_NOFILE)>(wanted.resource);
        if (::getrlimit(resource, &limit) != 0)
            ::_exit(127);
        limit.rlim_cur = value;
        // With a hard limit of 4096, a wanted 1024 changes only the soft limit. A wanted 8192
        // raises both, which takes privilege; without it the child exits with 127.
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < value)
            limit.rlim_max = value;
        if (::setrlimit(resource, &limit) != 0)
            ::_exit(127);
    }
    if (!options.processors.empty()) {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (const int processor : options.processors)
            CPU_SET(static_cast<std::size_t>(processor), &set);
        if (::sched_setaffinity(0, sizeof set, &set) != 0)
            ::_exit(127);
    }
    // The program starts with its three streams alone, whatever the test
    // runner holds open, so that its count of open files is known.
    const long most = std::min(::sysconf(_SC_OPEN_MAX), 65536L);
    for (int fd = 3; fd < most; ++fd)
        ::close(fd);
    // This limit comes after the loop, since sysconf reports the current soft limit: lowered
    // earlier, it would end the loop too soon and leave higher descriptors open.
    if (options.open_files_limit >= 0) {
        const rlimit limit{static_cast<rlim_t>(options.open_files_limit),
                           static_cast<rlim_t>(options.open_files_limit)};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            ::_exit(127);
    }
    exec_program(program, options.arguments);
}

} // namespace

RunResult run_program(const std::string& program, const std::string& dir, std::string_view input,
                      const RunOptions& options)
{
    // The streams go through files, so that no pipe can fill up and stall.
    const TempDir io;
    write_file(io / "in", input);
    const int in = ::open(options.stdin_path.empty() ? (io / "in").c_str() : options.stdin_path.c_str(),
                          O_RDONLY | O_CLOEXEC);
    int out = -1;
    int pipe_ends[2] = {-1, -1};
    // With the read end closed before the program starts, a write to standard output raises
    // SIGPIPE, or fails with EPIPE if the program ignores that signal.
    if (options.stdout_closed_pipe) {
        if (::pipe2(pipe_ends, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        ::close(pipe_ends[0]);
        out = pipe_ends[1];
    } else {
        const std::string out_path = options.stdout_path.empty() ? io / "out" : options.stdout_path;
        out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    }
    const int err = ::open((io / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid = spawn(program, dir, in, out, err, options);
    for (const int fd : {in, out, err})
        if (fd >= 0)
            ::close(fd);
    // Reading waits until the program has ended, so that nothing it writes itself is missed.
    RunResult result;
    result.status = wait_program(pid);
    if (options.stdout_path.empty() && !options.stdout_closed_pipe)
        result.out = read_file(io / "out");
    result.err = read_file(io / "err");
    return result;
}

namespace {

// Asking counts as a call, so a wrapper must ask exactly once each time. errno is set because a
// failed system call leaves its reason there.
bool fails_now()
{
    if (!FailingCalls::next_fails())
        return false;
    errno = FailingCalls::failing_error();
    return true;
}

const platform::SystemCalls& real()
{
    return folder_calls();
}

// The entries follow the order of the members of SystemCalls. A failing call returns -1 without
// reaching the real one. unlink, fstatat, random and folder_flags are passed on uncounted, so the
// number of the failing call skips them.
const platform::SystemCalls failing_calls{
    [](int dir, const char* path, int flags, unsigned mode) {
        return fails_now() ? -1 : real().open(dir, path, flags, mode);
    },
    [](int fd, const void* data, std::size_t size) { return fails_now() ? -1L : real().write(fd, data, size); },
    [](int fd, unsigned owner, unsigned group) { return fails_now() ? -1 : real().fchown(fd, owner, group); },
    [](int fd, unsigned mode) { return fails_now() ? -1 : real().fchmod(fd, mode); },
    [](int fd, const char* name, const void* value, std::size_t size) {
        return fails_now() ? -1 : real().fsetxattr(fd, name, value, size);
    },
    [](int fd) { return fails_now() ? -1 : real().fsync(fd); },
    [](int fd, int dir, const char* path) { return fails_now() ? -1 : real().link(fd, dir, path); },
    [](int dir, const char* from, const char* to, bool no_replace) {
        return fails_now() ? -1 : real().rename(dir, from, to, no_replace);
    },
    [](int dir, const char* path) { return real().unlink(dir, path); },
    [](int dir, const char* path, struct stat* st, int flags) { return real().fstatat(dir, path, st, flags); },
    [](int fd, short type) { return fails_now() ? -1 : real().lock(fd, type); },
    [](void* buffer, std::size_t size) { return real().random(buffer, size); },
    [](int fd, const char* name) { return fails_now() ? -1 : real().fremovexattr(fd, name); },
    [](int dir, int* flags) { return real().folder_flags(dir, flags); },
};

} // namespace

bool plain_folder()
{
    static const bool plain = [] {
        const char* const folder = std::getenv("VARNEL_TEST_FOLDER");
        return folder != nullptr && std::string_view(folder) == "plain";
    }();
    return plain;
}

const platform::SystemCalls& folder_calls()
{
    return plain_folder() ? calls_of_a_plain_folder() : platform::system_calls();
}

const platform::SystemCalls& calls_without_unnamed_files()
{
    static const platform::SystemCalls calls = [] {
        platform::SystemCalls named = folder_calls();
        named.open = [](int dir, const char* path, int flags, unsigned mode) {
            // O_TMPFILE holds more than one bit, O_DIRECTORY's among them, so testing for any bit
            // would also refuse the plain opening of a folder.
            if ((flags & O_TMPFILE) == O_TMPFILE) {
                errno = EOPNOTSUPP;
                return -1;
            }
            return folder_calls().open(dir, path, flags, mode);
        };
        return named;
    }();
    return calls;
}

const platform::SystemCalls& FailingCalls::calls()
{
    return failing_calls;
}

int start_program(const std::string& program, const std::string& dir, const std::string& input_path)
{
    return start_program_ignoring(program, dir, input_path, {});
}

// The program may still be running on return, so the caller must wait for the id later, or the
// ended process stays as a zombie.
int start_program_ignoring(const std::string& program, const std::string& dir, const std::string& input_path,
                           const std::vector<int>& ignored)
{
    const int in = ::open(input_path.c_str(), O_RDONLY | O_CLOEXEC);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = spawn(program, dir, in, null, null, {}, ignored);
    for (const int fd : {in, null})
        if (fd >= 0)
            ::close(fd);
    return pid;
}

int start_program(const std::string& program, const std::string& dir, const std::string& input_path,
                  const RunOptions& options)
{
    const int in = ::open(input_path.c_str(), O_RDONLY | O_CLOEXEC);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // Without O_CREAT and O_TRUNC the file must already exist and keeps its contents until the
    // program writes over them. If it is missing, the child exits with 127.
    const int out = options.stdout_path.empty() ? null : ::open(options.stdout_path.c_str(), O_WRONLY | O_CLOEXEC);
    const pid_t pid = spawn(program, dir, in, out, null, options);
    // out may be the same descriptor as null; -1 then takes its place, so that it is not closed
    // twice.
    for (const int fd : {in, null, out != null ? out : -1})
        if (fd >= 0)
            ::close(fd);
    return pid;
}

void exec_program(const std::string& program, const std::vector<std::string>& arguments)
{
    // A program built for another machine runs under its emulator, whose
    // words the build gives separated by "|".
    std::vector<std::string> words;
    const std::string_view prefix = VARNEL_PROGRAM_PREFIX;
    // For "a|b", the first turn takes "a" and goes on at 2; the second finds no separator and
    // takes "b" up to the end at 3. An empty prefix adds no words, so the program itself becomes
    // argv[0].
    for (std::size_t at = 0; at < prefix.size();) {
        const std::size_t end = std::min(prefix.find('|', at), prefix.size());
        words.emplace_back(prefix.substr(at, end - at));
        at = end + 1;
    }
    words.push_back(program);
    words.insert(words.end(), arguments.begin(), arguments.end());
    // argv points into the strings of words, so words must not change from here on.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

// Ignored signals, the signal mask and resource limits pass through exec, so without this a
// program would depend on how the test runner was started. The core limit of zero keeps a crash
// from leaving a core file.
void default_signals()
{
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ})
        std::signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
}

// mkdtemp makes the folder with mode 0700, so its mode is widened to let other users in. path_ is
// set only if all three steps succeed.
ReachableCopy::ReachableCopy(const std::string& program)
{
    std::error_code error;
    const std::string copy = dir_ / std::filesystem::path(program).filename().string();
    if (::chmod(dir_.path().c_str(), 0755) == 0 && std::filesystem::copy_file(program, copy, error)
        && ::chmod(copy.c_str(), 0755) == 0)
        path_ = copy;
}

ProcessEnd wait_for_end(int pid)
{
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {}
    ProcessEnd end;
    if (WIFEXITED(wstatus))
        end.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        end.signal = WTERMSIG(wstatus);
    return end;
}

// Follows the shell: a program killed by SIGKILL, signal 9, gives 137. One that exits with 137 by
// itself looks the same; wait_for_end tells the two apart.
int wait_program(int pid)
{
    const ProcessEnd end = wait_for_end(pid);
    return end.signal != 0 ? 128 + end.signal : end.status;
}

void stop_program(int pid)
{
    ::kill(pid, SIGKILL);
}

bool system_has(Need need)
{
#if defined(__SANITIZE_ADDRESS__)
    constexpr bool sanitized = true;
#elif defined(__has_feature)
    constexpr bool sanitized = __has_feature(address_sanitizer);
#else
    constexpr bool sanitized = false;
#endif
    // An emulator and a sanitizer reserve more address space than any
    // limit a test could set.
    if (need == Need::address_space_limit)
        return std::string_view(VARNEL_PROGRAM_PREFIX).empty() && !sanitized;
    // The shell expands wildcards before a program sees them.
    return need != Need::wildcards_in_arguments;
}

TerminalRun::TerminalRun(const std::string& program, const std::string& dir, const std::vector<std::string>& arguments)
{
    // forkpty makes the new terminal the child's controlling terminal and its three standard
    // streams; the parent reads and types through terminal_.
    pid_ = ::forkpty(&terminal_, nullptr, nullptr, nullptr);
    if (pid_ < 0)
        throw std::runtime_error("forkpty failed");
    if (pid_ == 0) {
        default_signals();
        if (::chdir(dir.c_str()) == 0)
            exec_program(program, arguments);
        ::_exit(127);
    }
}

TerminalRun::~TerminalRun()
{
    // After read_to_end pid_ is -1, as the id may by then belong to another process. Otherwise the
    // kill comes first, or the wait might never finish.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {}
    }
    ::close(terminal_);
}

bool TerminalRun::read_more(std::string& seen)
{
    char buffer[256];
    ssize_t n = -1;
    do
        n = ::read(terminal_, buffer, sizeof buffer);
    while (n < 0 && errno == EINTR);
    // Once the program and all it started have closed the terminal, reading
    // fails with EIO.
    if (n <= 0)
        return false;
    seen.append(buffer, static_cast<std::size_t>(n));
    return true;
}

// The search covers the whole text so far, so a match split over two reads is found. The result
// may run on past the match, and lacks it if the terminal ended first.
std::string TerminalRun::read_until(std::string_view text)
{
    std::string seen;
    while (seen.find(text) == std::string::npos && read_more(seen)) {}
    return seen;
}

// The keys pass through the terminal's line handling: unless the program changed its modes, they
// are echoed into the output, and character 3 becomes SIGINT.
void TerminalRun::type(std::string_view keys)
{
    if (::write(terminal_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
        throw std::runtime_error("cannot type at the terminal");
}

std::string TerminalRun::read_to_end()
{
    std::string seen;
    // Reading comes before waiting, since a program that blocks on a full terminal would never
    // end.
    while (read_more(seen)) {}
    int wstatus = 0;
    while (::waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {}
    pid_ = -1;
    // Unlike wait_program, this gives -1 for a program ended by a signal.
    exit_status_ = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return seen;
}

} // namespace varnel::test
