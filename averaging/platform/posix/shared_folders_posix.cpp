/*
 * Judges folders by their mode bits and owner, opens the root folder, and splits a path into the
 * parts that a walk takes; nothing is kept between calls.
 */
#include "platform/posix/shared_folders_posix.hpp"

#include <fcntl.h>
#include <unistd.h>

#ifndef O_PATH
#define O_PATH O_RDONLY
#endif

namespace varnel::platform {

bool is_shared(const struct stat& folder)
{
    return (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
}

bool trusted_in(int folder, uid_t owner)
{
    struct stat st {};
    // A folder that cannot be examined gets its entry refused.
    if (::fstat(folder, &st) != 0)
        return false;
    return !is_shared(st) || owner == ::geteuid() || owner == st.st_uid;
}

int open_root()
{
    const int root = ::open("/proc/self/root", O_PATH | O_DIRECTORY | O_CLOEXEC);
    return root >= 0 ? root : ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// The views point into the caller's text, which must outlive them; ".." is kept, and "/a/./b/"
// gives "a" and "b".
std::vector<std::string_view> path_parts(std::string_view path)
{
    std::vector<std::string_view> parts;
    for (std::size_t at = 0; at <= path.size();) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view part = path.substr(at, end - at);
        if (!part.empty() && part != ".")
            parts.push_back(part);
        at = end + 1;
    }
    return parts;
}

} // namespace varnel::platform
