// What the archive form asks of Windows: paths, folders, wildcards and
// processors.  Paths are UTF-8 inside the programs and wide at the system.
#include "platform/folder.hpp"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <thread>

#include <windows.h>

#include <io.h>

#include "platform/windows/platform_windows.hpp"
#include "record/escape_bytes.hpp"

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

bool has_wildcard(std::string_view text)
{
    return text.find_first_of("*?") != std::string_view::npos;
}

// `text` in capitals, as the file system compares names.
std::wstring upper(std::wstring text)
{
    if (!text.empty())
        ::CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

// True when `name` matches `pattern`, without regard to case: "*" for any
// characters, "?" for one.  The system's own search matches the short 8.3
// names too ("*.txt" finds "notes.txt1" by "NOTES~1.TXT"), so each of its
// matches is judged again here.
bool matches(std::wstring_view pattern, std::wstring_view name)
{
    // One character: a surrogate pair counts as one.
    const auto length = [](std::wstring_view text, std::size_t at) -> std::size_t {
        return at + 1 < text.size() && text[at] >= 0xD800 && text[at] <= 0xDBFF && text[at + 1] >= 0xDC00
                       && text[at + 1] <= 0xDFFF
                   ? 2
                   : 1;
    };
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t star = std::wstring_view::npos; // the last "*" and where its match ended
    std::size_t star_name = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == L'*') {
            star = ++p;
            star_name = n;
        } else if (p < pattern.size() && pattern[p] == L'?') {
            ++p;
            n += length(name, n);
        } else if (p < pattern.size() && pattern[p] == name[n]) {
            ++p;
            ++n;
        } else if (star != std::wstring_view::npos) {
            p = star;
            star_name += length(name, star_name);
            n = star_name;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == L'*')
        ++p;
    return p == pattern.size() && n == name.size();
}

// How long the root of `path` is, which wildcards never stand in: C:\ or
// C: or a separator, \\server\share\ for a share, none for a relative
// path.
std::size_t root_length(const std::string& path)
{
    if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
        std::size_t at = 2;
        for (int part = 0; part < 2 && at < path.size(); ++part) {
            while (at < path.size() && !is_separator(path[at]))
                ++at;
            if (at < path.size())
                ++at;
        }
        return at;
    }
    if (path.size() >= 2 && path[1] == ':')
        return path.size() >= 3 && is_separator(path[2]) ? 3 : 2;
    return !path.empty() && is_separator(path[0]) ? 1 : 0;
}

// The paths that the wildcards of `pattern` stand for, in any part: each
// part with a wildcard is searched for in each folder that the parts
// before it came to, and only folders lead on.
std::vector<std::string> expand(const std::string& pattern)
{
    const std::size_t root = root_length(pattern);
    std::vector<std::string> parts;
    for (std::size_t at = root; at <= pattern.size();) {
        std::size_t end = pattern.find_first_of("/\\", at);
        if (end == std::string::npos)
            end = pattern.size();
        if (end > at)
            parts.push_back(pattern.substr(at, end - at));
        at = end + 1;
    }
    // A pattern that ends with a separator matches folders only.
    const bool folders_only = !pattern.empty() && is_separator(pattern.back());
    std::vector<std::string> paths = {pattern.substr(0, root)};
    for (std::size_t i = 0; i < parts.size() && !paths.empty(); ++i) {
        const bool last = i + 1 == parts.size() && !folders_only;
        std::vector<std::string> next;
        for (const std::string& folder : paths) {
            if (!has_wildcard(parts[i])) {
                next.push_back(join_path(folder, parts[i]));
                continue;
            }
            const std::wstring wanted = upper(utf16(parts[i]));
            WIN32_FIND_DATAW found{};
            const HANDLE search = ::FindFirstFileW(wide(join_path(folder, parts[i])).c_str(), &found);
            if (search == INVALID_HANDLE_VALUE)
                continue;
            std::vector<std::string> names;
            do {
                const std::wstring_view name = found.cFileName;
                if (name != L"." && name != L".." && matches(wanted, upper(std::wstring(name)))
                    && (last || (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0))
                    names.push_back(narrow(name));
            } while (::FindNextFileW(search, &found) != 0);
            ::FindClose(search);
            std::sort(names.begin(), names.end());
            for (const std::string& name : names)
                next.push_back(join_path(folder, name));
        }
        paths = std::move(next);
    }
    // The parts after a wildcard's match may lead nowhere, as "2008" in a
    // logger*\2008 whose match holds none.
    std::erase_if(paths, [](const std::string& path) {
        FileInfo info;
        int error = 0;
        return !file_info(path, info, error) || !info.exists;
    });
    if (folders_only)
        for (std::string& path : paths)
            path += '\\';
    return paths;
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

FolderWalk::FolderWalk(std::size_t held_at_most) : held_at_most_(held_at_most)
{
}

FolderWalk::~FolderWalk() = default;

bool FolderWalk::start(const std::string& path, FileInfo& info, int& error)
{
    levels_.clear();
    if (!file_info(path.empty() ? "." : path, info, error))
        return false;
    if (!info.exists || !info.folder) {
        error = info.exists ? ENOTDIR : ENOENT;
        return false;
    }
    levels_.push_back({path.empty() ? "." : path, info.device, info.inode, -1});
    return true;
}

bool FolderWalk::list(std::vector<FolderEntry>& entries, int& error)
{
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW(wide(join_path(levels_.back().name, "*")).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        error = errno_of(::GetLastError());
        return false;
    }
    do {
        const std::wstring_view name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        const DWORD attributes = found.dwFileAttributes;
        entries.push_back({narrow(name), (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? FolderEntry::Type::link
                                         : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? FolderEntry::Type::folder
                                         : (attributes & FILE_ATTRIBUTE_DEVICE) != 0      ? FolderEntry::Type::other
                                                                                     : FolderEntry::Type::regular});
    } while (::FindNextFileW(search, &found) != 0);
    const DWORD code = ::GetLastError();
    ::FindClose(search);
    if (code != ERROR_NO_MORE_FILES) {
        error = errno_of(code);
        return false;
    }
    return true;
}

bool FolderWalk::look_up(const std::string& name, FileInfo& info, int& error)
{
    return file_info(join_path(levels_.back().name, name), info, error);
}

bool FolderWalk::enter(const std::string& name, FileInfo& info, int& error)
{
    const std::string path = join_path(levels_.back().name, name);
    if (!file_info(path, info, error))
        return false;
    if (!info.exists || !info.folder) {
        error = info.exists ? ENOTDIR : ENOENT;
        return false;
    }
    levels_.push_back({path, info.device, info.inode, -1});
    return true;
}

void FolderWalk::leave()
{
    levels_.pop_back();
}

std::vector<std::string> path_parts(const std::string& path)
{
    std::string_view rest = path;
    // The forms that take no length limit stand for the paths after them.
    if (rest.size() >= 4 && is_separator(rest[0]) && is_separator(rest[1]) && (rest[2] == '?' || rest[2] == '.')
        && is_separator(rest[3])) {
        rest.remove_prefix(4);
        if (rest.size() >= 4 && (rest.substr(0, 3) == "UNC" || rest.substr(0, 3) == "unc") && is_separator(rest[3]))
            rest.remove_prefix(4);
    }
    std::vector<std::string> parts;
    for (std::size_t at = 0; at <= rest.size();) {
        std::size_t end = rest.find_first_of("/\\", at);
        if (end == std::string_view::npos)
            end = rest.size();
        std::string_view part = rest.substr(at, end - at);
        // "C:" and "C:x" give the drive's letter as a folder of its own.
        if (at == 0 && part.size() >= 2 && part[1] == ':') {
            parts.emplace_back(part.substr(0, 1));
            part.remove_prefix(2);
        }
        if (!part.empty() && part != ".")
            parts.emplace_back(part);
        at = end + 1;
    }
    return parts;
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
    // One kind of separator, whichever the path was given with.
    std::string shown = escape_bytes(path, Backslash::kept);
    std::replace(shown.begin(), shown.end(), '/', '\\');
    return shown;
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
        if (!has_wildcard(argument) || argument.rfind('-', 0) == 0) {
            arguments.push_back(argument);
            continue;
        }
        std::vector<std::string> matches = expand(argument);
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
