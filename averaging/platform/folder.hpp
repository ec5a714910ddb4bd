#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::platform {

// What the archive form needs to know of a path, its links followed.
struct FileInfo {
    bool exists = false;
    bool folder = false;
    bool regular = false;
    std::uint64_t device = 0; // with `inode`, tells one file from another
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified = 0; // the last change of the contents, in nanoseconds
    std::int64_t changed = 0;  // the last change of the contents or the status
};

// Describes `path`.  Returns false with `error` (an errno value) set when
// that cannot be told; a path that does not exist is no error.
bool file_info(const std::string& path, FileInfo& info, int& error);

// The names of the entries of the folder `path`, but for "." and "..", in
// no particular order.  Returns false with `error` set when it cannot be
// read.
bool folder_entries(const std::string& path, std::vector<std::string>& names, int& error);

// An entry of a folder as a listing gives it, its links not followed.
struct FolderEntry {
    enum class Type {
        regular,
        folder,
        link, // a symbolic link, or on Windows any reparse point
        other,
    };
    std::string name;
    Type type = Type::other;
};

// A walk through a tree of folders, a folder at a time, depth first.  On
// POSIX each folder is opened from its parent's descriptor and never again
// through its path, so that no link swapped in meanwhile leads the walk
// elsewhere; at most `held_at_most` descriptors are held, those of the
// deepest folders, and a folder whose descriptor was let go is opened
// again from the nearest one still held, each step checked to be the
// folder (device, inode) that was entered.  On Windows it goes by paths.
class FolderWalk {
public:
    explicit FolderWalk(std::size_t held_at_most = 16);
    ~FolderWalk();
    FolderWalk(const FolderWalk&) = delete;
    FolderWalk& operator=(const FolderWalk&) = delete;

    // Starts at the folder `path`, its links followed, as the first
    // current folder.  Returns false with `error` set when it cannot.
    bool start(const std::string& path, FileInfo& info, int& error);
    // The entries of the current folder, but for "." and "..", in no
    // particular order.
    bool list(std::vector<FolderEntry>& entries, int& error);
    // Describes `name` in the current folder, its links followed; a name
    // that leads nowhere is no error, as for file_info().
    bool look_up(const std::string& name, FileInfo& info, int& error);
    // Makes the folder `name` in the current folder the current one; a
    // link is not followed.
    bool enter(const std::string& name, FileInfo& info, int& error);
    // Makes the folder that was current before the last enter() current
    // again.
    void leave();
    // How many descriptors the walk holds now (POSIX).
    std::size_t held() const { return held_; }

private:
    struct Level {
        std::string name; // in its parent; the first one's path (Windows: each one's path)
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        int fd = -1; // POSIX, -1 when let go
    };
    int folder_fd(std::size_t level, int& error);
    void hold(std::size_t level, int fd);

    std::vector<Level> levels_;
    std::size_t held_at_most_;
    std::size_t held_ = 0;
};

// The parts of `path` between its separators, with empty ones and "."
// dropped, as they stand under an output folder: "/a//./b" gives "a" and
// "b"; on Windows "C:\x" gives "C" and "x", "\\server\share\x" gives
// "server", "share" and "x".
std::vector<std::string> path_parts(const std::string& path);

// `name` in the folder `folder` ("" for the working folder).
std::string join_path(const std::string& folder, std::string_view name);

// `path` as messages show it: escaped as escape_bytes does, but that on
// Windows a backslash, which only ever separates folders, stays single.
std::string shown_path(std::string_view path);

// The folder part of `path`, "" when it has none, without the separator
// before the name but for a root's ("/", "C:\"); and the name after it.
std::string folder_of(const std::string& path);
std::string name_of(const std::string& path);

// The arguments a program was given, with wildcards expanded where the
// system leaves that to the program (Windows' command prompt does).
std::vector<std::string> expand_arguments(int argc, char** argv);

#ifdef _WIN32
// The wide arguments that wmain is given, in UTF-8, as the programs speak
// of paths.
std::vector<std::string> utf8_arguments(int argc, wchar_t** argv);
#endif

// How many days may sensibly run at once: the processors this process may
// use (those it may run on, and no more than a container's quota allows).
unsigned processor_count();

#ifndef _WIN32
// The processors that a cgroup's quota of processor time (cgroup v2's
// cpu.max, "QUOTA PERIOD") lets a process use, ceil(QUOTA / PERIOD), the
// least of its cgroup's and that cgroup's parents'; 0 where none sets one.
// `self_cgroup` is the text of /proc/self/cgroup, `cgroup_root` the folder
// where the cgroup file system is (/sys/fs/cgroup).
unsigned quota_processors(std::string_view self_cgroup, const std::string& cgroup_root);
#endif

// How many more files the process may have open at once: its limit on
// open files less those open now; where there is no such limit, a number
// too large to matter.
std::uint64_t free_descriptors();

bool is_terminal(std::FILE* stream);

} // namespace varnel::platform
