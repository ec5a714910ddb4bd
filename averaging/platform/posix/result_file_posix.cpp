// The result file on POSIX systems.  Whatever stands at the result's name
// may have been put there by another user, so the name is resolved here a
// link at a time, under the rules the kernel applies in shared folders,
// and every later step works in the folder that the walk ended in, held
// open, never again through a path.
#include "platform/result_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#endif

#include "platform/posix/descriptor_posix.hpp"
#include "platform/posix/platform_posix.hpp"
#include "platform/posix/shared_folders_posix.hpp"
#include "record/file_names.hpp"

#ifndef O_PATH
#define O_PATH O_RDONLY
#endif

namespace varnel::platform {
namespace {

int system_open(int dir, const char* path, int flags, unsigned mode)
{
    return ::openat(dir, path, flags, static_cast<mode_t>(mode));
}

long system_write(int fd, const void* data, std::size_t size)
{
    const auto written = static_cast<long>(::write(fd, data, size));
    end_if_interrupted();
    return written;
}

int system_fchown(int fd, unsigned owner, unsigned group)
{
    return ::fchown(fd, static_cast<uid_t>(owner), static_cast<gid_t>(group));
}

int system_fchmod(int fd, unsigned mode)
{
    return ::fchmod(fd, static_cast<mode_t>(mode));
}

int system_fsetxattr(int fd, const char* name, const void* value, std::size_t size)
{
#ifdef __linux__
    return ::fsetxattr(fd, name, value, size, 0);
#else
    (void)fd, (void)name, (void)value, (void)size;
    errno = ENOTSUP;
    return -1;
#endif
}

int system_link(int fd, int dir, const char* path)
{
    // Through /proc any user may link a file it has open; without /proc
    // only a privileged one can.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), dir, path, AT_SYMLINK_FOLLOW) == 0)
        return 0;
#ifdef AT_EMPTY_PATH
    if (errno == ENOENT)
        return ::linkat(fd, "", dir, path, AT_EMPTY_PATH);
#endif
    return -1;
}

int system_rename(int dir, const char* from, const char* to, bool no_replace)
{
#if defined(__linux__) && defined(SYS_renameat2)
    if (no_replace) {
        constexpr unsigned rename_noreplace = 1;
        if (::syscall(SYS_renameat2, dir, from, dir, to, rename_noreplace) == 0)
            return 0;
        // Older kernels and some file systems know no such rename; the
        // absence was checked just before, which is the best they allow.
        if (errno != EINVAL && errno != ENOSYS)
            return -1;
    }
#else
    (void)no_replace;
#endif
    return ::renameat(dir, from, dir, to);
}

int system_unlink(int dir, const char* path)
{
    return ::unlinkat(dir, path, 0);
}

int system_lock(int fd, short type)
{
    struct flock whole {};
    whole.l_type = type;
    whole.l_whence = SEEK_SET;
    // A lock of the open file, not of the process, says the same to runs
    // in other process namespaces or on other machines that share the
    // folder.
#ifdef F_OFD_SETLK
    return ::fcntl(fd, F_OFD_SETLK, &whole);
#else
    return ::fcntl(fd, F_SETLK, &whole);
#endif
}

int system_random(void* buffer, std::size_t size)
{
    auto* at = static_cast<unsigned char*>(buffer);
    while (size > 0) {
#ifdef __linux__
        const ssize_t n = ::getrandom(at, size, 0);
#else
        const std::size_t chunk = size < 256 ? size : 256;
        const ssize_t n = ::getentropy(at, chunk) == 0 ? static_cast<ssize_t>(chunk) : -1;
#endif
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

int system_fremovexattr(int fd, const char* name)
{
#ifdef __linux__
    return ::fremovexattr(fd, name);
#else
    (void)fd, (void)name;
    errno = ENOTSUP;
    return -1;
#endif
}

int system_folder_flags(int dir, int* flags)
{
#if defined(__linux__) && defined(FS_IOC_GETFLAGS)
    // The flags are an int, whatever the request's declared size says.
    const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const int got = ::ioctl(fd, FS_IOC_GETFLAGS, flags);
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return got;
#else
    (void)dir, (void)flags;
    errno = ENOTTY;
    return -1;
#endif
}

constexpr SystemCalls real_calls{system_open, system_write,  system_fchown,       system_fchmod,      system_fsetxattr,
                                 ::fsync,     system_link,   system_rename,       system_unlink,      ::fstatat,
                                 system_lock, system_random, system_fremovexattr, system_folder_flags};

// Where a result name leads once its links are followed: an entry of an
// open folder, which may not exist yet.
struct Place {
    Descriptor folder;
    std::string name;
    bool exists = false;
    struct stat st {};
    int links = 0;        // how many links were followed to get here
    bool refused = false; // a link was not to be followed
    // Where the last link is one of /proc's, whose text names no path
    // ("pipe:[…]"): what the kernel opened for it, an O_PATH descriptor.
    Descriptor through_proc;
};

// True when `folder` is in /proc, whose links lead to open files that
// their text cannot name.
bool on_proc(int folder)
{
#ifdef __linux__
    constexpr long proc_super_magic = 0x9fa0;
    struct statfs fs {};
    return ::fstatfs(folder, &fs) == 0 && static_cast<long>(fs.f_type) == proc_super_magic;
#else
    (void)folder;
    return false;
#endif
}

// Splits `path` at its slashes; empty parts and "." are dropped.  A path
// that ends with a slash names a folder, which is kept as a last ".".
void push_parts(std::string_view path, std::vector<std::string>& parts)
{
    // `parts` is a stack: its last element is the next part to walk.
    if (!path.empty() && path.back() == '/')
        parts.emplace_back(".");
    const std::vector<std::string_view> found = path_parts(path);
    parts.insert(parts.end(), found.rbegin(), found.rend());
}

// Follows `path` a part at a time from the working folder (or the root),
// each link checked by trusted_in() before it is read, at most 40 links in
// all.  On success `place` holds the last part's folder, open, and its
// name there.  Returns false with errno set otherwise; a folder at the end
// gives EISDIR.
bool walk(const std::string& path, Place& place)
{
    std::vector<std::string> parts;
    push_parts(path, parts);
    // The stack's bottom is the path's last part.
    if (parts.empty() || parts.front() == "." || parts.front() == "..") {
        errno = EISDIR;
        return false;
    }
    place.folder.reset(!path.empty() && path.front() == '/' ? open_root()
                                                            : ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (place.folder.get() < 0)
        return false;
    while (!parts.empty()) {
        const std::string part = std::move(parts.back());
        parts.pop_back();
        const bool last = parts.empty();
        if (part == "." || part == "..") {
            if (last) {
                errno = EISDIR;
                return false;
            }
            if (part == "..")
                place.folder.reset(::openat(place.folder.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (place.folder.get() < 0)
                return false;
            continue;
        }
        struct stat st {};
        if (::fstatat(place.folder.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT || !last)
                return false;
            place.name = part;
            place.exists = false;
            return true;
        }
        if (S_ISLNK(st.st_mode)) {
            if (++place.links > 40) {
                errno = ELOOP;
                return false;
            }
            if (!trusted_in(place.folder.get(), st.st_uid)) {
                place.refused = true;
                errno = EACCES;
                return false;
            }
            if (on_proc(place.folder.get())) {
                // The kernel follows it, and what it opened is judged.
                if (!last) {
                    place.folder.reset(::openat(place.folder.get(), part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
                    if (place.folder.get() < 0)
                        return false;
                    continue;
                }
                place.through_proc.reset(::openat(place.folder.get(), part.c_str(), O_PATH | O_CLOEXEC));
                if (place.through_proc.get() < 0 || ::fstat(place.through_proc.get(), &place.st) != 0)
                    return false;
                if (S_ISDIR(place.st.st_mode)) {
                    errno = EISDIR;
                    return false;
                }
                place.name = part;
                place.exists = true;
                return true;
            }
            char target[4096];
            const ssize_t n = ::readlinkat(place.folder.get(), part.c_str(), target, sizeof target);
            if (n < 0)
                return false;
            if (n == 0 || static_cast<std::size_t>(n) == sizeof target) {
                errno = n == 0 ? ENOENT : ENAMETOOLONG;
                return false;
            }
            const std::string_view leads_to(target, static_cast<std::size_t>(n));
            if (leads_to.front() == '/') {
                place.folder.reset(open_root());
                if (place.folder.get() < 0)
                    return false;
            }
            const std::size_t before = parts.size();
            push_parts(leads_to, parts);
            // A link to "/" or "." leads to a folder: the end only if it
            // was the last part.
            if (last && parts.size() == before) {
                errno = EISDIR;
                return false;
            }
            continue;
        }
        if (last) {
            if (S_ISDIR(st.st_mode)) {
                errno = EISDIR;
                return false;
            }
            place.name = part;
            place.exists = true;
            place.st = st;
            return true;
        }
        place.folder.reset(::openat(place.folder.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (place.folder.get() < 0)
            return false;
    }
    errno = EISDIR;
    return false;
}

// True when `a` and `b` describe the same file.
bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens the file judged through the O_PATH descriptor `judged` with
// `flags`, through /proc, so that the file opened is the one judged and
// the kernel still checks the runner's right to open it so.  Without
// /proc it is opened by `name` in `folder`, not followed, and the caller
// checks that it is the judged one.
int reopen(const SystemCalls& calls, int judged, int folder, const std::string& name, int flags)
{
    const std::string self = "/proc/self/fd/" + std::to_string(judged);
    const int fd = calls.open(AT_FDCWD, self.c_str(), flags, 0);
    // The descriptor is held, so only a missing /proc says ENOENT here.
    if (fd >= 0 || errno != ENOENT)
        return fd;
    return calls.open(folder, name.c_str(), flags | O_NOFOLLOW, 0);
}

// True when the runner may open the file judged through the O_PATH
// descriptor `judged` for writing, as reopen() would, asked without
// opening it.  Sets errno where it may not.
bool may_write(int judged, int folder, const std::string& name)
{
    const std::string self = "/proc/self/fd/" + std::to_string(judged);
    if (::faccessat(AT_FDCWD, self.c_str(), W_OK, AT_EACCESS) == 0)
        return true;
    // The descriptor is held, so only a missing /proc says ENOENT here.
    if (errno != ENOENT)
        return false;
    return ::faccessat(folder, name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
}

// True when an unnamed file can be given a name later: through /proc, or
// by a privileged process without it.
bool can_name_unnamed()
{
    return ::access("/proc/self/fd", F_OK) == 0 || ::geteuid() == 0;
}

// True when `error` says that the file system cannot make unnamed files.
bool refuses_unnamed(int error)
{
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// True when a lock's `error` says that the folder keeps no locks at all,
// as NFS without its lock manager: runs there go unlocked.
bool keeps_no_locks(int error)
{
    return error == ENOLCK || error == EOPNOTSUPP || error == EINVAL;
}

// Where no lock tells a live run, a hidden file is taken for a killed
// run's only when nobody has changed it for this long.
constexpr std::time_t unlocked_leftover_age = 60 * 60;

bool unchanged_for_long(const struct stat& st)
{
    return std::time(nullptr) - st.st_mtime >= unlocked_leftover_age;
}

// The names in `folder` that may be hidden new files: a folder that cannot
// be listed gives none.
std::vector<std::string> hidden_names(int folder)
{
    std::vector<std::string> names;
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* const dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        if (fd >= 0)
            ::close(fd);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.size() > 1 && name.front() == '.' && name.ends_with(".tmp"))
            names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

// The hidden names of new files for `base` in `folder`, from `sweep`'s
// listing of the folder, or from a listing of its own.
std::vector<std::string> leftover_names(int folder, const std::string& base, LeftoverSweep* sweep)
{
    const auto mine = [&](const std::string& name) { return is_new_file_name(name, base); };
    if (sweep == nullptr) {
        std::vector<std::string> names = hidden_names(folder);
        std::erase_if(names, [&](const std::string& name) { return !mine(name); });
        return names;
    }
    struct stat st {};
    if (::fstat(folder, &st) != 0)
        return {};
    return sweep->take(
        static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
        [&] { return hidden_names(folder); }, mine);
}

// Removes the hidden file `name` in `folder` when a killed run left it: a
// regular file of the runner's whose read lock can be taken, since a live
// run holds its write lock (or, where the folder keeps no locks, one that
// nobody changed for an hour), and only while the name still leads to the
// file judged.  It is judged before it is opened, and opened for reading
// only, so that neither a FIFO nor a lease notices.
void remove_leftover(const SystemCalls& calls, int folder, const std::string& name)
{
    struct stat judged {};
    if (calls.fstatat(folder, name.c_str(), &judged, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(judged.st_mode)
        || judged.st_uid != ::geteuid())
        return;
    const Descriptor fd(calls.open(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0));
    struct stat opened {};
    if (fd.get() < 0 || ::fstat(fd.get(), &opened) != 0 || !same_file(judged, opened))
        return;
    if (calls.lock(fd.get(), F_RDLCK) != 0 && !(keeps_no_locks(errno) && unchanged_for_long(opened)))
        return;
    struct stat now {};
    if (calls.fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && same_file(opened, now))
        calls.unlink(folder, name.c_str());
}

// Makes a completed rename survive a crash.  The new contents are already
// in place, so a failure here is not worth failing the run for.
void sync_folder(int folder)
{
    const Descriptor fd(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0)
        ::fsync(fd.get());
}

// The folder flags that let names be added and never removed or replaced.
#if defined(FS_APPEND_FL) && defined(FS_IMMUTABLE_FL)
constexpr int adds_only_flags = FS_APPEND_FL | FS_IMMUTABLE_FL;
#else
constexpr int adds_only_flags = 0;
#endif

// The extended attributes that carry permissions or the user's own data,
// and so go with the file; those that vouch for its contents (signatures,
// capabilities) or belong to the system do not.
constexpr const char* access_list_name = "system.posix_acl_access";

bool carried_over(std::string_view name)
{
    return name == access_list_name || name.rfind("user.", 0) == 0 || name == "security.selinux";
}

} // namespace

const SystemCalls& system_calls()
{
    return real_calls;
}

} // namespace varnel::platform

namespace varnel {

using platform::Descriptor;

// How often a hidden name is drawn again when the one drawn is taken.
// Nobody can predict the names, so only chance takes one, and sixty bits
// of chance make a second draw all but unheard of.
constexpr int name_draws = 16;

// Gives the new file a hidden name beside the target, or creates it with
// one when `create_file` is set.  O_EXCL and link never follow a link or
// take another's file.  A created file is locked at once, unless the
// folder keeps no locks, and checked to be the file that the name gives.
bool ResultFile::give_name(bool create_file)
{
    const int folder = static_cast<int>(folder_);
    for (int draw = 0; draw < name_draws; ++draw) {
        NewFileRandom random{};
        if (calls_.random(random.data(), random.size()) != 0)
            return false;
        const std::string name = new_file_name(target_, random);
        int fd = -1;
        int error = 0;
        {
            // Named and noted as one step, so that an interrupt that
            // removes the noted files never misses this one.
            const platform::PendingLock held;
            if (create_file)
                fd = calls_.open(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                 earlier_ ? 0600 : 0666);
            else if (calls_.link(static_cast<int>(file_), folder, name.c_str()) == 0)
                fd = static_cast<int>(file_);
            error = errno;
            if (fd >= 0) {
                file_ = fd;
                temporary_ = name;
                pending_ = platform::add_pending(folder, name.c_str());
            }
        }
        if (fd < 0) {
            if (error == EEXIST)
                continue;
            errno = error;
            return false;
        }
        if (!create_file)
            return true;
        struct stat mine {};
        if (::fstat(fd, &mine) != 0)
            return false;
        own_device_ = static_cast<std::uint64_t>(mine.st_dev);
        own_inode_ = static_cast<std::uint64_t>(mine.st_ino);
        if (!take_lock(fd)) {
            // Only another run's sweep, which holds a read lock on what it
            // is about to remove, keeps the lock from this new file.
            if (errno != EAGAIN && errno != EACCES)
                return false;
        } else if (names_own_file(name)) {
            return true;
        }
        drop_own_file();
    }
    errno = EEXIST;
    return false;
}

bool ResultFile::take_lock(int fd)
{
    return calls_.lock(fd, F_WRLCK) == 0 || platform::keeps_no_locks(errno);
}

bool ResultFile::names_own_file(const std::string& name) const
{
    struct stat st {};
    return calls_.fstatat(static_cast<int>(folder_), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
           && static_cast<std::uint64_t>(st.st_dev) == own_device_
           && static_cast<std::uint64_t>(st.st_ino) == own_inode_;
}

void ResultFile::drop_own_file()
{
    const int saved = errno;
    if (!temporary_.empty()) {
        // Another program may have put its own file at the name meanwhile;
        // that one is not this run's to remove.
        const platform::PendingLock held;
        if (names_own_file(temporary_))
            calls_.unlink(static_cast<int>(folder_), temporary_.c_str());
        platform::remove_pending(pending_);
        pending_ = -1;
        temporary_.clear();
    }
    if (file_ != platform::no_handle) {
        ::close(static_cast<int>(file_));
        file_ = platform::no_handle;
    }
    errno = saved;
}

// Gives the new file the owner, group and extended attributes of the
// earlier file open as `earlier`, and notes its mode for commit().  The
// owner comes first, since a change of owner clears the set-user-ID and
// set-group-ID bits, and the mode last, since an access control list sets
// the group bits.
bool ResultFile::keep_earlier(int earlier)
{
    const int fd = static_cast<int>(file_);
    struct stat was {};
    struct stat now {};
    if (::fstat(earlier, &was) != 0 || ::fstat(fd, &now) != 0)
        return false;
    std::uint32_t mode = was.st_mode & 07777;
    if ((was.st_uid != now.st_uid || was.st_gid != now.st_gid)
        && calls_.fchown(fd, static_cast<unsigned>(was.st_uid), static_cast<unsigned>(was.st_gid)) != 0) {
        // An ordinary user cannot give a file away, nor can anyone give it
        // to an owner that this user namespace does not map: it stays the
        // runner's, and the bits that would lend the earlier owner's rights
        // go.  The group stays where the runner may give it, one of its own.
        if (errno != EPERM && errno != EINVAL)
            return false;
        if (calls_.fchown(fd, static_cast<unsigned>(-1), static_cast<unsigned>(was.st_gid)) == 0)
            mode &= ~static_cast<std::uint32_t>(S_ISUID);
        else if (errno == EPERM || errno == EINVAL)
            mode &= ~static_cast<std::uint32_t>(S_ISUID | S_ISGID);
        else
            return false;
    }
#ifdef __linux__
    std::vector<char> names(1024);
    ssize_t listed = 0;
    while ((listed = ::flistxattr(earlier, names.data(), names.size())) < 0 && errno == ERANGE)
        names.resize(names.size() * 4);
    if (listed < 0 && errno != ENOTSUP && errno != EOPNOTSUPP)
        return false;
    std::vector<char> value;
    bool access_list = false;
    for (std::size_t at = 0; listed > 0 && at < static_cast<std::size_t>(listed);) {
        const char* const name = names.data() + at;
        at += std::strlen(name) + 1;
        access_list = access_list || std::string_view(name) == platform::access_list_name;
        if (!platform::carried_over(name))
            continue;
        ssize_t size = ::fgetxattr(earlier, name, nullptr, 0);
        if (size >= 0) {
            value.resize(static_cast<std::size_t>(size) + 1);
            size = ::fgetxattr(earlier, name, value.data(), value.size());
        }
        // An attribute that the earlier file lost meanwhile, or that the
        // runner may not read, cannot be carried over.
        if (size < 0) {
            if (errno == ENODATA || errno == EACCES || errno == EPERM)
                continue;
            return false;
        }
        if (calls_.fsetxattr(fd, name, value.data(), static_cast<std::size_t>(size)) != 0) {
            const bool unsupported = errno == ENOTSUP || errno == EOPNOTSUPP;
            const bool not_permitted = std::string_view(name) == "security.selinux"
                                       && (errno == EPERM || errno == EACCES);
            if (!unsupported && !not_permitted)
                return false;
        }
    }
    // The new file took the folder's default access list, which the
    // earlier file did not have: that would let others read what its
    // owner kept from them.  It goes while the new file is still private;
    // a minimal list in its place would say no more than the mode.
    if (!access_list && listed >= 0 && calls_.fremovexattr(fd, platform::access_list_name) != 0 && errno != ENODATA
        && errno != ENOTSUP && errno != EOPNOTSUPP)
        return false;
#endif
    // The mode is given once the contents are written, since an ordinary
    // user's write clears the set-user-ID and set-group-ID bits.
    kept_mode_ = mode;
    return true;
}

bool ResultFile::look(const std::string& name, const Identity& day, bool for_writing, platform::Handle& earlier_file)
{
    Descriptor earlier;
    // What stands at the name may be replaced by another run of the same
    // day between the look and the open; then the name is looked at anew.
    for (int look = 1;; ++look) {
        const bool last_look = look == 4;
        if (folder_ != platform::no_handle) {
            ::close(static_cast<int>(folder_));
            folder_ = platform::no_handle;
        }
        platform::Place place;
        if (!platform::walk(name, place))
            return fail(errno == EISDIR || place.refused ? "replace" : "create");
        folder_ = place.folder.release();
        target_ = place.name;
        earlier_ = false;
        direct_ = false;
        if (!place.exists)
            break;

        // Judged through a descriptor that holds what was looked at, then
        // opened through that descriptor: nothing is opened before it is
        // judged, so that neither a FIFO's reader nor a lease's holder
        // notices a look, and no device is opened that was not judged.
        const bool through_proc = place.through_proc.get() >= 0;
        Descriptor judged(
            through_proc ? place.through_proc.release()
                         : calls_.open(static_cast<int>(folder_), target_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC, 0));
        struct stat st {};
        if (judged.get() < 0 || ::fstat(judged.get(), &st) != 0) {
            if (errno == ENOENT && !last_look)
                continue;
            return fail("replace", errno == ENOENT ? Refusal::changed : Refusal::none);
        }
        if (!through_proc && (!platform::same_file(st, place.st) || S_ISLNK(st.st_mode))) {
            if (!last_look)
                continue;
            return fail("replace", Refusal::changed);
        }
        // A link of /proc leads to a file that is open already: only a
        // FIFO or a device is written through it, never a file that
        // would be replaced behind its opener's back.
        if (through_proc && !S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode))
            return fail("replace", Refusal::through_proc);
        if (S_ISBLK(st.st_mode))
            return fail("replace", Refusal::block_device);
        if (S_ISSOCK(st.st_mode))
            return fail("replace", Refusal::socket);
        if ((S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)) && !through_proc
            && !platform::trusted_in(static_cast<int>(folder_), st.st_uid)) {
            errno = EACCES;
            return fail("replace");
        }
        // A hard link to the day file is no danger: the rename leaves the
        // day file as it was.  Through a symbolic link, the day file itself
        // would be replaced.
        if (day.known && static_cast<std::uint64_t>(st.st_dev) == day.device
            && static_cast<std::uint64_t>(st.st_ino) == day.inode && (place.links > 0 || !S_ISREG(st.st_mode)))
            return fail("replace", Refusal::day_file);

        if (!for_writing) {
            // The right that the open below needs, asked of the file judged.
            if (!platform::may_write(judged.get(), static_cast<int>(folder_), target_))
                return fail("replace");
            direct_ = S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode);
            earlier_ = !direct_;
            if (direct_)
                return true;
            break;
        }
        // Opened for writing, as the replaced programs opened it, but
        // neither emptied nor followed, and without waiting: for a FIFO
        // with no reader, nor for another program's lease.
        earlier.reset(platform::reopen(calls_, judged.get(), static_cast<int>(folder_), target_,
                                       O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (earlier.get() < 0) {
            if (errno == ENXIO && S_ISFIFO(st.st_mode))
                return fail("replace", Refusal::no_reader);
            if (errno == EWOULDBLOCK || errno == EAGAIN)
                return fail("replace", Refusal::leased);
            if ((errno == ELOOP || errno == ENOENT) && !last_look)
                continue;
            return fail("replace", errno == ELOOP || errno == ENOENT ? Refusal::changed : Refusal::none);
        }
        struct stat opened {};
        if (::fstat(earlier.get(), &opened) != 0)
            return fail("replace");
        if (!platform::same_file(opened, st)) {
            if (!last_look)
                continue;
            return fail("replace", Refusal::changed);
        }
        device_ = static_cast<std::uint64_t>(opened.st_dev);
        inode_ = static_cast<std::uint64_t>(opened.st_ino);
        mode_ = opened.st_mode & 07777;
        owner_ = opened.st_uid;
        group_ = opened.st_gid;

        if (S_ISFIFO(opened.st_mode) || S_ISCHR(opened.st_mode)) {
            // Written into directly: no new file, no rename and no sync,
            // which neither allows.  The writes wait for the reader again.
            const int flags = ::fcntl(earlier.get(), F_GETFL);
            if (flags < 0 || ::fcntl(earlier.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
                return fail("create");
            file_ = earlier.release();
            direct_ = true;
            return true;
        }
        earlier_ = true;
        break;
    }

    // A folder that only lets names be added keeps every name a run gives:
    // an earlier result cannot be replaced there, and a hidden new file
    // would stay.  Where the flags cannot be read, the steps find out.
    int flags = 0;
    append_only_ = calls_.folder_flags(static_cast<int>(folder_), &flags) == 0
                   && (flags & platform::adds_only_flags) != 0;
    if (append_only_ && earlier_) {
        errno = EPERM;
        return fail("replace", Refusal::append_only);
    }
    earlier_file = earlier.release();
    return true;
}

bool ResultFile::create(const std::string& name, platform::Handle day_file)
{
    discard();
    refusal_ = Refusal::none;
    struct stat st {};
    Identity day;
    if (day_file != platform::no_handle && ::fstat(static_cast<int>(day_file), &st) == 0)
        day = {true, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    platform::Handle earlier_file = platform::no_handle;
    if (!look(name, day, true, earlier_file))
        return false;
    if (direct_)
        return true;
    const Descriptor earlier(static_cast<int>(earlier_file));

    const int folder = static_cast<int>(folder_);
    file_ = platform::no_handle;
#ifdef O_TMPFILE
    if (platform::can_name_unnamed()) {
        const int fd = calls_.open(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, earlier_ ? 0600 : 0666);
        if (fd < 0 && !platform::refuses_unnamed(errno))
            return fail("create");
        if (fd >= 0) {
            file_ = fd;
            struct stat mine {};
            if (::fstat(fd, &mine) != 0)
                return fail("create");
            own_device_ = static_cast<std::uint64_t>(mine.st_dev);
            own_inode_ = static_cast<std::uint64_t>(mine.st_ino);
            // Locked before it has a name, so that no run ever sees it
            // named and unlocked where the folder keeps locks.
            if (!take_lock(fd))
                return fail("create");
        }
    }
#endif
    if (file_ == platform::no_handle && append_only_) {
        errno = EPERM;
        return fail("create", Refusal::append_only);
    }
    if (file_ == platform::no_handle && !give_name(true))
        return fail("create");
    if (earlier_ && !keep_earlier(earlier.get()))
        return fail("create");
    return true;
}

bool ResultFile::judge(const std::string& name, const std::string& day_path)
{
    discard();
    refusal_ = Refusal::none;
    struct stat st {};
    Identity day;
    if (::stat(day_path.c_str(), &st) == 0)
        day = {true, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    platform::Handle unused = platform::no_handle;
    if (!look(name, day, false, unused))
        return false;
    if (!direct_) {
        // The new file is made in the folder, which the runner must be
        // able to add to, and where the folder only lets names be added,
        // only as an unnamed file.
        if (::faccessat(static_cast<int>(folder_), ".", W_OK | X_OK, AT_EACCESS) != 0)
            return fail("create");
        if (append_only_ && !platform::can_name_unnamed()) {
            errno = EPERM;
            return fail("create", Refusal::append_only);
        }
    }
    discard();
    return true;
}

bool ResultFile::write(const char* data, std::size_t size)
{
    while (size > 0) {
        const long n = calls_.write(static_cast<int>(file_), data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return fail("write");
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool ResultFile::commit()
{
    const int fd = static_cast<int>(file_);
    if (direct_) {
        file_ = platform::no_handle;
        if (::close(fd) != 0)
            return fail("write");
        discard();
        return true;
    }
    if (earlier_ && calls_.fchmod(fd, kept_mode_) != 0)
        return fail("write");
    if (calls_.fsync(fd) != 0)
        return fail("write");
    if (append_only_) {
        // The complete unnamed file takes the result's name at once, only
        // while nothing stands there.
        const platform::PendingLock held;
        if (calls_.link(fd, static_cast<int>(folder_), target_.c_str()) != 0)
            return fail("replace", errno == EEXIST ? Refusal::changed : Refusal::none);
        file_ = platform::no_handle;
        ::close(fd);
        platform::sync_folder(static_cast<int>(folder_));
        discard();
        return true;
    }
    // An unnamed file gets its name only now that it is complete.
    if (temporary_.empty() && !give_name(false))
        return fail("replace");

    // The name must still lead where it did when it was checked, to the
    // same file or to nothing, or else to what another run of the same day
    // put there meanwhile: a regular file of the same owner, group and mode
    // as the checked one (or of the runner's, where there was none).  Such
    // a run may put its file in place between the look and the rename,
    // which then looks again.
    const int folder = static_cast<int>(folder_);
    bool renamed = false;
    int error = 0;
    for (int look = 1; !renamed; ++look) {
        struct stat now {};
        const bool exists = calls_.fstatat(folder, target_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
        if (!exists && errno != ENOENT)
            return fail("replace");
        const bool unchanged = exists == earlier_
                               && (!exists
                                   || (static_cast<std::uint64_t>(now.st_dev) == device_
                                       && static_cast<std::uint64_t>(now.st_ino) == inode_));
        const bool like_checked = exists && S_ISREG(now.st_mode)
                                  && (earlier_ ? now.st_uid == owner_ && now.st_gid == group_
                                                     && (now.st_mode & 07777) == mode_
                                               : now.st_uid == ::geteuid())
                                  && platform::trusted_in(folder, now.st_uid);
        if (!unchanged && !like_checked)
            return fail("replace", Refusal::changed);
        bool own = false;
        {
            const platform::PendingLock held;
            // What the hidden name leads to is put in place: it must be
            // this run's own file, not one that another program swapped in.
            own = names_own_file(temporary_);
            if (own) {
                renamed = calls_.rename(folder, temporary_.c_str(), target_.c_str(), !exists) == 0;
                error = errno;
            }
            if (renamed) {
                platform::remove_pending(pending_);
                pending_ = -1;
                temporary_.clear();
            }
        }
        if (!own) {
            errno = ENOENT;
            return fail("replace", Refusal::changed);
        }
        if (!renamed && (error != EEXIST || look == 4)) {
            errno = error;
            return fail("replace", error == EEXIST ? Refusal::changed : Refusal::none);
        }
    }
    // The result name now leads to this run's file, unless the name was
    // swapped just before the rename, which then put another program's
    // file in place while this run's still has a name; a later run of the
    // same day that put its own in place has left this one none.
    struct stat placed {};
    struct stat own {};
    if (calls_.fstatat(folder, target_.c_str(), &placed, AT_SYMLINK_NOFOLLOW) == 0
        && (static_cast<std::uint64_t>(placed.st_dev) != own_device_
            || static_cast<std::uint64_t>(placed.st_ino) != own_inode_)
        && ::fstat(fd, &own) == 0 && own.st_nlink > 0) {
        errno = EEXIST;
        return fail("replace", Refusal::changed);
    }
    // The lock is held until the file is in place; the file was synced, so
    // closing it can lose nothing.
    file_ = platform::no_handle;
    ::close(fd);
    platform::sync_folder(folder);
    // Only a run that has succeeded looks for what killed runs left: a
    // run that fails may have been led somewhere it has no business.
    for (const std::string& name : platform::leftover_names(folder, target_, sweep_))
        platform::remove_leftover(calls_, folder, name);
    discard();
    return true;
}

void ResultFile::discard()
{
    const int saved = errno;
    drop_own_file();
    if (folder_ != platform::no_handle) {
        ::close(static_cast<int>(folder_));
        folder_ = platform::no_handle;
    }
    errno = saved;
}

bool ResultToCheck::open(const std::string& name)
{
    platform::Place place;
    if (!platform::walk(name, place)) {
        // A folder on the way that is not there holds no result either.
        missing_ = errno == ENOENT && !place.refused;
        error_ = errno;
        return missing_;
    }
    if (!place.exists) {
        missing_ = true;
        return true;
    }
    const int folder = place.folder.get();
    const bool through_proc = place.through_proc.get() >= 0;
    const Descriptor judged(through_proc ? place.through_proc.release()
                                         : ::openat(folder, place.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (judged.get() < 0 || ::fstat(judged.get(), &st) != 0) {
        error_ = errno;
        return false;
    }
    // Only a regular file is compared; a FIFO would hold the run up, and
    // what /proc leads to is some program's open file.
    if (!S_ISREG(st.st_mode) || through_proc) {
        not_regular_ = true;
        return false;
    }
    if (!platform::same_file(st, place.st) || !platform::trusted_in(folder, st.st_uid)) {
        error_ = EACCES;
        return false;
    }
    // The folder is needed no more where /proc opens what was judged: one
    // descriptor fewer for each day of an archive at once.
    if (::access("/proc/self/fd", F_OK) == 0)
        place.folder.reset();
    Descriptor fd(platform::reopen(platform::system_calls(), judged.get(), place.folder.get(), place.name,
                                   O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened {};
    if (fd.get() < 0 || ::fstat(fd.get(), &opened) != 0) {
        error_ = errno;
        return false;
    }
    if (!platform::same_file(opened, st)) {
        error_ = EACCES;
        return false;
    }
    file_ = fd.release();
    return true;
}

LogFile::~LogFile()
{
    for (const platform::Handle fd : {file_, folder_, judged_})
        if (fd != platform::no_handle)
            ::close(static_cast<int>(fd));
}

bool LogFile::look(const std::string& name)
{
    platform::Place place;
    if (!platform::walk(name, place))
        return refuse(Refusal::none, errno);
    struct stat folder {};
    if (::fstat(place.folder.get(), &folder) != 0)
        return refuse(Refusal::none, errno);
    folder_device_ = static_cast<std::uint64_t>(folder.st_dev);
    folder_inode_ = static_cast<std::uint64_t>(folder.st_ino);
    name_ = place.name;
    exists_ = place.exists;
    if (exists_) {
        // Judged as a result's name is, through a descriptor that holds
        // what was looked at.
        const bool through_proc = place.through_proc.get() >= 0;
        Descriptor judged(through_proc ? place.through_proc.release()
                                       : ::openat(place.folder.get(), name_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (judged.get() < 0 || ::fstat(judged.get(), &st) != 0)
            return refuse(errno == ENOENT ? Refusal::changed : Refusal::none, errno);
        if (!through_proc && (!platform::same_file(st, place.st) || S_ISLNK(st.st_mode)))
            return refuse(Refusal::changed, 0);
        if (through_proc && !S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode))
            return refuse(Refusal::through_proc, 0);
        if (S_ISBLK(st.st_mode))
            return refuse(Refusal::block_device, 0);
        if (S_ISSOCK(st.st_mode))
            return refuse(Refusal::socket, 0);
        if ((S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)) && !through_proc
            && !platform::trusted_in(place.folder.get(), st.st_uid))
            return refuse(Refusal::none, EACCES);
        regular_ = S_ISREG(st.st_mode);
        through_proc_ = through_proc;
        device_ = static_cast<std::uint64_t>(st.st_dev);
        inode_ = static_cast<std::uint64_t>(st.st_ino);
        judged_ = judged.release();
    }
    folder_ = place.folder.release();
    return true;
}

bool LogFile::open()
{
    const int folder = static_cast<int>(folder_);
    if (!exists_) {
        // Made only where nothing stands yet, so that nothing put at the
        // name since the look is taken.
        const int fd = ::openat(folder, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                                0666);
        if (fd < 0)
            return refuse(errno == EEXIST ? Refusal::changed : Refusal::none, errno);
        file_ = fd;
        return true;
    }
    // Opened through what was judged, without waiting for a FIFO's reader
    // or a lease, and emptied only once it is known to be that file.
    Descriptor fd(platform::reopen(platform::system_calls(), static_cast<int>(judged_), folder, name_,
                                   O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        struct stat st {};
        if (errno == ENXIO && ::fstat(static_cast<int>(judged_), &st) == 0 && S_ISFIFO(st.st_mode))
            return refuse(Refusal::no_reader, ENXIO);
        if (errno == EWOULDBLOCK || errno == EAGAIN)
            return refuse(Refusal::leased, errno);
        return refuse(errno == ELOOP || errno == ENOENT ? Refusal::changed : Refusal::none, errno);
    }
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0)
        return refuse(Refusal::none, errno);
    if (static_cast<std::uint64_t>(opened.st_dev) != device_ || static_cast<std::uint64_t>(opened.st_ino) != inode_)
        return refuse(Refusal::changed, 0);
    // A file that has lost its name since the look would keep no line.
    struct stat now {};
    if (!through_proc_
        && (::fstatat(folder, name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !platform::same_file(now, opened)))
        return refuse(Refusal::changed, 0);
    if (regular_ && ::ftruncate(fd.get(), 0) != 0)
        return refuse(Refusal::none, errno);
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return refuse(Refusal::none, errno);
    file_ = fd.release();
    return true;
}

void LogFile::use_stream(std::FILE* stream)
{
    stream_ = stream;
}

int LogFile::write_line(std::string_view line)
{
    std::string whole(line);
    whole += '\n';
    int fd = static_cast<int>(file_);
    if (stream_ != nullptr) {
        // Written past the stream's buffer, which holds nothing by now.
        if (std::fflush(stream_) != 0)
            return errno != 0 ? errno : EIO;
        fd = ::fileno(stream_);
    }
    for (std::string_view left = whole; !left.empty();) {
        const ssize_t n = ::write(fd, left.data(), left.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0 ? EIO : errno;
        left.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

} // namespace varnel
