#include "writing/number_format.hpp"

#include <algorithm>
#include <array>
#include <bit>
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

constexpr auto powers_of_ten = [] {
    std::array<std::uint64_t, 20> powers{};
    for (int i = 0; i < 20; ++i)
        powers[static_cast<std::size_t>(i)] = pow10(i);
    return powers;
}();

// "00" to "99", two characters each.
constexpr auto digit_pairs = [] {
    std::array<char, 200> pairs{};
    for (std::size_t i = 0; i < 100; ++i) {
        pairs[2 * i] = static_cast<char>('0' + i / 10);
        pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

// Writes a count of millionths as digits with the point before the last six.
char* write_millionths(char* out, std::uint64_t millionths)
{
    // The whole part's digits from the last, two at a time; its count of
    // digits from its bits, a guess that is right or one too few.
    std::uint64_t whole = millionths / 1000000;
    const int guess = static_cast<int>((std::bit_width(whole) * 1233) >> 12);
    out += std::max(1, guess + (whole >= powers_of_ten[static_cast<std::size_t>(guess)] ? 1 : 0));
    char* digit = out;
    for (; whole >= 100; whole /= 100) {
        digit -= 2;
        std::memcpy(digit, &digit_pairs[static_cast<std::size_t>(2 * (whole % 100))], 2);
    }
    if (whole >= 10)
        std::memcpy(digit - 2, &digit_pairs[static_cast<std::size_t>(2 * whole)], 2);
    else
        digit[-1] = static_cast<char>('0' + whole);
    *out++ = '.';
    // The six decimals two at a time.
    const auto fraction = static_cast<std::uint32_t>(millionths % 1000000);
    const std::uint32_t rest = fraction % 10000;
    std::memcpy(out, &digit_pairs[2 * (fraction / 10000)], 2);
    std::memcpy(out + 2, &digit_pairs[2 * (rest / 100)], 2);
    std::memcpy(out + 4, &digit_pairs[2 * (rest % 100)], 2);
    return out + 6;
}

// The usual case, for a positive value below 1e10, in integers.  The
// value times a million is split exactly into a whole part and a binary
// fraction.  Reducing the value to 17 significant digits rounds that
// fraction to 17 - (the whole part's digits) decimals, and the result then
// rounds up when the reduced fraction is at least one half: exactly when the
// fraction is at least one half less half a unit of its last decimal (a tie
// there goes to the even 5000...).  When the fraction lies too near that
// threshold to tell, returns nullptr and the caller takes the long way.
char* format_usual(char* out, double value)
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    const auto mantissa = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
    const int shift = 1075 - static_cast<int>(bits >> 52); // value = mantissa / 2^shift
    if (shift < 19)
        return nullptr;
    // Below 2^-75 the value cannot come within half a millionth, even
    // reduced to 17 digits.  (Subnormals have no leading bit, and land here.)
    if (shift > 127)
        return write_millionths(out, 0);
    // mantissa * 10^6, below 2^73, as high * 2^64 + low, in 64-bit halves
    // that every target has (32-bit ARM has no 128-bit integers).
    const std::uint64_t low_product = (mantissa & 0xffffffff) * 1000000; // below 2^52
    const std::uint64_t high_product = (mantissa >> 32) * 1000000;       // below 2^41
    const std::uint64_t low = low_product + (high_product << 32);
    const std::uint64_t high = (high_product >> 32) + (low < low_product ? 1 : 0);
    const auto power_of_two = [](int exponent) {
        const std::uint64_t scale_bits = static_cast<std::uint64_t>(1023 + exponent) << 52;
        double scale = 0;
        std::memcpy(&scale, &scale_bits, sizeof scale);
        return scale;
    };
    std::uint64_t whole = 0;
    double fraction = 0;
    if (shift < 64) {
        whole = (low >> shift) | (high << (64 - shift));
        fraction = static_cast<double>(low & ((std::uint64_t{1} << shift) - 1)) * power_of_two(-shift);
    } else {
        // Values below about 1e-3.  The fraction's two halves are rounded
        // to doubles, some 1e-16 off, far inside the margin below.
        whole = high >> (shift - 64);
        const std::uint64_t high_rest = high & ((std::uint64_t{1} << (shift - 64)) - 1);
        fraction = (static_cast<double>(high_rest) * power_of_two(64) + static_cast<double>(low))
                   * power_of_two(-shift);
    }
    // How many digits `whole` has: a guess from its bits, which is right or
    // one too few.
    const int guess = static_cast<int>((std::bit_width(whole) * 1233) >> 12);
    const int whole_digits = guess + (whole >= powers_of_ten[static_cast<std::size_t>(guess)] ? 1 : 0);
    const int decimals = 17 - whole_digits;
    // Half a unit of the reduced fraction's last decimal, for each count of
    // decimals taken here.  A whole part of 0 has its significant digits in
    // the fraction, from its first decimal at the latest where the fraction
    // could reach one half: 17 decimals, as for a whole part of one digit
    // and more.
    static constexpr double half_units[] = {0.5,   0.05,  0.005, 5e-4,  5e-5,  5e-6,  5e-7,  5e-8,  5e-9,
                                            5e-10, 5e-11, 5e-12, 5e-13, 5e-14, 5e-15, 5e-16, 5e-17, 5e-18};
    static_assert(std::size(half_units) == 18, "a whole part of no digits takes 17 decimals");
    if (decimals < 1)
        return nullptr;
    const double threshold = 0.5 - half_units[decimals];
    if (std::fabs(fraction - threshold) < 1e-12)
        return nullptr;
    return write_millionths(out, whole + (fraction > threshold ? 1 : 0));
}

// The long way, for a positive value that format_usual leaves: through
// the 17 significant digits that std::to_chars gives.  Kept out of line, so
// that the usual case needs no room for its buffers.
[[gnu::noinline]] char* format_long(char* out, double value)
{
    // 17 significant digits, d.dddddddddddddddde±XX.
    char sci[32];
    const char* sci_end = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific, 16).ptr;
    std::uint64_t digits = static_cast<std::uint64_t>(sci[0] - '0');
    for (int i = 2; i < 18; ++i)
        digits = digits * 10 + static_cast<std::uint64_t>(sci[i] - '0');
    int exponent = 0;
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

} // namespace

char* format_fixed6(char* out, double value)
{
    if (std::isnan(value))
        return copy(out, "nan");
    if (std::signbit(value)) {
        *out++ = '-';
        value = -value;
    }
    if (std::isinf(value))
        return copy(out, "inf");
    if (value == 0)
        return copy(out, "0.000000");
    if (char* end = format_usual(out, value))
        return end;
    return format_long(out, value);
}

} // namespace varnel
