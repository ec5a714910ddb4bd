#pragma once

#include <cstddef>

#include "platform.hpp"

namespace varnel::platform {

// The system calls of a ResultFile on a POSIX system.
struct SystemCalls {
    int (*open)(const char* path, int flags, unsigned mode);
    long (*write)(int fd, const void* data, std::size_t size);
    int (*fchown)(int fd, unsigned owner, unsigned group);
    int (*fchmod)(int fd, unsigned mode);
    int (*fsync)(int fd);
    // Gives the unnamed file open as `fd` the name `path`.
    int (*link)(int fd, const char* path);
    int (*close)(int fd);
    int (*rename)(const char* from, const char* to);
    int (*unlink)(const char* path);
};

} // namespace varnel::platform
