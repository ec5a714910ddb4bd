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
    if (::fstat(folder, &st) != 0)
        return false;
    return !is_shared(st) || owner == ::geteuid() || owner == st.st_uid;
}

int open_root()
{
    const int root = ::open("/proc/self/root", O_PATH | O_DIRECTORY | O_CLOEXEC);
    return root >= 0 ? root : ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
}

} // namespace varnel::platform
