#pragma once

// Whose entries a run may act on in a folder that others share, where an
// absolute path is walked from, and its parts (POSIX).
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

namespace varnel::platform {

// A folder that all may write and whose sticky bit keeps each user's
// entries to that user, as /tmp.
bool is_shared(const struct stat& folder);

// True when an entry owned by `owner` in `folder` is the runner's to act
// on: anywhere but in a shared folder, and there only when the runner or
// the folder's owner owns it, as the kernel's own protections judge links,
// files and FIFOs in such folders.
bool trusted_in(int folder, uid_t owner);

// The root folder, from which absolute paths are walked, open as O_PATH.
// It is taken through /proc where there is one, since an emulator that
// runs programs built for another processor may send "/" itself to a
// folder of that processor's libraries.
int open_root();

// The parts of `path` between its slashes, in order, empty ones and "."
// dropped: what the walks take one at a time.
std::vector<std::string_view> path_parts(std::string_view path);

} // namespace varnel::platform
