#pragma once

#include <string>

#include <windows.h>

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

// What the result file shares with the rest of the platform.

// The errno value that stands for a Windows error code in messages.
int errno_of(DWORD error);

// Sets errno from the thread's last error.
void take_last_error();

// `text`, in UTF-8, as a wide string.
std::wstring wide(const std::string& text);

bool is_folder(const std::wstring& path);

// The name of the new result file while it has one, for the Ctrl-C
// handler, which runs on a thread of its own, to remove.  It is only read
// or changed under a PendingLock.
extern std::wstring* pending_name;

class PendingLock {
public:
    PendingLock();
    ~PendingLock();
    PendingLock(const PendingLock&) = delete;
    PendingLock& operator=(const PendingLock&) = delete;
};

} // namespace varnel::platform
