// What the archive form asks of a POSIX system: paths, folders and
// processors.
#include "folder.hpp"

#include <cerrno>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include "escape_bytes.hpp"

#ifndef O_PATH
// Without O_PATH a folder is opened for reading instead, which needs read permission on the folder
// itself.
#define O_PATH O_RDONLY
#endif

namespace varnel::platform {
namespace {

// Both type flags stay false for a device, pipe or socket.
void describe(const struct stat& st, FileInfo& info)
{
    info.exists = true;
    info.folder = S_ISDIR(st.st_mode);
    info.regular = S_ISREG(st.st_mode);
    info.device = static_cast<std::uint64_t>(st.st_dev);
    info.inode = static_cast<std::uint64_t>(st.st_ino);
    info.size = static_cast<std::uint64_t>(st.st_size);
    // Seconds are widened before the multiplication, so a narrow time_t cannot overflow: 2 s and 5
    // ns give 2000000005.
    const auto nanoseconds = [](const timespec& t) {
        return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + static_cast<std::int64_t>(t.tv_nsec);
    };
    info.modified = nanoseconds(st.st_mtim);
    info.changed = nanoseconds(st.st_ctim);
}

// fstatat() as file_info() reports it: a name that leads nowhere is no
// error.
bool describe_at(int folder, const char* name, FileInfo& info, int& error)
{
    info = {};
    struct stat st {};
    // Flag 0 follows a symbolic link, so the answer describes its target and a dangling link
    // counts as absent. An absent name returns true with info.exists false and error set, so
    // callers must look at exists.
    if (::fstatat(folder, name, &st, 0) != 0) {
        error = errno;
        return errno == ENOENT || errno == ENOTDIR;
    }
    describe(st, info);
    return true;
}

// What the open `fd` is; fstat works on a folder held for its path only,
// where fstatat(fd, ".") would need the right to search it.
bool describe_fd(int fd, FileInfo& info, int& error)
{
    info = {};
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = errno;
        return false;
    }
    describe(st, info);
    return true;
}

// An inode number is unique only within its device, so both are compared.
bool is_folder(const FileInfo& info, std::uint64_t device, std::uint64_t inode)
{
    return info.folder && info.device == device && info.inode == inode;
}

void close_keeping_errno(int fd)
{
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

} // namespace

bool file_info(const std::string& path, FileInfo& info, int& error)
{
    if (path.empty()) {
        info = {};
        error = ENOENT;
        return true;
    }
    return describe_at(AT_FDCWD, path.c_str(), info, error);
}

// At least two descriptors are needed, because a folder is opened from its parent while the parent
// is still held.
FolderWalk::FolderWalk(std::size_t held_at_most) : held_at_most_(held_at_most < 2 ? 2 : held_at_most)
{
}

FolderWalk::~FolderWalk()
{
    while (!levels_.empty())
        leave();
}

// Starting again drops the walk in progress. The first level keeps the whole path as its name,
// since folder_fd() may have to open it again from there.
bool FolderWalk::start(const std::string& path, FileInfo& info, int& error)
{
    while (!levels_.empty())
        leave();
    const int fd = ::open(path.empty() ? "." : path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    if (!describe_fd(fd, info, error) || !info.exists) {
        close_keeping_errno(fd);
        return false;
    }
    // Pushed with no descriptor; hold() then stores it and counts it in held_.
    levels_.push_back({path.empty() ? "." : path, info.device, info.inode, -1});
    hold(0, fd);
    return true;
}

// Takes ownership of fd and closes others if the limit is passed. The level and its parent are
// never closed: with a limit of 2 and levels 0 and 1 held, holding level 2 closes level 0.
void FolderWalk::hold(std::size_t level, int fd)
{
    levels_[level].fd = fd;
    ++held_;
    // The shallowest go first: the deepest are those the walk needs next.
    for (std::size_t k = 0; held_ > held_at_most_ && k + 1 < level; ++k) {
        if (levels_[k].fd >= 0) {
            ::close(levels_[k].fd);
            levels_[k].fd = -1;
            --held_;
        }
    }
}

int FolderWalk::folder_fd(std::size_t level, int& error)
{
    if (levels_[level].fd >= 0)
        return levels_[level].fd;
    // Opened again from the nearest folder above that is still held, each
    // step checked to be the folder entered before; the first folder from
    // its path.
    std::size_t from = level;
    // Stops at level 0 even if that is closed too; the loop below then starts from its path.
    while (from > 0 && levels_[from].fd < 0)
        --from;
    for (std::size_t k = from; k <= level; ++k) {
        if (levels_[k].fd >= 0)
            continue;
        // Only the first folder may be reached through a link, as in start(); a link found in
        // place of a lower one is refused.
        const int fd = k == 0 ? ::open(levels_[0].name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)
                              : ::openat(levels_[k - 1].fd, levels_[k].name.c_str(),
                                         O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        FileInfo info;
        if (fd < 0 || !describe_fd(fd, info, error) || !is_folder(info, levels_[k].device, levels_[k].inode)) {
            // A different folder under the old name counts as gone, hence ENOENT.
            error = fd < 0 ? errno : ENOENT;
            if (fd >= 0)
                ::close(fd);
            return -1;
        }
        hold(k, fd);
    }
    return levels_[level].fd;
}

// Appends to entries without clearing them; after a failed read, those already found stay in.
bool FolderWalk::list(std::vector<FolderEntry>& entries, int& error)
{
    const int folder = folder_fd(levels_.size() - 1, error);
    if (folder < 0)
        return false;
    // A descriptor held for its path only cannot be read, so the folder is opened anew. The stream
    // owns this second descriptor and closedir() closes it, leaving the walk's own open.
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* const dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        error = errno;
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    // readdir() returns null both at the end and on failure; only errno tells them apart, so it is
    // cleared beforehand.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        unsigned char type = entry->d_type;
        struct stat st {};
        // Some file systems give no type, so the entry itself is asked, not a link's target. If
        // that fails too, it is listed as other.
        if (type == DT_UNKNOWN && ::fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
            type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : 0;
        entries.push_back({std::string(name), type == DT_REG   ? FolderEntry::Type::regular
                                              : type == DT_DIR ? FolderEntry::Type::folder
                                              : type == DT_LNK ? FolderEntry::Type::link
                                                               : FolderEntry::Type::other});
        // The steps above may have set errno, which would pass for a read failure at the end.
        errno = 0;
    }
    error = errno;
    ::closedir(dir);
    return error == 0;
}

// A link is described by its target here, whereas enter() refuses it.
bool FolderWalk::look_up(const std::string& name, FileInfo& info, int& error)
{
    const int folder = folder_fd(levels_.size() - 1, error);
    return folder >= 0 && describe_at(folder, name.c_str(), info, error);
}

// The new level is added only after every check, so a failure leaves the walk where it was.
bool FolderWalk::enter(const std::string& name, FileInfo& info, int& error)
{
    const int folder = folder_fd(levels_.size() - 1, error);
    if (folder < 0)
        return false;
    const int fd = ::openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    if (!describe_fd(fd, info, error) || !info.folder) {
        // exists is set only if fstat worked; otherwise error already holds its errno.
        error = info.exists ? ENOTDIR : error;
        ::close(fd);
        return false;
    }
    levels_.push_back({name, info.device, info.inode, -1});
    hold(levels_.size() - 1, fd);
    return true;
}

// Needs at least one level. The parent may have been closed meanwhile; folder_fd() opens it again
// when it is next used.
void FolderWalk::leave()
{
    if (levels_.back().fd >= 0) {
        ::close(levels_.back().fd);
        --held_;
    }
    levels_.pop_back();
}

// Empty and "." parts are dropped but ".." is kept: "/a/./b//.." gives a, b and "..". The leading
// slash is lost, so an absolute path and a relative one can give the same parts.
std::vector<std::string> path_parts(const std::string& path)
{
    std::vector<std::string> parts;
    for (std::size_t at = 0; at <= path.size();) {
        std::size_t end = path.find('/', at);
        if (end == std::string::npos)
            end = path.size();
        if (end > at && path.compare(at, end - at, ".") != 0)
            parts.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

bool folder_entries(const std::string& path, std::vector<std::string>& names, int& error)
{
    DIR* const dir = ::opendir(path.empty() ? "." : path.c_str());
    if (dir == nullptr) {
        error = errno;
        return false;
    }
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    error = errno;
    ::closedir(dir);
    return error == 0;
}

std::string join_path(const std::string& folder, std::string_view name)
{
    if (folder.empty())
        return std::string(name);
    return folder.back() == '/' ? folder + std::string(name) : folder + "/" + std::string(name);
}

std::string shown_path(std::string_view path)
{
    return escape_bytes(path);
}

// "d/x" gives "d", "/x" keeps the root as "/", and a bare "x" gives an empty folder, which
// join_path() takes back without adding a slash.
std::string folder_of(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

// A path that ends in a slash has an empty name.
std::string name_of(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<std::string> expand_arguments(int argc, char** argv)
{
    // The shell has expanded the wildcards already.
    return {argv + 1, argv + argc};
}

unsigned processor_count()
{
#ifdef CPU_COUNT
    cpu_set_t set;
    // The affinity mask counts just the processors this process may run on. The call can fail
    // where the system has more than the fixed-size set holds, and the general count below then
    // serves.
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
#endif
    // hardware_concurrency() may return 0 when it cannot tell; the caller still gets at least 1.
    const unsigned count = std::thread::hardware_concurrency();
    return count > 0 ? count : 1;
}

bool is_terminal(std::FILE* stream)
{
    return ::isatty(::fileno(stream)) == 1;
}

} // namespace varnel::platform
