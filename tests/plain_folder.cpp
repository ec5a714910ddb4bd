/*
 * Copies the platform's table of calls once and replaces two entries, open and lock; the others
 * stay the real ones.
 */
#include "plain_folder.hpp"

#include <cerrno>

#include <fcntl.h>

#include "platform/posix/platform_posix.hpp"

namespace varnel::test {

const platform::SystemCalls& calls_of_a_plain_folder()
{
    static const platform::SystemCalls calls = [] {
        platform::SystemCalls plain = platform::system_calls();
        plain.open = [](int dir, const char* path, int flags, unsigned mode) {
            // O_TMPFILE includes the O_DIRECTORY bit, so testing for any shared bit would also
            // refuse opening a directory.
            if ((flags & O_TMPFILE) == O_TMPFILE) {
                errno = EOPNOTSUPP;
                return -1;
            }
            return platform::system_calls().open(dir, path, flags, mode);
        };
        // Fails without looking at its arguments, so unlocking fails too.
        plain.lock = [](int, short) {
            errno = ENOLCK;
            return -1;
        };
        return plain;
    }();
    return calls;
}

} // namespace varnel::test
