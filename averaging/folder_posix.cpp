// What the archive form asks of a POSIX system: paths, folders and
// processors.
#include "folder.hpp"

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

#include "escape_bytes.hpp"

namespace varnel::platform {

bool file_info(const std::string& path, FileInfo& info, int& error)
{
    info = {};
    if (path.empty()) {
        error = ENOENT;
        return true;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        error = errno;
        return errno == ENOENT || errno == ENOTDIR;
    }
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
    return true;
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

std::string folder_of(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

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
    if (q.ec != std::errc{} || q.ptr != quota_text.data() + quota_text.size() || p.ec != std::errc{}
        || p.ptr != period_text.data() + period_text.size() || quota == 0 || period == 0)
        return 0; // "max", or nothing this can read
    const std::uint64_t count = quota / period + (quota % period != 0 ? 1 : 0);
    return static_cast<unsigned>(std::min<std::uint64_t>(count, std::numeric_limits<unsigned>::max()));
}

} // namespace

unsigned quota_processors(std::string_view self_cgroup, const std::string& cgroup_root)
{
    // The cgroup v2 line is "0::PATH".
    std::string_view path;
    for (std::size_t at = 0; at < self_cgroup.size();) {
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
        if (allowed > 0 && (least == 0 || allowed < least))
            least = allowed;
        if (path == "/" || path.empty())
            break;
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
            if (error == std::errc{} && end == name.data() + name.size() && fd < allowed
                && fd != static_cast<std::uint64_t>(own))
                ++open;
        }
        ::closedir(dir);
    } else {
        const std::uint64_t probed = std::min<std::uint64_t>(allowed, 4096);
        for (std::uint64_t fd = 0; fd < probed; ++fd)
            if (::fcntl(static_cast<int>(fd), F_GETFD) >= 0)
                ++open;
    }
    return allowed > open ? allowed - open : 0;
}

bool is_terminal(std::FILE* stream)
{
    return ::isatty(::fileno(stream)) == 1;
}

} // namespace varnel::platform
