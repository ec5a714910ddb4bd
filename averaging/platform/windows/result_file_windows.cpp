// The result file on Windows: a hidden new file beside the result, put in
// its place by a rename through its own handle.
#include "platform/result_file.hpp"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

#include <bcrypt.h>

#include "platform/folder.hpp"
#include "platform/windows/platform_windows.hpp"
#include "record/file_names.hpp"

namespace varnel::platform {
namespace {

void* system_create(const wchar_t* path)
{
    // Others may read it, nothing more: a file opened without delete
    // sharing cannot be removed or renamed by anyone while it is open.
    return ::CreateFileW(path, GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN,
                         nullptr);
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

bool system_show(void* file)
{
    FILE_BASIC_INFO basic{};
    if (::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) == 0)
        return false;
    basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN);
    if (basic.FileAttributes == 0)
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    return ::SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) != 0;
}

// MoveFileExW would open the file again, which its own sharing forbids;
// the rename that MoveFileExW makes is this one.  ReplaceFileW is no
// choice: it needs an earlier file, and one of its failures loses it.
bool system_replace(void* file, const wchar_t* to)
{
    const DWORD full_size = ::GetFullPathNameW(to, 0, nullptr, nullptr);
    if (full_size == 0)
        return false;
    std::wstring full(full_size, L'\0');
    const DWORD length = ::GetFullPathNameW(to, full_size, full.data(), nullptr);
    if (length == 0 || length >= full_size)
        return false;
    full.resize(length);
    const std::size_t size = offsetof(FILE_RENAME_INFO, FileName) + (full.size() + 1) * sizeof(wchar_t);
    std::vector<std::uint64_t> storage((size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
    auto* const rename = new (storage.data()) FILE_RENAME_INFO{};
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(full.size() * sizeof(wchar_t));
    full.copy(rename->FileName, full.size());
    return ::SetFileInformationByHandle(file, FileRenameInfo, rename, static_cast<DWORD>(size)) != 0;
}

void system_close(void* file)
{
    ::CloseHandle(file);
}

bool system_random(void* buffer, unsigned long size)
{
    if (BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, static_cast<PUCHAR>(buffer), size, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        return true;
    ::SetLastError(ERROR_GEN_FAILURE);
    return false;
}

constexpr SystemCalls real_calls{system_create,  system_write,       system_flush, system_show,
                                 system_replace, remove_when_closed, system_close, system_random};

// The path less its name (name_of): unlike folder_of, which drops the
// separator before the name, it keeps it, so that folder + name is the
// path again.
std::string folder_with_separator(const std::string& path)
{
    return path.substr(0, path.size() - name_of(path).size());
}

// True when another program has the file open, which keeps it from being
// replaced; a program that allows deletion keeps it so too.
bool held_open(const std::wstring& path)
{
    const HANDLE file = ::CreateFileW(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return ::GetLastError() == ERROR_SHARING_VIOLATION;
    ::CloseHandle(file);
    return false;
}

// Says (in errno) why the file at `path`, if any, must not be replaced: a
// folder, a read-only file, or one that the runner may not write, as the
// replaced programs' open for writing refused it.  Windows would keep a
// read-only file from being replaced, Wine would not; both refuse it here.
bool may_replace(const std::wstring& path)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return true;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        errno = EISDIR;
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        errno = EACCES;
        return false;
    }
    const HANDLE file = ::CreateFileW(path.c_str(), FILE_WRITE_DATA,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        ::CloseHandle(file);
        return true;
    }
    if (::GetLastError() != ERROR_ACCESS_DENIED)
        return true; // the replace finds out
    errno = EACCES;
    return false;
}

// The hidden names in `folder` (a folder part that ends in a separator, or
// "" for the working folder): none where it cannot be listed.
std::vector<std::string> hidden_names(const std::string& folder)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileExW(wide(folder + "*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                             nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::wstring_view name = found.cFileName;
        if (name.size() > 1 && name.front() == L'.' && name.ends_with(L".tmp"))
            names.push_back(narrow(name));
    } while (::FindNextFileW(search, &found) != 0);
    ::FindClose(search);
    return names;
}

// The hidden names of new files for `base` in `folder`, from `sweep`'s
// listing of the folder, or from a listing of its own.
std::vector<std::string> leftover_names(const std::string& folder, const std::string& base, LeftoverSweep* sweep)
{
    const auto mine = [&](const std::string& name) { return is_new_file_name(name, base); };
    if (sweep == nullptr) {
        std::vector<std::string> names = hidden_names(folder);
        std::erase_if(names, [&](const std::string& name) { return !mine(name); });
        return names;
    }
    // The folder is told by its volume and file index, as a path would not
    // tell it: the same folder has many.
    const HANDLE handle = ::CreateFileW(wide(folder + ".").c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return {};
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = ::GetFileInformationByHandle(handle, &info) != 0;
    ::CloseHandle(handle);
    if (!known)
        return {};
    return sweep->take(
        info.dwVolumeSerialNumber, (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
        [&] { return hidden_names(folder); }, mine);
}

// Removes the hidden file at `path` when a run that was ended from outside
// left it: a file, not a folder or a link, that nobody has open.  A live
// run holds its file open without delete sharing, so that the open here,
// which shares nothing, fails.
void remove_leftover(const std::string& path)
{
    const HANDLE file = ::CreateFileW(wide(path).c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(file, &info) != 0
        && (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0)
        remove_when_closed(file);
    ::CloseHandle(file);
}

// How long a run waits for a result that another program holds open to be
// let go: a second attempt at once, then pauses that double, some 1 s in
// all.
constexpr int replace_attempts = 8;
constexpr DWORD first_pause_ms = 16;

} // namespace

const SystemCalls& system_calls()
{
    return real_calls;
}

} // namespace varnel::platform

namespace varnel {

// How often a hidden name is drawn again when the one drawn is taken.
// Nobody can predict the names, so only chance takes one, and sixty bits
// of chance make a second draw all but unheard of.
constexpr int name_draws = 16;

// Creates the new file under a hidden name drawn at random; CREATE_NEW
// never takes a file that is there already, nor follows a link.
bool ResultFile::give_name(bool)
{
    const std::string folder = platform::folder_with_separator(target_);
    const std::string base = target_.substr(folder.size());
    for (int draw = 0; draw < name_draws; ++draw) {
        NewFileRandom random{};
        if (!calls_.random(random.data(), static_cast<unsigned long>(random.size()))) {
            platform::take_last_error();
            return false;
        }
        const std::string name = folder + new_file_name(base, random);
        DWORD error = ERROR_SUCCESS;
        {
            // Created and noted as one step, so that a Ctrl-C that removes
            // the noted files never misses this one.
            const platform::PendingLock lock;
            void* const file = calls_.create(platform::wide(name).c_str());
            if (file != INVALID_HANDLE_VALUE) {
                file_ = reinterpret_cast<platform::Handle>(file);
                temporary_ = name;
                platform::add_pending(file);
                return true;
            }
            error = ::GetLastError();
        }
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            errno = platform::errno_of(error);
            return false;
        }
    }
    errno = EEXIST;
    return false;
}

// Links are not followed: the name itself is replaced, so no link can lead
// the result onto the day file or anywhere else.  A hard link to the day
// file loses only that name.
bool ResultFile::look(const std::string& name, const Identity&, bool, platform::Handle&)
{
    target_ = name;
    return platform::may_replace(platform::wide(target_)) || fail("replace");
}

bool ResultFile::create(const std::string& name, platform::Handle)
{
    discard();
    refusal_ = Refusal::none;
    platform::Handle unused = platform::no_handle;
    if (!look(name, {}, true, unused))
        return false;
    return give_name(true) || fail("create");
}

bool ResultFile::judge(const std::string& name, const std::string&)
{
    discard();
    refusal_ = Refusal::none;
    platform::Handle unused = platform::no_handle;
    if (!look(name, {}, false, unused))
        return false;
    // The right to add a file to the folder, asked by an open that asks
    // for it and does nothing with it.
    const std::string folder = platform::folder_with_separator(target_);
    const HANDLE handle = ::CreateFileW(platform::wide(folder + ".").c_str(), FILE_ADD_FILE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        platform::take_last_error();
        return fail("create");
    }
    ::CloseHandle(handle);
    return true;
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
    void* const file = reinterpret_cast<void*>(file_);
    if (!calls_.flush(file)) {
        platform::take_last_error();
        return fail("write");
    }
    const std::wstring to = platform::wide(target_);
    if (!platform::may_replace(to))
        return fail("replace");
    if (!calls_.show(file)) {
        platform::take_last_error();
        return fail("replace");
    }
    // Another run of the same day, or a program that shows the result,
    // may hold it open for a moment, and Windows refuses a file held open
    // as it refuses one that the runner may not touch: either is tried
    // again for a while, at once the first time, since the holder may have
    // let go meanwhile.  The pauses are made without the lock, so that
    // Ctrl-C is acted on at once.
    DWORD pause = 0;
    for (int attempt = 1;; ++attempt) {
        DWORD error = ERROR_SUCCESS;
        {
            const platform::PendingLock lock;
            if (calls_.replace(file, to.c_str())) {
                platform::remove_pending(file);
                temporary_.clear();
                break;
            }
            error = ::GetLastError();
        }
        const bool folder = platform::is_folder(to);
        const bool refused = error == ERROR_SHARING_VIOLATION || (error == ERROR_ACCESS_DENIED && !folder);
        if (!refused || attempt == platform::replace_attempts) {
            // Say which it was: held open, or not the runner's to replace.
            const bool held = error == ERROR_SHARING_VIOLATION || (refused && platform::held_open(to));
            errno = held ? EBUSY : folder ? EISDIR : platform::errno_of(error);
            return fail("replace");
        }
        ::Sleep(pause);
        pause = pause == 0 ? platform::first_pause_ms : 2 * pause;
    }
    file_ = platform::no_handle;
    calls_.close(file);
    // Only a run that has succeeded looks for what killed runs left.
    const std::string folder = platform::folder_with_separator(target_);
    for (const std::string& name : platform::leftover_names(folder, target_.substr(folder.size()), sweep_))
        platform::remove_leftover(folder + name);
    return true;
}

void ResultFile::discard()
{
    const int saved = errno;
    if (file_ != platform::no_handle) {
        void* const file = reinterpret_cast<void*>(file_);
        bool removed = true;
        {
            const platform::PendingLock lock;
            removed = temporary_.empty() || calls_.remove(file);
            platform::remove_pending(file);
        }
        file_ = platform::no_handle;
        calls_.close(file);
        if (!removed)
            ::DeleteFileW(platform::wide(temporary_).c_str());
        temporary_.clear();
    }
    errno = saved;
}

bool ResultToCheck::open(const std::string& name)
{
    platform::FileInfo info;
    if (!platform::file_info(name, info, error_))
        return false;
    if (!info.exists) {
        missing_ = true;
        return true;
    }
    if (info.folder) {
        error_ = EISDIR;
        return false;
    }
    // Only a regular file is compared; a pipe or a device would hold the
    // run up.
    if (!info.regular) {
        not_regular_ = true;
        return false;
    }
    errno = 0;
    file_ = platform::open_for_reading(name, true);
    if (file_ == platform::no_handle) {
        error_ = errno != 0 ? errno : EACCES;
        return false;
    }
    return true;
}

LogFile::~LogFile()
{
    if (file_ != platform::no_handle)
        ::CloseHandle(reinterpret_cast<HANDLE>(file_));
}

// Links are followed, as any program's open follows them; what they lead
// to is judged by the run, which refuses its own day files and results.
bool LogFile::look(const std::string& name)
{
    path_ = name;
    platform::FileInfo info;
    int error = 0;
    if (!platform::file_info(name, info, error))
        return refuse(Refusal::none, error);
    if (info.folder)
        return refuse(Refusal::none, EISDIR);
    exists_ = info.exists;
    regular_ = info.regular;
    device_ = info.device;
    inode_ = info.inode;
    const std::string folder = platform::folder_of(name);
    platform::FileInfo folder_info;
    if (!platform::file_info(folder.empty() ? "." : folder, folder_info, error))
        return refuse(Refusal::none, error);
    if (!folder_info.exists)
        return refuse(Refusal::none, ENOENT);
    folder_device_ = folder_info.device;
    folder_inode_ = folder_info.inode;
    name_ = platform::name_of(name);
    return true;
}

bool LogFile::open()
{
    // Made only where nothing stands yet, or opened where what was judged
    // stands, and emptied once it is known to be that file.
    const HANDLE file = ::CreateFileW(platform::wide(path_).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      exists_ ? OPEN_EXISTING : CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        return refuse(code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS ? Refusal::changed : Refusal::none,
                      platform::errno_of(code));
    }
    file_ = reinterpret_cast<platform::Handle>(file);
    if (!exists_ || !regular_)
        return true;
    BY_HANDLE_FILE_INFORMATION about{};
    if (::GetFileInformationByHandle(file, &about) == 0)
        return refuse(Refusal::none, platform::errno_of(::GetLastError()));
    const std::uint64_t index = (static_cast<std::uint64_t>(about.nFileIndexHigh) << 32) | about.nFileIndexLow;
    if (about.dwVolumeSerialNumber != device_ || index != inode_)
        return refuse(Refusal::changed, 0);
    if (::SetEndOfFile(file) == 0)
        return refuse(Refusal::none, platform::errno_of(::GetLastError()));
    return true;
}

void LogFile::use_stream(std::FILE* stream)
{
    stream_ = stream;
}

int LogFile::write_line(std::string_view line)
{
    if (stream_ != nullptr) {
        // The C runtime's text mode ends the line as the console's are.
        const std::string whole = std::string(line) + "\n";
        return platform::write_stream(stream_, whole.data(), whole.size());
    }
    const std::string whole = std::string(line) + "\r\n";
    const HANDLE file = reinterpret_cast<HANDLE>(file_);
    for (std::size_t at = 0; at < whole.size();) {
        DWORD written = 0;
        if (::WriteFile(file, whole.data() + at, static_cast<DWORD>(whole.size() - at), &written, nullptr) == 0)
            return platform::errno_of(::GetLastError());
        if (written == 0)
            return EIO;
        at += written;
    }
    return 0;
}

} // namespace varnel
