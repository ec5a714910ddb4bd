/*
 * Writes a double as decimal text with six places after the point, into a buffer the caller
 * supplies, and returns the position after the last character without adding a terminating zero.
 * Special values are settled first. Others become 17 decimal digits and a power of ten, are turned
 * by integer arithmetic into a count of millionths, and get their point put in last.
 */
#include "number_format.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace varnel {
namespace {

char* copy(char* out, const char* text)
{
    const std::size_t n = std::strlen(text);
    std::memcpy(out, text, n);
    return out + n;
}

constexpr std::uint64_t pow10(int n)
{
    std::uint64_t p = 1;
    while (n-- > 0)
        p *= 10;
    return p;
}

} // namespace

char* format_fixed6(char* out, double value)
{
    if (std::isnan(value))
        return copy(out, "nan");
    // The sign bit is tested rather than value < 0 so that negative zero keeps its sign and gives
    // "-0.000000".
    if (std::signbit(value)) {
        *out++ = '-';
        value = -value;
    }
    if (std::isinf(value))
        return copy(out, "inf");
    if (value == 0)
        return copy(out, "0.000000");

    // 17 significant digits, d.dddddddddddddddde±XX.
    char sci[32];
    const char* sci_end = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific, 16).ptr;
    std::uint64_t digits = static_cast<std::uint64_t>(sci[0] - '0');
    for (int i = 2; i < 18; ++i)
        digits = digits * 10 + static_cast<std::uint64_t>(sci[i] - '0');
    int exponent = 0;
    // from_chars accepts a minus sign but no plus, so a plus is stepped over.
    std::from_chars(sci + (sci[19] == '+' ? 20 : 19), sci_end, exponent);

    // The value is digits * 10^(exponent - 16); count it in millionths.
    const int shift = exponent - 10;
    char text[fixed6_max_chars];
    char* end = text;
    if (shift >= 0) {
        end = std::to_chars(text, text + sizeof text, digits).ptr;
        std::memset(end, '0', static_cast<std::size_t>(shift));
        end += shift;
    } else {
        std::uint64_t millionths = 0;
        // digits is below 10^17, so with a larger divisor it is less than half a millionth and the
        // count stays 0.
        if (-shift <= 17) {
            const std::uint64_t unit = pow10(-shift);
            millionths = digits / unit;
            // A dropped part of at least half a millionth rounds away from zero.
            if (digits % unit >= unit / 2)
                ++millionths;
        }
        end = std::to_chars(text, text + sizeof text, millionths).ptr;
    }

    const auto length = static_cast<std::size_t>(end - text);
    // 0.25 counts 250000 millionths and becomes "0." and "250000"; 1.5 counts 1500000, seven
    // digits, and is split below into "1" and "500000".
    if (length <= 6) {
        out = copy(out, "0.");
        std::memset(out, '0', 6 - length);
        out += 6 - length;
        std::memcpy(out, text, length);
        return out + length;
    }
    std::memcpy(out, text, length - 6);
    out += length - 6;
    *out++ = '.';
    std::memcpy(out, end - 6, 6);
    return out + 6;
}

} // namespace varnel
