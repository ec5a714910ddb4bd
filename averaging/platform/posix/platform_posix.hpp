#pragma once

#include <cstddef>

#include <sys/stat.h>

#include "platform/platform.hpp"

namespace varnel::platform {

// The system calls of a ResultFile on a POSIX system.  Paths are relative
// to the folder `dir`, an open descriptor.
struct SystemCalls {
    int (*open)(int dir, const char* path, int flags, unsigned mode);
    long (*write)(int fd, const void* data, std::size_t size);
    int (*fchown)(int fd, unsigned owner, unsigned group);
    int (*fchmod)(int fd, unsigned mode);
    int (*fsetxattr)(int fd, const char* name, const void* value, std::size_t size);
    int (*fsync)(int fd);
    // Gives the unnamed file open as `fd` the name `path`.
    int (*link)(int fd, int dir, const char* path);
    // Renames `from` to `to`; with `no_replace`, only while `to` does not
    // exist.
    int (*rename)(int dir, const char* from, const char* to, bool no_replace);
    int (*unlink)(int dir, const char* path);
    int (*fstatat)(int dir, const char* path, struct stat* st, int flags);
    // Takes a lock of `type` (F_RDLCK or F_WRLCK) on the whole open file,
    // without waiting.
    int (*lock)(int fd, short type);
    // Fills `buffer` with `size` bytes from the system's random source.
    int (*random)(void* buffer, std::size_t size);
    int (*fremovexattr)(int fd, const char* name);
    // The folder's inode flags (FS_IOC_GETFLAGS), as the append-only and
    // immutable flags.
    int (*folder_flags)(int dir, int* flags);
};

// The new files that an interrupting signal removes before it ends the
// process: those that have a name but are not yet in place.  Entries are
// added and removed, and files named and put in place, under a
// PendingLock, so that an interrupt never sees half a change.

// Adds the file `name` in the folder `dir`; returns its entry.
int add_pending(int dir, const char* name);
void remove_pending(int entry);

} // namespace varnel::platform
