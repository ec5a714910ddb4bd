// The folders under an output folder on Windows, made and removed by path.
#include "archive/output_folders.hpp"

#include <cerrno>

#include <windows.h>

#include "platform/folder.hpp"
#include "platform/windows/platform_windows.hpp"

namespace varnel::platform {

// Makes a chain of nested folders below a root that must already exist, outermost first, and marks
// in `made` the ones this call created. A failure undoes nothing: the marks set so far stay, for
// the caller to read. Removal takes one chain and deletes its last folder alone, so a whole chain
// has to go deepest first.
bool make_folders(const std::string& root, const std::vector<std::string>& parts, std::vector<MadeFolder>& made,
                  std::size_t& failed_at, int& error)
{
    made.assign(parts.size(), {});
    FileInfo info;
    if (!file_info(root, info, error) || !info.exists || !info.folder) {
        if (info.exists)
            error = ENOTDIR;
        else if (error == 0)
            error = ENOENT;
        // One past the last index stands for the root: with two parts, 2 means the root, 0 or 1 a
        // part.
        failed_at = parts.size();
        return false;
    }
    std::string path = root;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        path = join_path(path, parts[k]);
        const std::wstring system = wide(path);
        if (::CreateDirectoryW(system.c_str(), nullptr) != 0) {
            made[k].made = true;
            continue;
        }
        // Taken before is_folder, whose own system call can overwrite the thread's last error.
        const DWORD code = ::GetLastError();
        // Another program may make it first.
        if (code == ERROR_ALREADY_EXISTS && is_folder(system))
            continue;
        // Something other than a folder holds the name; errno_of would give EEXIST.
        error = code == ERROR_ALREADY_EXISTS ? ENOTDIR : errno_of(code);
        failed_at = k;
        return false;
    }
    return true;
}

bool remove_empty_folder(const std::string& root, const std::vector<std::string>& parts, const MadeFolder&)
{
    std::string path = root;
    for (const std::string& part : parts)
        path = join_path(path, part);
    const std::wstring system = wide(path);
    // A junction put in its place would go itself; only a folder goes.
    const DWORD attributes = ::GetFileAttributesW(system.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0
        || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return false;
    // The system refuses a folder that still holds anything, so emptiness needs no test here.
    return ::RemoveDirectoryW(system.c_str()) != 0;
}

} // namespace varnel::platform
