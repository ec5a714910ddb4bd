/*
 * Passes reads through to the platform while keeping count of the position reached.
 */
#include "averager/file_source.hpp"

#include <algorithm>

namespace varnel {

long FileSource::read(char* buffer, std::size_t size)
{
    const long n = platform::read(file_, buffer, size);
    if (n > 0) {
        at_ += static_cast<std::uint64_t>(n);
        // After 100 bytes, a restart and 60 more, at_ is 60 and this stays 100.
        furthest_ = std::max(furthest_, at_);
    }
    return n;
}

} // namespace varnel
