#pragma once

#include "platform.hpp"

namespace varnel::platform {

// The system calls of a ResultFile on Windows.  Each returns false (or an
// invalid handle) on failure, with the thread's last error set.
struct SystemCalls {
    // Creates the new file, which must not exist yet.
    void* (*create)(const wchar_t* path);
    bool (*write)(void* file, const void* data, unsigned long size, unsigned long* written);
    bool (*flush)(void* file);
    bool (*close)(void* file);
    // Puts `from` in place of `to` in one step.
    bool (*replace)(const wchar_t* from, const wchar_t* to);
    bool (*remove)(const wchar_t* path);
};

} // namespace varnel::platform
