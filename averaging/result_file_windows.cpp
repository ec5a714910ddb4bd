// The result file on Windows: a hidden new file beside the result, put in
// its place by MoveFileExW.
#include "result_file.hpp"

#include <cerrno>
#include <string>
#include <string_view>

#include <windows.h>

#include "file_names.hpp"
#include "platform_windows.hpp"

namespace varnel::platform {
namespace {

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

std::string folder_of(const std::string& path)
{
    const auto slash = path.find_last_of("/\\:");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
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

// Removes the new files for `base` that runs which were ended from outside
// left behind.  A live run's file is open without delete sharing, so that
// Windows itself refuses to remove it.
void remove_leftovers(const std::string& folder, const std::string& base)
{
    for (int slot = 0; slot < new_file_slots; ++slot)
        ::DeleteFileW(wide(folder + new_file_name(base, slot)).c_str());
}

} // namespace

const SystemCalls& system_calls()
{
    return real_calls;
}

} // namespace varnel::platform

namespace varnel {

bool ResultFile::give_name(bool)
{
    const std::string folder = platform::folder_of(target_);
    const std::string base = target_.substr(folder.size());
    for (int slot = 0; slot < new_file_slots; ++slot) {
        temporary_ = folder + new_file_name(base, slot);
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

bool ResultFile::create(const std::string& name, platform::Handle)
{
    discard();
    refusal_ = Refusal::none;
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
