#include "result_file.hpp"

#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varnel {
namespace {

int system_open(const char* path, int flags, unsigned mode)
{
    return ::open(path, flags, static_cast<mode_t>(mode));
}

long system_write(int fd, const void* data, std::size_t size)
{
    return static_cast<long>(::write(fd, data, size));
}

constexpr FileCalls system_calls{system_open, system_write, ::fsync, ::close, ::rename, ::unlink};

// The folder part of a path, with its slash; empty for the working folder.
std::string folder_of(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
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

const FileCalls& system_file_calls()
{
    return system_calls;
}

bool ResultFile::fail(const char* step)
{
    failed_step_ = step;
    error_ = errno;
    discard();
    return false;
}

bool ResultFile::create(const std::string& name)
{
    name_ = name;
    // O_EXCL never follows a link or reuses a file left by another run.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string folder = folder_of(name);
        temporary_ = folder + "." + name.substr(folder.size()) + "." + std::to_string(::getpid());
        if (attempt > 0) {
            temporary_ += '-';
            temporary_ += std::to_string(attempt);
        }
        temporary_ += ".tmp";
        fd_ = calls_.open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0)
            return true;
        if (errno != EEXIST)
            break;
    }
    temporary_.clear();
    return fail("create");
}

bool ResultFile::write(const char* data, std::size_t size)
{
    while (size > 0) {
        const long n = calls_.write(fd_, data, size);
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
    if (calls_.fsync(fd_) != 0)
        return fail("write");
    const int fd = fd_;
    fd_ = -1;
    if (calls_.close(fd) != 0)
        return fail("write");
    if (calls_.rename(temporary_.c_str(), name_.c_str()) != 0)
        return fail("replace");
    temporary_.clear();
    sync_folder(folder_of(name_));
    return true;
}

void ResultFile::discard()
{
    const int saved = errno;
    if (fd_ >= 0) {
        calls_.close(fd_);
        fd_ = -1;
    }
    if (!temporary_.empty()) {
        calls_.unlink(temporary_.c_str());
        temporary_.clear();
    }
    errno = saved;
}

} // namespace varnel
