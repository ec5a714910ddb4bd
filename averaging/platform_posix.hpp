#pragma once

#include <cstddef>

#include <signal.h>

#include "platform.hpp"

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
};

// The new files that an interrupting signal removes before it ends the
// process: those that have a name but are not yet in place.  Each entry
// is added and removed while the signals are held back.

// Adds the file `name` in the folder `dir`.  Returns its entry, or -1 when
// the name is too long to keep or every entry is taken.
int add_pending(int dir, const char* name);
void remove_pending(int entry);

// Holds the interrupting signals back while it lives, so that the handler
// never sees half a change.
class HeldSignals {
public:
    HeldSignals();
    ~HeldSignals();
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;

private:
    sigset_t saved_;
};

} // namespace varnel::platform
