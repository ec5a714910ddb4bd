// The folders under an output folder on POSIX systems: walked a part at a
// time from held descriptors, under the rules the result file applies to
// its name in shared folders, and made with mkdirat.
#include "archive/output_folders.hpp"

#include <cerrno>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/descriptor_posix.hpp"
#include "platform/posix/shared_folders_posix.hpp"

#ifndef O_PATH
#define O_PATH O_RDONLY
#endif

namespace varnel::platform {
namespace {

// A part still to walk: one of the folders to make (its index), or one of
// the root's path or of a link's target (none).
struct Part {
    std::string name;
    std::size_t index;
};
constexpr std::size_t none = static_cast<std::size_t>(-1);

// Pushes the parts of `path` on the stack `parts`, the first on top.
void push_parts(std::string_view path, std::vector<Part>& parts)
{
    const std::vector<std::string_view> found = path_parts(path);
    for (auto part = found.rbegin(); part != found.rend(); ++part)
        parts.push_back({std::string(*part), none});
}

// Walks `path`, and then `subfolders` within it, from the working folder
// (or the root), making each of `subfolders` that is not there when
// `made` is given.  Returns the last folder, open, or -1 with errno set
// and `failed_at` the index of the subfolder that failed (none for the
// root's path).
int walk(const std::string& path, const std::vector<std::string>& subfolders, std::vector<MadeFolder>* made,
         std::size_t& failed_at)
{
    failed_at = none;
    std::vector<Part> parts;
    for (std::size_t i = subfolders.size(); i > 0; --i)
        parts.push_back({subfolders[i - 1], i - 1});
    push_parts(path, parts);
    Descriptor folder(!path.empty() && path.front() == '/' ? open_root()
                                                           : ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        return -1;
    int links = 0;
    while (!parts.empty()) {
        const Part part = std::move(parts.back());
        parts.pop_back();
        failed_at = part.index;
        if (part.name == "..") {
            folder.reset(::openat(folder.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (folder.get() < 0)
                return -1;
            continue;
        }
        struct stat st {};
        bool made_here = false;
        if (::fstatat(folder.get(), part.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Only the folders asked for are made, not those that links
            // lead to.
            if (errno != ENOENT || made == nullptr || part.index == none)
                return -1;
            made_here = ::mkdirat(folder.get(), part.name.c_str(), 0777) == 0;
            // Another program may make it first.
            if (!made_here && errno != EEXIST)
                return -1;
            if (::fstatat(folder.get(), part.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                return -1;
        }
        if (S_ISLNK(st.st_mode)) {
            if (++links > 40) {
                errno = ELOOP;
                return -1;
            }
            if (!trusted_in(folder.get(), st.st_uid)) {
                errno = EACCES;
                return -1;
            }
            char target[4096];
            const ssize_t n = ::readlinkat(folder.get(), part.name.c_str(), target, sizeof target);
            if (n <= 0 || static_cast<std::size_t>(n) == sizeof target) {
                if (n >= 0)
                    errno = n == 0 ? ENOENT : ENAMETOOLONG;
                return -1;
            }
            const std::string_view leads_to(target, static_cast<std::size_t>(n));
            if (leads_to.front() == '/') {
                folder.reset(open_root());
                if (folder.get() < 0)
                    return -1;
            }
            push_parts(leads_to, parts);
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return -1;
        }
        // Another user's folder in a shared one is not written into.
        if (part.index != none && !made_here && !trusted_in(folder.get(), st.st_uid)) {
            errno = EACCES;
            return -1;
        }
        const int next = ::openat(folder.get(), part.name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0)
            return -1;
        struct stat opened {};
        if (::fstat(next, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
            ::close(next);
            errno = ENOENT;
            return -1;
        }
        folder.reset(next);
        if (made_here && made != nullptr)
            (*made)[part.index] = {true, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    }
    failed_at = none;
    return folder.release();
}

} // namespace

bool make_folders(const std::string& root, const std::vector<std::string>& parts, std::vector<MadeFolder>& made,
                  std::size_t& failed_at, int& error)
{
    made.assign(parts.size(), {});
    const Descriptor last(walk(root, parts, &made, failed_at));
    if (last.get() >= 0)
        return true;
    error = errno;
    if (failed_at == none)
        failed_at = parts.size();
    return false;
}

bool remove_empty_folder(const std::string& root, const std::vector<std::string>& parts, const MadeFolder& folder)
{
    if (parts.empty())
        return false;
    std::size_t failed_at = none;
    const std::vector<std::string> above(parts.begin(), parts.end() - 1);
    const Descriptor parent(walk(root, above, nullptr, failed_at));
    struct stat st {};
    // Only the folder that was made, and only while nothing is in it.
    if (parent.get() < 0 || ::fstatat(parent.get(), parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0
        || !S_ISDIR(st.st_mode) || static_cast<std::uint64_t>(st.st_dev) != folder.device
        || static_cast<std::uint64_t>(st.st_ino) != folder.inode)
        return false;
    return ::unlinkat(parent.get(), parts.back().c_str(), AT_REMOVEDIR) == 0;
}

} // namespace varnel::platform
