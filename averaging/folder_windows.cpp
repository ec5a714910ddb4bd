// What the archive form asks of Windows: paths, folders, wildcards and
// processors.  Paths are UTF-8 inside the programs and wide at the system.
#include "folder.hpp"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <thread>

#include <windows.h>

#include <io.h>

#include "escape_bytes.hpp"
#include "platform_windows.hpp"

namespace varnel::platform {
namespace {

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

// Where the folder part of `path` ends: after its last separator, or after
// a drive's colon.
std::size_t name_start(const std::string& path)
{
    const auto at = path.find_last_of("/\\:");
    return at == std::string::npos ? 0 : at + 1;
}

std::int64_t nanoseconds(const LARGE_INTEGER& hundreds)
{
    return static_cast<std::int64_t>(hundreds.QuadPart) * 100;
}

} // namespace

bool file_info(const std::string& path, FileInfo& info, int& error)
{
    info = {};
    if (path.empty()) {
        error = ENOENT;
        return true;
    }
    // Backup semantics let a folder be opened too.
    const HANDLE file = ::CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // A wildcard that matched nothing is a name no file can have.
        const DWORD code = ::GetLastError();
        const bool none = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME;
        error = none ? ENOENT : errno_of(code);
        return none;
    }
    const DWORD type = ::GetFileType(file);
    if (type != FILE_TYPE_DISK) {
        // A device or a pipe, which tells nothing more of itself.
        ::CloseHandle(file);
        info.exists = true;
        return true;
    }
    BY_HANDLE_FILE_INFORMATION about{};
    FILE_BASIC_INFO times{};
    const bool ok = ::GetFileInformationByHandle(file, &about) != 0
                    && ::GetFileInformationByHandleEx(file, FileBasicInfo, &times, sizeof times) != 0;
    if (!ok)
        error = errno_of(::GetLastError());
    ::CloseHandle(file);
    if (!ok)
        return false;
    info.exists = true;
    info.folder = (about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    info.regular = !info.folder;
    info.device = about.dwVolumeSerialNumber;
    info.inode = (static_cast<std::uint64_t>(about.nFileIndexHigh) << 32) | about.nFileIndexLow;
    info.size = (static_cast<std::uint64_t>(about.nFileSizeHigh) << 32) | about.nFileSizeLow;
    info.modified = nanoseconds(times.LastWriteTime);
    info.changed = nanoseconds(times.ChangeTime);
    return true;
}

bool folder_entries(const std::string& path, std::vector<std::string>& names, int& error)
{
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW(wide(join_path(path.empty() ? "." : path, "*")).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        error = errno_of(::GetLastError());
        return false;
    }
    do {
        const std::wstring_view name = found.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(narrow(name));
    } while (::FindNextFileW(search, &found) != 0);
    const DWORD code = ::GetLastError();
    ::FindClose(search);
    if (code != ERROR_NO_MORE_FILES) {
        error = errno_of(code);
        return false;
    }
    return true;
}

std::string join_path(const std::string& folder, std::string_view name)
{
    if (folder.empty())
        return std::string(name);
    const char last = folder.back();
    return is_separator(last) || last == ':' ? folder + std::string(name) : folder + "\\" + std::string(name);
}

std::string shown_path(std::string_view path)
{
    return escape_bytes(path, Backslash::kept);
}

std::string folder_of(const std::string& path)
{
    std::size_t end = name_start(path);
    // "C:\x" keeps its root, "d\x" drops the separator.
    while (end > 1 && is_separator(path[end - 1]) && path[end - 2] != ':' && !is_separator(path[end - 2]))
        --end;
    return path.substr(0, end);
}

std::string name_of(const std::string& path)
{
    return path.substr(name_start(path));
}

std::vector<std::string> expand_arguments(int argc, char** argv)
{
    // The command prompt passes wildcards as typed.
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.find_first_of("*?") == std::string::npos || argument.rfind('-', 0) == 0) {
            arguments.push_back(argument);
            continue;
        }
        std::vector<std::string> matches;
        WIN32_FIND_DATAW found{};
        const HANDLE search = ::FindFirstFileW(wide(argument).c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            const std::string folder = argument.substr(0, name_start(argument));
            do {
                const std::wstring_view name = found.cFileName;
                if (name != L"." && name != L"..")
                    matches.push_back(folder + narrow(name));
            } while (::FindNextFileW(search, &found) != 0);
            ::FindClose(search);
        }
        // A pattern that matches nothing stands for itself, and fails as a
        // path that does not exist.
        if (matches.empty())
            matches.push_back(argument);
        std::sort(matches.begin(), matches.end());
        arguments.insert(arguments.end(), matches.begin(), matches.end());
    }
    return arguments;
}

std::vector<std::string> utf8_arguments(int argc, wchar_t** argv)
{
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i)
        arguments.push_back(narrow(argv[i]));
    return arguments;
}

unsigned processor_count()
{
    DWORD count = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    if (count == 0)
        count = std::max(std::thread::hardware_concurrency(), 1u);
    // Within one processor group, the process may be held to some of them
    // (start /affinity); its mask tells only of its own group.
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (count <= 64 && ::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) != 0 && process != 0) {
        unsigned allowed = 0;
        for (; process != 0; process &= process - 1)
            ++allowed;
        count = std::min<DWORD>(count, allowed);
    }
    return count;
}

std::uint64_t free_descriptors()
{
    // Handles have no limit of their own that a run could reach.
    return std::numeric_limits<std::uint64_t>::max();
}

bool is_terminal(std::FILE* stream)
{
    return ::_isatty(::_fileno(stream)) != 0;
}

} // namespace varnel::platform
