#pragma once

#include <string>
#include <string_view>

#include <windows.h>

#include "platform/platform.hpp"

namespace varnel::platform {

// The system calls of a ResultFile on Windows.  Each returns false (or an
// invalid handle) on failure, with the thread's last error set.  The new
// file is renamed and deleted through its own handle, so that it is never
// open with delete sharing: no other program, and no other run's sweep of
// leftovers, can remove it while it is open.
struct SystemCalls {
    // Creates the new, hidden file, which must not exist yet.
    void* (*create)(const wchar_t* path);
    bool (*write)(void* file, const void* data, unsigned long size, unsigned long* written);
    bool (*flush)(void* file);
    // Clears the hidden attribute, so that the result is not hidden.
    bool (*show)(void* file);
    // Gives the open file the name `to` in one step, in place of a file of
    // that name; the same rename as MoveFileExW's.
    bool (*replace)(void* file, const wchar_t* to);
    // Marks the open file to be removed once it is closed.
    bool (*remove)(void* file);
    // Closes the file; it cannot fail in a way that loses anything.
    void (*close)(void* file);
    // Fills `buffer` with `size` bytes from the system's random source.
    bool (*random)(void* buffer, unsigned long size);
};

// What the result file shares with the rest of the platform.

// The errno value that stands for a Windows error code in messages.
int errno_of(DWORD error);

// Sets errno from the thread's last error.
void take_last_error();

// `text`, in UTF-8, as a wide string, and back.
std::wstring utf16(const std::string& text);
std::string narrow(std::wstring_view text);

// The path `path`, in UTF-8, as the system's calls take it: as a wide
// string, or where its full path is too long for them, that full path in
// the form that no length limit applies to (\\?\C:\..., \\?\UNC\... for a
// share), so that no long-path setting is needed.  Every path goes to the
// system through it.
std::wstring wide(const std::string& path);

bool is_folder(const std::wstring& path);

// Marks the open `file` to be removed once its last handle is closed; the
// handle must have been opened with delete access.
bool remove_when_closed(void* file);

// The new result files while they have names of their own, one for each
// day that runs, for the Ctrl-C handler, which runs on a thread of its
// own, to remove through these handles.  Added and removed only under a
// PendingLock.
void add_pending(void* file);
void remove_pending(void* file);

} // namespace varnel::platform
