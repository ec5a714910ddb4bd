#pragma once

#include <string>
#include <string_view>

namespace varnel {

// Returns `bytes` fit to stand between quotes in a one-line message: a
// backslash is doubled, and control and non-ASCII bytes are written \xHH.
std::string escape_bytes(std::string_view bytes);

} // namespace varnel
