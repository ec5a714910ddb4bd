#include "record/escape_bytes.hpp"

namespace varnel {
namespace {

// The length of the valid UTF-8 sequence at the start of `bytes` that
// encodes no control character, or 0: no overlong forms, no surrogates,
// nothing beyond U+10FFFF, no C1 control (U+0080 to U+009F).
std::size_t printable_sequence(std::string_view bytes)
{
    const auto at = [&bytes](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = at(0);
    std::size_t length = 0;
    unsigned char low = 0x80;  // the range of the second byte, which rules
    unsigned char high = 0xBF; // out what the lead byte alone cannot
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        if (lead == 0xC2)
            low = 0xA0;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (bytes.size() < length || at(1) < low || at(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (at(i) < 0x80 || at(i) > 0xBF)
            return 0;
    return length;
}

} // namespace

std::string escape_bytes(std::string_view bytes, Backslash backslash)
{
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == '\\') {
            out += backslash == Backslash::doubled ? "\\\\" : "\\";
            ++i;
        } else if (c >= 0x20 && c < 0x7F) {
            out += bytes[i];
            ++i;
        } else if (const std::size_t length = c >= 0x80 ? printable_sequence(bytes.substr(i)) : 0; length > 0) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            constexpr char hex[] = "0123456789abcdef";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
            ++i;
        }
    }
    return out;
}

} // namespace varnel
