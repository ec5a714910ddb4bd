// The programs' platform on POSIX systems: the day file, the console and
// the process's signals.
#include "platform_posix.hpp"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varnel::platform {
namespace {

constexpr int interrupting_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The named new files that an interrupt removes.  An entry is written
// while the signals are held back, and `used` is set last, so that the
// handler sees only whole entries.
struct Pending {
    int dir = -1;
    char name[288] = {};
    volatile std::sig_atomic_t used = 0;
};
Pending pending[64];

extern "C" void on_interrupt(int signal_number)
{
    for (const Pending& entry : pending)
        if (entry.used != 0)
            ::unlinkat(entry.dir, entry.name, 0);
    // The handler was reset on entry; the signal, raised again, ends the
    // process as it would have without the handler once this returns.
    ::raise(signal_number);
}

} // namespace

HeldSignals::HeldSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int s : interrupting_signals)
        sigaddset(&set, s);
    ::sigprocmask(SIG_BLOCK, &set, &saved_);
}

HeldSignals::~HeldSignals()
{
    const int saved_errno = errno;
    ::sigprocmask(SIG_SETMASK, &saved_, nullptr);
    errno = saved_errno;
}

int add_pending(int dir, const char* name)
{
    const std::size_t size = std::strlen(name) + 1;
    for (int i = 0; i < static_cast<int>(std::size(pending)); ++i) {
        Pending& entry = pending[i];
        if (entry.used == 0 && size <= sizeof entry.name) {
            entry.dir = dir;
            std::memcpy(entry.name, name, size);
            entry.used = 1;
            return i;
        }
    }
    return -1;
}

void remove_pending(int entry)
{
    if (entry >= 0)
        pending[entry].used = 0;
}

Handle open_for_reading(const std::string& name)
{
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return no_handle;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return no_handle;
    }
    return fd;
}

long read(Handle file, char* buffer, std::size_t size)
{
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(file), buffer, size);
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

std::string describe_error(int error)
{
    return std::strerror(error);
}

int write_stream(std::FILE* stream, const char* data, std::size_t size)
{
    errno = 0;
    if (std::fwrite(data, 1, size, stream) == size && std::fflush(stream) == 0)
        return 0;
    return errno != 0 ? errno : EIO;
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

    struct sigaction action {};
    action.sa_handler = on_interrupt;
    action.sa_flags = static_cast<int>(SA_RESETHAND);
    sigemptyset(&action.sa_mask);
    for (const int s : interrupting_signals)
        sigaddset(&action.sa_mask, s);
    for (const int s : interrupting_signals) {
        // A signal ignored from the start stays ignored, as under nohup.
        struct sigaction old {};
        if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            ::sigaction(s, &action, nullptr);
    }
}

} // namespace varnel::platform
