// What the archive form asks of a POSIX system: paths, folders and
// processors.
#include "platform/folder.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "record/escape_bytes.hpp"

#ifndef O_PATH
// Without O_PATH the walk opens its folders for reading, which needs read permission on each of
// them.
#define O_PATH O_RDONLY
#endif

namespace varnel::platform {
namespace {

void describe(const struct stat& st, FileInfo& info)
{
    info.exists = true;
    info.folder = S_ISDIR(st.st_mode);
    info.regular = S_ISREG(st.st_mode);
    info.device = static_cast<std::uint64_t>(st.st_dev);
    info.inode = static_cast<std::uint64_t>(st.st_ino);
    info.size = static_cast<std::uint64_t>(st.st_size);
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
    // Cleared first, so that a name that leads nowhere leaves exists false and no values from an
    // earlier call.
    info = {};
    struct stat st {};
    if (::fstatat(folder, name, &st, 0) != 0) {
        error = errno;
        // ENOTDIR means that something on the way to the name is not a folder, so the name cannot
        // exist either. error is set even when this returns true; callers must go by the result.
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

// An inode number is unique only within its device, so both must match.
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
    // An empty path names nothing here, whereas start() and folder_entries() take it for the
    // working folder.
    if (path.empty()) {
        info = {};
        error = ENOENT;
        return true;
    }
    return describe_at(AT_FDCWD, path.c_str(), info, error);
}

// At least two, because hold() spares the folder just opened and its parent; with a smaller limit
// it could not bring the count down to it.
FolderWalk::FolderWalk(std::size_t held_at_most) : held_at_most_(held_at_most < 2 ? 2 : held_at_most)
{
}

FolderWalk::~FolderWalk()
{
    while (!levels_.empty())
        leave();
}

bool FolderWalk::start(const std::string& path, FileInfo& info, int& error)
{
    while (!levels_.empty())
        leave();
    // No O_NOFOLLOW here, unlike in enter(): the starting path may itself be a link.
    const int fd = ::open(path.empty() ? "." : path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    if (!describe_fd(fd, info, error) || !info.exists) {
        close_keeping_errno(fd);
        return false;
    }
    // The level goes in without its descriptor, and hold() then stores and counts it, so that
    // held_ changes in one place for every descriptor gained.
    levels_.push_back({path.empty() ? "." : path, info.device, info.inode, -1});
    hold(0, fd);
    return true;
}

// Takes ownership of fd for a level that has none, then closes others until the limit is kept.
// With a limit of 2, holding level 2 while 0 and 1 are held makes three, so level 0 is closed.
// Closed levels keep their name, device and inode, from which folder_fd() opens them again.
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

// Returns the descriptor of a level, which stays owned by the walk and must not be closed by the
// caller. Say the limit is 2 and the walk has left levels 5 and 4, the last two held: level 3 is
// then reached by opening 0, 1, 2 and 3 in turn, while hold() closes 0 and 1 on the way.
int FolderWalk::folder_fd(std::size_t level, int& error)
{
    if (levels_[level].fd >= 0)
        return levels_[level].fd;
    // Opened again from the nearest folder above that is still held, each
    // step checked to be the folder entered before; the first folder from
    // its path.
    std::size_t from = level;
    while (from > 0 && levels_[from].fd < 0)
        --from;
    for (std::size_t k = from; k <= level; ++k) {
        if (levels_[k].fd >= 0)
            continue;
        // Each step relies on the level above being open, which holds because the loop goes
        // downwards and hold() never closes the level it was just given. Only the first folder is
        // opened through a path, with links followed as in start().
        const int fd = k == 0 ? ::open(levels_[0].name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)
                              : ::openat(levels_[k - 1].fd, levels_[k].name.c_str(),
                                         O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        FileInfo info;
        // A name can open without trouble and still lead to another folder, when the one entered
        // was renamed and a new one took its place. That is reported as ENOENT, since the folder
        // entered is no longer there.
        if (fd < 0 || !describe_fd(fd, info, error) || !is_folder(info, levels_[k].device, levels_[k].inode)) {
            error = fd < 0 ? errno : ENOENT;
            if (fd >= 0)
                ::close(fd);
            return -1;
        }
        hold(k, fd);
    }
    return levels_[level].fd;
}

// Adds to entries without clearing it; after a failure partway, the entries read so far remain. It
// needs a current folder, so start() must have succeeded.
bool FolderWalk::list(std::vector<FolderEntry>& entries, int& error)
{
    const int folder = folder_fd(levels_.size() - 1, error);
    if (folder < 0)
        return false;
    // A descriptor opened with O_PATH cannot be read from, so the folder is opened once more for
    // reading. This second descriptor belongs to dir and goes with closedir(), while the walk's
    // own stays open; it is not counted in held_.
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* const dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        // Taken before close(), which may change errno.
        error = errno;
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    // readdir() returns null both at the end and on failure, and only errno tells them apart. It
    // is therefore zero before each call, also after fstatat() in the loop may have set it.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        unsigned char type = entry->d_type;
        struct stat st {};
        // Some file systems do not give the type in the listing, so it is asked for separately,
        // without following links. If that fails too, the entry counts as other.
        if (type == DT_UNKNOWN && ::fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
            type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : 0;
        entries.push_back({std::string(name), type == DT_REG   ? FolderEntry::Type::regular
                                              : type == DT_DIR ? FolderEntry::Type::folder
                                              : type == DT_LNK ? FolderEntry::Type::link
                                                               : FolderEntry::Type::other});
        errno = 0;
    }
    error = errno;
    ::closedir(dir);
    return error == 0;
}

bool FolderWalk::look_up(const std::string& name, FileInfo& info, int& error)
{
    const int folder = folder_fd(levels_.size() - 1, error);
    return folder >= 0 && describe_at(folder, name.c_str(), info, error);
}

// On failure nothing is added to levels_, so the current folder stays as it was and leave() must
// not be called for this attempt.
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
        // describe_fd() clears info first, so exists is false only when fstat failed, and error
        // then already holds the reason.
        error = info.exists ? ENOTDIR : error;
        ::close(fd);
        return false;
    }
    levels_.push_back({name, info.device, info.inode, -1});
    hold(levels_.size() - 1, fd);
    return true;
}

// Needs at least one level. The parent's descriptor may have been let go meanwhile; it is not
// opened here but by folder_fd() when next needed, which is why this cannot fail.
void FolderWalk::leave()
{
    if (levels_.back().fd >= 0) {
        ::close(levels_.back().fd);
        --held_;
    }
    levels_.pop_back();
}

std::vector<std::string> path_parts(const std::string& path)
{
    std::vector<std::string> parts;
    // The bound includes path.size(), so the part after the last slash is handled like the others:
    // in "a/" it is empty and dropped. Then at becomes size + 1 and the loop ends.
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

// Adds to names without clearing it, and tells the end from a failure by errno, as list() does.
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
    // A folder that already ends in a slash, such as the root, gets no second one: "/" and "a"
    // give "/a".
    return folder.back() == '/' ? folder + std::string(name) : folder + "/" + std::string(name);
}

std::string shown_path(std::string_view path)
{
    return escape_bytes(path);
}

std::string folder_of(const std::string& path)
{
    const auto slash = path.rfind('/');
    // "a/b" gives "a", but "/a" gives "/", since cutting before the slash would leave "", which
    // stands for the working folder.
    return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

std::string name_of(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Leaves out the program's own name, so argc must be at least 1.
std::vector<std::string> expand_arguments(int argc, char** argv)
{
    // The shell has expanded the wildcards already.
    return {argv + 1, argv + argc};
}

namespace {

// The start of the file `path`, up to a few KiB; "" when it cannot be read.
std::string read_small_file(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string text(4096, '\0');
    std::size_t used = 0;
    for (;;) {
        // One read may return less than the file holds, so reading goes on until the end, an error
        // or a full buffer. An error keeps what came before it.
        const ssize_t n = ::read(fd, text.data() + used, text.size() - used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        used += static_cast<std::size_t>(n);
        if (used == text.size())
            break;
    }
    ::close(fd);
    text.resize(used);
    return text;
}

// The processors that the cpu.max text `limit` allows; 0 for none.
unsigned processors_allowed(std::string_view limit)
{
    // An empty text, as from a file that could not be read, has no blank and so sets no limit.
    const auto blank = limit.find(' ');
    if (blank == std::string_view::npos)
        return 0;
    const std::string_view quota_text = limit.substr(0, blank);
    std::string_view period_text = limit.substr(blank + 1);
    period_text = period_text.substr(0, period_text.find_first_of(" \n"));
    std::uint64_t quota = 0;
    std::uint64_t period = 0;
    const auto q = std::from_chars(quota_text.data(), quota_text.data() + quota_text.size(), quota);
    const auto p = std::from_chars(period_text.data(), period_text.data() + period_text.size(), period);
    // Both texts must be numbers to their last character, and a zero period is refused before the
    // division below.
    if (q.ec != std::errc{} || q.ptr != quota_text.data() + quota_text.size() || p.ec != std::errc{}
        || p.ptr != period_text.data() + period_text.size() || quota == 0 || period == 0)
        return 0; // "max", or nothing this can read
    // Rounded up: "150000 100000" gives 1 with a remainder of 50000, hence 2 processors.
    const std::uint64_t count = quota / period + (quota % period != 0 ? 1 : 0);
    return static_cast<unsigned>(std::min<std::uint64_t>(count, std::numeric_limits<unsigned>::max()));
}

} // namespace

unsigned quota_processors(std::string_view self_cgroup, const std::string& cgroup_root)
{
    // The cgroup v2 line is "0::PATH".
    std::string_view path;
    for (std::size_t at = 0; at < self_cgroup.size();) {
        // find() gives npos for a last line without a newline; the smaller of the two is then the
        // end of the text.
        const std::size_t end = std::min(self_cgroup.find('\n', at), self_cgroup.size());
        const std::string_view line = self_cgroup.substr(at, end - at);
        if (line.substr(0, 3) == "0::")
            path = line.substr(3);
        at = end + 1;
    }
    if (path.empty() || path.front() != '/')
        return 0;
    // A parent's quota bounds its children's; the root itself may be a
    // container's own cgroup.
    unsigned least = 0;
    for (;;) {
        const unsigned allowed = processors_allowed(read_small_file(cgroup_root + std::string(path) + "/cpu.max"));
        // 0 means that this level sets no quota, so it must not win as the smallest.
        if (allowed > 0 && (least == 0 || allowed < least))
            least = allowed;
        if (path == "/" || path.empty())
            break;
        // Goes up one folder: "/a/b" becomes "/a", then "/". Keeping at least one character makes
        // the root come out as "/", which is looked at as well before the loop ends.
        path = path.substr(0, std::max<std::size_t>(path.rfind('/'), 1));
    }
    return least;
}

unsigned processor_count()
{
    unsigned count = 0;
#ifdef CPU_COUNT
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        count = static_cast<unsigned>(CPU_COUNT(&set));
#endif
    // The call above can fail, and hardware_concurrency() may return 0 when it cannot tell, so 1
    // is the last resort and the result is never 0.
    if (count == 0)
        count = std::thread::hardware_concurrency();
    if (count == 0)
        count = 1;
    const unsigned quota = quota_processors(read_small_file("/proc/self/cgroup"), "/sys/fs/cgroup");
    return quota > 0 ? std::min(count, quota) : count;
}

std::uint64_t free_descriptors()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<std::uint64_t>::max();
    const auto allowed = static_cast<std::uint64_t>(limit.rlim_cur);
    // Those open now below the limit, which new ones must be, as /proc
    // lists them (its own listing not counted); without /proc, those among
    // the first few thousand, since no program that starts this one leaves
    // more open.
    std::uint64_t open = 0;
    if (DIR* const dir = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(dir);
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            std::uint64_t fd = 0;
            const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), fd);
            // Entries that are not numbers, "." and "..", are passed over. Descriptors at or above
            // the limit, possible when it was lowered after they were opened, take no place below
            // it.
            if (error == std::errc{} && end == name.data() + name.size() && fd < allowed
                && fd != static_cast<std::uint64_t>(own))
                ++open;
        }
        ::closedir(dir);
    } else {
        // Probing needs no descriptor of its own, so it also works when opendir() failed because
        // none was left.
        const std::uint64_t probed = std::min<std::uint64_t>(allowed, 4096);
        for (std::uint64_t fd = 0; fd < probed; ++fd)
            if (::fcntl(static_cast<int>(fd), F_GETFD) >= 0)
                ++open;
    }
    // With a limit of 1024 and 3 open this gives 1021; the test keeps the unsigned difference from
    // wrapping.
    return allowed > open ? allowed - open : 0;
}

bool is_terminal(std::FILE* stream)
{
    return ::isatty(::fileno(stream)) == 1;
}

} // namespace varnel::platform
