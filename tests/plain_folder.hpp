#pragma once

#include "platform/platform.hpp"

namespace varnel::test {

// The real calls of a result file, but as on a folder that has neither
// unnamed files nor locks, as NFS without its lock manager, SMB and FUSE
// folders are: the unnamed file is refused (EOPNOTSUPP) and every lock
// fails with ENOLCK (POSIX only).
const platform::SystemCalls& calls_of_a_plain_folder();

} // namespace varnel::test
