// The programs' platform on POSIX systems: the day file, the result file,
// the console and the process's signals.
#include "platform_posix.hpp"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <string>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_names.hpp"
#include "result_file.hpp"

namespace varnel::platform {
namespace {

int system_open(const char* path, int flags, unsigned mode)
{
    return ::open(path, flags, static_cast<mode_t>(mode));
}

long system_write(int fd, const void* data, std::size_t size)
{
    return static_cast<long>(::write(fd, data, size));
}

int system_fchown(int fd, unsigned owner, unsigned group)
{
    return ::fchown(fd, static_cast<uid_t>(owner), static_cast<gid_t>(group));
}

int system_fchmod(int fd, unsigned mode)
{
    return ::fchmod(fd, static_cast<mode_t>(mode));
}

int system_link(int fd, const char* path)
{
    // Through /proc any user may link a file it has open; without /proc
    // only a privileged one can.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0)
        return 0;
#ifdef AT_EMPTY_PATH
    if (errno == ENOENT)
        return ::linkat(fd, "", AT_FDCWD, path, AT_EMPTY_PATH);
#endif
    return -1;
}

constexpr SystemCalls real_calls{system_open, system_write, system_fchown, system_fchmod, ::fsync,
                                 system_link, ::close,      ::rename,      ::unlink};

// The name of the new result file while it has one, for the signal handler
// to remove.  It is only changed while the signals are held back.
char pending_name[4096];
volatile std::sig_atomic_t name_pending = 0;

constexpr int interrupting_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void on_interrupt(int signal_number)
{
    if (name_pending != 0)
        ::unlink(pending_name);
    // The handler was reset on entry; the signal, raised again, ends the
    // process as it would have without the handler once this returns.
    ::raise(signal_number);
}

// Holds the interrupting signals back while the new file's name changes,
// so that the handler never sees half a change.
class HeldSignals {
public:
    HeldSignals()
    {
        sigset_t set;
        sigemptyset(&set);
        for (const int s : interrupting_signals)
            sigaddset(&set, s);
        ::sigprocmask(SIG_BLOCK, &set, &saved_);
    }
    ~HeldSignals()
    {
        const int saved_errno = errno;
        ::sigprocmask(SIG_SETMASK, &saved_, nullptr);
        errno = saved_errno;
    }
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;

private:
    sigset_t saved_;
};

void set_pending(const std::string& name)
{
    if (name.size() >= sizeof pending_name)
        return;
    std::memcpy(pending_name, name.c_str(), name.size() + 1);
    name_pending = 1;
}

// The folder part of a path, with its slash; empty for the working folder.
std::string folder_of(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Follows the symbolic links at `name` to the file they lead to, which need
// not exist.  Returns false with errno set when they lead nowhere a file
// could be, such as round in a circle.
bool follow_links(const std::string& name, std::string& target)
{
    target = name;
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0)
            return errno == ENOENT;
        if (!S_ISLNK(st.st_mode))
            return true;
        if (hops == 40) {
            errno = ELOOP;
            return false;
        }
        char link[4096];
        const ssize_t n = ::readlink(target.c_str(), link, sizeof link);
        if (n < 0)
            return false;
        if (static_cast<std::size_t>(n) == sizeof link) {
            errno = ENAMETOOLONG;
            return false;
        }
        const std::string leads_to(link, static_cast<std::size_t>(n));
        target = leads_to.front() == '/' ? leads_to : folder_of(target) + leads_to;
    }
}

// True when an unnamed file can be given a name later: through /proc, or
// by a privileged process without it.
bool can_name_unnamed()
{
    return ::access("/proc/self/fd", F_OK) == 0 || ::geteuid() == 0;
}

// True when `error` says that the file system cannot make unnamed files.
bool refuses_unnamed(int error)
{
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// Removes the new files that earlier runs for the same target left behind
// when they were killed: hidden files of this program's naming whose
// process is gone.  A file of a process that still runs is its own.
void remove_leftovers(const std::string& folder, const std::string& base)
{
    DIR* const dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        unsigned long pid = 0;
        if (is_new_file_name(entry->d_name, base, pid) && pid != static_cast<unsigned long>(::getpid())
            && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

// Makes a completed rename survive a crash.  The new contents are already
// in place, so a failure here is not worth failing the run for.
void sync_folder(const std::string& folder)
{
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

const SystemCalls& system_calls()
{
    return real_calls;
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

namespace varnel {

// Names the new file, or creates it with a name when `create_file` is set:
// a hidden name beside the target that no other run uses.  O_EXCL and link
// never follow a link or reuse a file left by another run.
bool ResultFile::give_name(bool create_file)
{
    const std::string folder = platform::folder_of(target_);
    const std::string base = target_.substr(folder.size());
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary_ = folder + new_file_name(base, static_cast<unsigned long>(::getpid()), attempt);
        const platform::HeldSignals held;
        bool named = false;
        if (create_file) {
            file_ = calls_.open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            named = file_ >= 0;
        } else {
            named = calls_.link(static_cast<int>(file_), temporary_.c_str()) == 0;
        }
        if (named) {
            platform::set_pending(temporary_);
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    temporary_.clear();
    return false;
}

bool ResultFile::create(const std::string& name)
{
    if (!platform::follow_links(name, target_))
        return fail("create");
    struct stat st {};
    keeps_earlier_ = ::stat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (keeps_earlier_) {
        mode_ = st.st_mode & 07777;
        owner_ = st.st_uid;
        group_ = st.st_gid;
    }

    const std::string folder = platform::folder_of(target_);
    platform::remove_leftovers(folder, target_.substr(folder.size()));
    file_ = -1;
#ifdef O_TMPFILE
    if (platform::can_name_unnamed()) {
        file_ = calls_.open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (file_ < 0 && !platform::refuses_unnamed(errno))
            return fail("create");
    }
#endif
    if (file_ < 0 && !give_name(true))
        return fail("create");

    const int fd = static_cast<int>(file_);
    // The owner first: a change of owner clears the set-user-ID bits.
    if (keeps_earlier_ && ::geteuid() == 0 && calls_.fchown(fd, owner_, group_) != 0)
        return fail("create");
    if (keeps_earlier_ && calls_.fchmod(fd, mode_) != 0)
        return fail("create");
    return true;
}

bool ResultFile::write(const char* data, std::size_t size)
{
    while (size > 0) {
        const long n = calls_.write(static_cast<int>(file_), data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return fail("write");
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool ResultFile::commit()
{
    if (calls_.fsync(static_cast<int>(file_)) != 0)
        return fail("write");
    // An unnamed file gets its name only now that it is complete.
    if (temporary_.empty() && !give_name(false))
        return fail("replace");
    const int fd = static_cast<int>(file_);
    file_ = platform::no_handle;
    if (calls_.close(fd) != 0)
        return fail("write");
    {
        const platform::HeldSignals held;
        if (calls_.rename(temporary_.c_str(), target_.c_str()) != 0)
            return fail("replace");
        platform::name_pending = 0;
        temporary_.clear();
    }
    platform::sync_folder(platform::folder_of(target_));
    return true;
}

void ResultFile::discard()
{
    const int saved = errno;
    if (file_ != platform::no_handle) {
        calls_.close(static_cast<int>(file_));
        file_ = platform::no_handle;
    }
    if (!temporary_.empty()) {
        const platform::HeldSignals held;
        calls_.unlink(temporary_.c_str());
        platform::name_pending = 0;
        temporary_.clear();
    }
    errno = saved;
}

} // namespace varnel
