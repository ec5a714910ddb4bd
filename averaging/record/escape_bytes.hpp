#pragma once

#include <string>
#include <string_view>

namespace varnel {

// What escape_bytes does with a backslash.
enum class Backslash {
    doubled,
    kept, // where it only ever separates folders, as on Windows
};

// Returns `bytes` fit to stand in a one-line message: a backslash is
// doubled, and control bytes (C0, DEL, and C1 even as valid UTF-8) and
// every byte of a sequence that is not valid UTF-8 are written \xhh; any
// other UTF-8 stays as it is.  Every path and quoted text in a message
// goes through it, so that each message stays one line.
std::string escape_bytes(std::string_view bytes, Backslash backslash = Backslash::doubled);

} // namespace varnel
