// The programs' platform on Windows: the day file, the result file, the
// console and the console's Ctrl-C.
#include "platform_windows.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include <windows.h>

#include <io.h>

#include "file_names.hpp"
#include "result_file.hpp"

namespace varnel::platform {
namespace {

// The Windows error codes that messages name, as the errno values that
// the rest of the programs speak.
int errno_of(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
        return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EBUSY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
        return EINVAL;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
        return EPIPE;
    default:
        return EIO;
    }
}

// Sets errno from the thread's last error.
void take_last_error()
{
    errno = errno_of(::GetLastError());
}

std::wstring wide(const std::string& text)
{
    if (text.empty())
        return {};
    const int size = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

void* system_create(const wchar_t* path)
{
    // Others may delete it, so that the Ctrl-C handler can remove it while
    // it is open; nobody else may read or write it.
    return ::CreateFileW(path, GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool system_write(void* file, const void* data, unsigned long size, unsigned long* written)
{
    DWORD done = 0;
    const bool ok = ::WriteFile(file, data, size, &done, nullptr) != 0;
    *written = done;
    return ok;
}

bool system_flush(void* file)
{
    return ::FlushFileBuffers(file) != 0;
}

bool system_close(void* file)
{
    return ::CloseHandle(file) != 0;
}

bool system_replace(const wchar_t* from, const wchar_t* to)
{
    return ::MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool system_remove(const wchar_t* path)
{
    return ::DeleteFileW(path) != 0;
}

constexpr SystemCalls real_calls{system_create, system_write,   system_flush,
                                 system_close,  system_replace, system_remove};

// The name of the new result file while it has one, for the Ctrl-C
// handler, which runs on a thread of its own, to remove.
SRWLOCK pending_lock = SRWLOCK_INIT;
std::wstring* pending_name = nullptr;

class PendingLock {
public:
    PendingLock() { ::AcquireSRWLockExclusive(&pending_lock); }
    ~PendingLock() { ::ReleaseSRWLockExclusive(&pending_lock); }
    PendingLock(const PendingLock&) = delete;
    PendingLock& operator=(const PendingLock&) = delete;
};

BOOL WINAPI on_console_event(DWORD)
{
    const PendingLock lock;
    if (pending_name != nullptr)
        ::DeleteFileW(pending_name->c_str());
    // The default handler then ends the process as usual.
    return FALSE;
}

std::string folder_of(const std::string& path)
{
    const auto slash = path.find_last_of("/\\:");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool is_folder(const std::wstring& path)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// True when another program holds the file open without letting others
// delete it, which a replace needs.
bool held_open(const std::wstring& path)
{
    const HANDLE file = ::CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return ::GetLastError() == ERROR_SHARING_VIOLATION;
    ::CloseHandle(file);
    return false;
}

// Removes the new files that earlier runs for the same target left behind
// when they were ended from outside: hidden files of this program's naming
// whose process is gone.  A file of a process that still runs is its own.
void remove_leftovers(const std::string& folder, const std::string& base)
{
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW(wide(folder + "." + base + ".*.tmp").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        std::string name;
        for (const wchar_t c : std::wstring_view(found.cFileName))
            name += c < 128 ? static_cast<char>(c) : '?';
        unsigned long pid = 0;
        if (!is_new_file_name(name, base, pid) || pid == ::GetCurrentProcessId())
            continue;
        const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
        if (process != nullptr) {
            DWORD code = 0;
            const bool running = ::GetExitCodeProcess(process, &code) != 0 && code == STILL_ACTIVE;
            ::CloseHandle(process);
            if (running)
                continue;
        } else if (::GetLastError() != ERROR_INVALID_PARAMETER) {
            continue; // it runs, but is not ours to look at
        }
        ::DeleteFileW(wide(folder + name).c_str());
    } while (::FindNextFileW(search, &found) != 0);
    ::FindClose(search);
}

} // namespace

const SystemCalls& system_calls()
{
    return real_calls;
}

Handle open_for_reading(const std::string& name)
{
    const std::wstring path = wide(name);
    if (is_folder(path))
        return no_handle;
    // Others may go on writing the day file, as a logger does.
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    return file == INVALID_HANDLE_VALUE ? no_handle : reinterpret_cast<Handle>(file);
}

long read(Handle file, char* buffer, std::size_t size)
{
    DWORD got = 0;
    const auto want = static_cast<DWORD>(size < (1u << 30) ? size : (1u << 30));
    if (::ReadFile(reinterpret_cast<HANDLE>(file), buffer, want, &got, nullptr) == 0) {
        take_last_error();
        return -1;
    }
    return static_cast<long>(got);
}

bool rewind(Handle file)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(file);
    LARGE_INTEGER start{};
    return ::GetFileType(handle) == FILE_TYPE_DISK && ::SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) != 0;
}

void close(Handle file)
{
    ::CloseHandle(reinterpret_cast<HANDLE>(file));
}

std::string describe_error(int error)
{
    // Windows' own texts for these differ from one version to the next;
    // the messages say the same on every system.
    switch (error) {
    case ENOENT:
        return "No such file or directory";
    case EACCES:
        return "Permission denied";
    case EBUSY:
        return "The file is open in another program";
    case ENOSPC:
        return "No space left on device";
    case EEXIST:
        return "File exists";
    case EROFS:
        return "Read-only file system";
    case ENAMETOOLONG:
        return "File name too long";
    case EINVAL:
        return "Invalid argument";
    case EPIPE:
        return "Broken pipe";
    case EISDIR:
        return "Is a directory";
    case EIO:
        return "Input/output error";
    default:
        return std::strerror(error);
    }
}

int write_stream(std::FILE* stream, const char* data, std::size_t size)
{
    errno = 0;
    ::SetLastError(ERROR_SUCCESS);
    if (std::fwrite(data, 1, size, stream) == size && std::fflush(stream) == 0)
        return 0;
    // The C runtime turns a pipe that nobody reads into "Invalid argument";
    // the system's own code says what happened.
    const DWORD error = ::GetLastError();
    if (error != ERROR_SUCCESS)
        return errno_of(error);
    return errno != 0 ? errno : EIO;
}

std::string_view line_end()
{
    return "\r\n";
}

bool echoes_input(std::FILE* in, std::FILE* out)
{
    return ::_isatty(::_fileno(in)) != 0 && ::_isatty(::_fileno(out)) != 0;
}

void set_up_process()
{
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

} // namespace varnel::platform

namespace varnel {

bool ResultFile::give_name(bool)
{
    const std::string folder = platform::folder_of(target_);
    const std::string base = target_.substr(folder.size());
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary_ = folder + new_file_name(base, ::GetCurrentProcessId(), attempt);
        const platform::PendingLock lock;
        const std::wstring path = platform::wide(temporary_);
        void* const file = calls_.create(path.c_str());
        if (file != INVALID_HANDLE_VALUE) {
            file_ = reinterpret_cast<platform::Handle>(file);
            delete platform::pending_name;
            platform::pending_name = new std::wstring(path);
            return true;
        }
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            break;
    }
    platform::take_last_error();
    temporary_.clear();
    return false;
}

bool ResultFile::create(const std::string& name)
{
    target_ = name;
    const std::string folder = platform::folder_of(target_);
    platform::remove_leftovers(folder, target_.substr(folder.size()));
    return give_name(true) || fail("create");
}

bool ResultFile::write(const char* data, std::size_t size)
{
    while (size > 0) {
        const auto chunk = static_cast<unsigned long>(size < (1u << 30) ? size : (1u << 30));
        unsigned long written = 0;
        if (!calls_.write(reinterpret_cast<void*>(file_), data, chunk, &written)) {
            platform::take_last_error();
            return fail("write");
        }
        if (written == 0) {
            errno = EIO;
            return fail("write");
        }
        data += written;
        size -= written;
    }
    return true;
}

bool ResultFile::commit()
{
    if (!calls_.flush(reinterpret_cast<void*>(file_))) {
        platform::take_last_error();
        return fail("write");
    }
    void* const file = reinterpret_cast<void*>(file_);
    file_ = platform::no_handle;
    if (!calls_.close(file)) {
        platform::take_last_error();
        return fail("write");
    }
    const std::wstring from = platform::wide(temporary_);
    const std::wstring to = platform::wide(target_);
    // Windows keeps a read-only file from being replaced; Wine does not.
    // Both refuse it here alike.
    const DWORD attributes = ::GetFileAttributesW(to.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0
        && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        errno = EACCES;
        return fail("replace");
    }
    bool replaced = false;
    {
        const platform::PendingLock lock;
        replaced = calls_.replace(from.c_str(), to.c_str());
        if (replaced) {
            delete platform::pending_name;
            platform::pending_name = nullptr;
            temporary_.clear();
        }
    }
    if (!replaced) {
        platform::take_last_error();
        // Windows refuses a folder and a file that another program holds
        // open as it refuses a file it may not touch; say which.
        if (platform::is_folder(to))
            errno = EISDIR;
        else if (errno == EACCES && platform::held_open(to))
            errno = EBUSY;
        return fail("replace");
    }
    return true;
}

void ResultFile::discard()
{
    const int saved = errno;
    if (file_ != platform::no_handle) {
        calls_.close(reinterpret_cast<void*>(file_));
        file_ = platform::no_handle;
    }
    if (!temporary_.empty()) {
        const platform::PendingLock lock;
        calls_.remove(platform::wide(temporary_).c_str());
        delete platform::pending_name;
        platform::pending_name = nullptr;
        temporary_.clear();
    }
    errno = saved;
}

} // namespace varnel
