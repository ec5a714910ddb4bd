// The programs' platform on POSIX systems: the day file, the console and
// the process's signals.
#include "platform/posix/platform_posix.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/thread.hpp"

namespace varnel::platform {
namespace {

constexpr int interrupting_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The named new files that an interrupt removes, changed and read only
// under `pending_lock`.  Neither is ever destroyed, so that a signal that
// comes as the process exits still finds them.
struct Pending {
    int dir = -1;
    std::string name;
    bool used = false;
};
std::mutex& pending_lock = *new std::mutex;
std::vector<Pending>& pending = *new std::vector<Pending>;

// The signals that the watcher takes: the interrupting ones that were not
// ignored when the process started.
sigset_t watched;

// What an interrupt reports before it ends the process, under pending_lock.
InterruptReport interrupt_report = nullptr;
void* interrupt_context = nullptr;

const char* signal_name(int signal_number)
{
    switch (signal_number) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    case SIGQUIT:
        return "SIGQUIT";
    default:
        return "a signal";
    }
}

// Once the running days have put their files in place or left them,
// removes every unfinished new file, and ends the process by
// `signal_number`, delivered again with its usual action.
[[noreturn]] void end_by_signal(int signal_number)
{
    pending_lock.lock(); // held to the end: no day may name a file now
    for (const Pending& entry : pending)
        if (entry.used)
            ::unlinkat(entry.dir, entry.name.c_str(), 0);
    if (interrupt_report != nullptr)
        interrupt_report(interrupt_context, signal_name(signal_number));
    std::signal(signal_number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal_number);
    ::_exit(128 + signal_number); // not reached: the signal ends the process
}

// Waits for an interrupting signal in a thread of its own, since every
// other thread holds them back.
void watch_signals()
{
    int signal_number = 0;
    while (::sigwait(&watched, &signal_number) != 0) {}
    end_by_signal(signal_number);
}

// Where no thread could be started for the signals, a handler notes the
// signal, and the thread doing a day acts on it after its next read or
// write, which the signal cuts short (no SA_RESTART).
volatile std::sig_atomic_t caught = 0;

extern "C" void note_signal(int signal_number)
{
    caught = signal_number;
}

// The watcher needs next to no stack.
constexpr std::size_t watcher_stack_size = 64 * 1024;

} // namespace

void set_interrupt_report(InterruptReport report, void* context)
{
    const PendingLock held;
    interrupt_report = report;
    interrupt_context = context;
}

PendingLock::PendingLock()
{
    pending_lock.lock();
}

PendingLock::~PendingLock()
{
    pending_lock.unlock();
}

int add_pending(int dir, const char* name)
{
    for (std::size_t i = 0; i < pending.size(); ++i) {
        if (!pending[i].used) {
            pending[i] = {dir, name, true};
            return static_cast<int>(i);
        }
    }
    pending.push_back({dir, name, true});
    return static_cast<int>(pending.size() - 1);
}

void remove_pending(int entry)
{
    if (entry >= 0)
        pending[static_cast<std::size_t>(entry)].used = false;
}

Handle open_for_reading(const std::string& name, bool regular_only)
{
    // A FIFO is not waited for when only a regular file will do.
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | (regular_only ? O_NONBLOCK : 0));
    if (fd < 0) {
        // The open of a FIFO waits for its writer, and a signal cuts it short.
        end_if_interrupted();
        return no_handle;
    }
    struct stat st {};
    int error = 0;
    if (::fstat(fd, &st) != 0)
        error = errno;
    else if (S_ISDIR(st.st_mode) || (regular_only && !S_ISREG(st.st_mode)))
        error = ENOENT; // no day file of that name
    else if (const int flags = ::fcntl(fd, F_GETFL); flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        error = errno;
    if (error != 0) {
        ::close(fd);
        errno = error;
        return no_handle;
    }
    return fd;
}

void end_if_interrupted()
{
    if (const int signal_number = caught; signal_number != 0)
        end_by_signal(signal_number);
}

long read(Handle file, char* buffer, std::size_t size)
{
    // Also before: a read that would wait (a FIFO) might wait long.
    end_if_interrupted();
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(file), buffer, size);
        end_if_interrupted();
        if (n >= 0 || errno != EINTR)
            return static_cast<long>(n);
    }
}

bool rewind(Handle file)
{
    return ::lseek(static_cast<int>(file), 0, SEEK_SET) == 0;
}

void close(Handle file)
{
    ::close(static_cast<int>(file));
}

namespace {

// strerror_r comes in two forms: GNU's gives the text, POSIX's fills the
// buffer.
[[maybe_unused]] const char* error_text(const char* text, const char*)
{
    return text;
}

[[maybe_unused]] const char* error_text(int result, const char* buffer)
{
    return result == 0 ? buffer : "Unknown error";
}

} // namespace

std::string describe_error(int error)
{
    // Days run side by side, so the text is made in a buffer of this call.
    char buffer[256] = {};
    return error_text(::strerror_r(error, buffer, sizeof buffer), buffer);
}

int write_stream(std::FILE* stream, const char* data, std::size_t size)
{
    errno = 0;
    const bool written = std::fwrite(data, 1, size, stream) == size && std::fflush(stream) == 0;
    const int error = errno != 0 ? errno : EIO;
    end_if_interrupted();
    return written ? 0 : error;
}

std::string_view line_end()
{
    return "\n";
}

bool echoes_input(std::FILE* in, std::FILE* out)
{
    return ::isatty(::fileno(in)) == 1 && ::isatty(::fileno(out)) == 1;
}

void set_up_process()
{
    // Broken pipes and file size limits then fail a write, which the run
    // reports and cleans up after, instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);

    // A signal ignored from the start stays ignored, as under nohup.  The
    // others are held back in this thread and so in every thread started
    // from it, and taken by the watcher alone.
    sigemptyset(&watched);
    for (const int s : interrupting_signals) {
        struct sigaction old {};
        if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            sigaddset(&watched, s);
    }
    ::pthread_sigmask(SIG_BLOCK, &watched, nullptr);
    // Never destroyed, so never waited for.
    static Thread& watcher = *new Thread;
    if (watcher.start(watch_signals, watcher_stack_size))
        return;
    // No thread for the watcher (a limit on processes): each signal is
    // noted by a handler instead, and acted on by whichever thread reads
    // or writes next.
    struct sigaction noting {};
    noting.sa_handler = note_signal;
    sigemptyset(&noting.sa_mask);
    noting.sa_flags = 0;
    for (const int s : interrupting_signals)
        if (sigismember(&watched, s) == 1)
            ::sigaction(s, &noting, nullptr);
    ::pthread_sigmask(SIG_UNBLOCK, &watched, nullptr);
}

} // namespace varnel::platform
