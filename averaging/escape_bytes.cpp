/*
 * Rewrites bytes one at a time as printable text; going through unsigned char keeps the hex index
 * from turning negative, so byte 0xE9 becomes \xe9.
 */
#include "escape_bytes.hpp"

namespace varnel {

std::string escape_bytes(std::string_view bytes)
{
    std::string out;
    for (const char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        if (c == '\\') {
            out += "\\\\";
        } else if (c >= 0x20 && c < 0x7F) {
            out += byte;
        } else {
            constexpr char hex[] = "0123456789abcdef";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace varnel
