// What the archive form asks of a POSIX system: paths, folders and
// processors.
#include "folder.hpp"

#include <cerrno>
#include <thread>

#include <dirent.h>
#include <sched.h>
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

unsigned processor_count()
{
#ifdef CPU_COUNT
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
#endif
    const unsigned count = std::thread::hardware_concurrency();
    return count > 0 ? count : 1;
}

bool is_terminal(std::FILE* stream)
{
    return ::isatty(::fileno(stream)) == 1;
}

} // namespace varnel::platform
