#include "reading/number_parse.hpp"

#include <charconv>
#include <system_error>

namespace varnel::detail {

// In the order of DigitCombining.
const std::uint64_t digit_combining[digit_combining_words] = {
    0x00FF00FF00FF00FF,                   // pair_lanes
    0x0000FFFF0000FFFF,                   // four_lanes
    10000 * (std::uint64_t{1} << 32) + 1, // fours_combiner
    10 * 0x100 + 1,                       // pairs_combiner
    0x0002040810204081,                   // top_bits_gatherer
    0x8080808080808080,                   // top_bits
    0x3030302B65,                         // exponent_zero
    0x7676760000,                         // exponent_addend
    0x8080800000,                         // exponent_stops
    0x8000000000,                         // exponent_shape
};

namespace {

constexpr std::uint64_t digit(char c)
{
    return static_cast<unsigned char>(c - '0');
}

// Reads the digits at `p` into `value` (value * 10^n + digits, wrapping past
// 19 digits) and returns the first byte after them.
const char* read_digits(const char* p, std::uint64_t& value)
{
    if constexpr (std::endian::native == std::endian::little) {
        for (;;) {
            const std::uint64_t chunk = load8(p);
            const unsigned count = leading_digits(chunk);
            if (count > 0)
                value = value * integer_powers_of_ten[count] + leading_number(less_zeros(chunk), count);
            p += count;
            if (count < 8)
                return p;
        }
    } else {
        for (; is_digit(*p); ++p)
            value = value * 10 + digit(*p);
        return p;
    }
}

// Reads an exponent's digits, capped far beyond any float's (and beyond
// the digits a buffer can hold) so that it cannot overflow.
const char* exponent_digits(const char* p, std::int64_t& exponent)
{
    exponent = 0;
    for (; is_digit(*p); ++p)
        if (exponent < 100'000'000)
            exponent = exponent * 10 + static_cast<std::int64_t>(digit(*p));
    return p;
}

// The power of ten of the first significant digit of a decimal that
// std::from_chars found beyond the float range either way: at least zero
// means too large, below zero too small.  A value of zero never gets here.
std::int64_t magnitude(const char* p, const char* end)
{
    std::int64_t index = 0;
    std::int64_t first = 0;
    bool found = false;
    const auto scan = [&] {
        for (; p != end && is_digit(*p); ++p, ++index)
            if (!found && *p != '0') {
                found = true;
                first = index;
            }
    };
    scan();
    const std::int64_t whole = index;
    if (p != end && *p == '.') {
        ++p;
        scan();
    }
    std::int64_t exponent = 0;
    if (p != end && (*p | 0x20) == 'e') {
        ++p;
        const bool negative = *p == '-';
        if (*p == '+' || *p == '-')
            ++p;
        exponent_digits(p, exponent);
        if (negative)
            exponent = -exponent;
    }
    return whole - 1 - first + exponent;
}

Parsed<float> from_chars_float(const char* number, const char* end, bool negative)
{
    float value = 0;
    const auto [ptr, ec] = std::from_chars(number, end, value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        if (magnitude(number, end) >= 0)
            return {end, ParseStatus::out_of_range, 0};
        value = 0;
    } else if (ec != std::errc{} || ptr != end) {
        return {end, ParseStatus::bad_syntax, 0};
    }
    return {end, ParseStatus::ok, negative ? -value : value};
}

} // namespace

Parsed<std::int32_t> parse_int32_general(const char* p, bool negative)
{
    if (!is_digit(*p))
        return {p, ParseStatus::bad_syntax, 0};
    while (*p == '0')
        ++p;
    const char* const first = p;
    std::uint64_t magnitude = 0;
    p = read_digits(p, magnitude);
    const std::uint64_t limit = (std::uint64_t{1} << 31) - (negative ? 0 : 1);
    if (p - first > 10 || magnitude > limit)
        return {p, ParseStatus::out_of_range, 0};
    const auto value = static_cast<std::int64_t>(magnitude);
    return {p, ParseStatus::ok, static_cast<std::int32_t>(negative ? -value : value)};
}

Parsed<float> parse_float_general(const char* p, bool negative)
{
    const char* const number = p;
    std::uint64_t mantissa = 0;
    p = read_digits(p, mantissa);
    auto digits = p - number;
    std::int64_t exponent = 0;
    if (*p == '.') {
        const char* fraction = ++p;
        p = read_digits(p, mantissa);
        exponent = -(p - fraction);
        digits += p - fraction;
    }
    if (digits == 0)
        return {p, ParseStatus::bad_syntax, 0};
    if ((*p | 0x20) == 'e') {
        const char* q = p + 1;
        const bool negative_exponent = *q == '-';
        if (*q == '+' || *q == '-')
            ++q;
        if (!is_digit(*q))
            return {q, ParseStatus::bad_syntax, 0};
        std::int64_t e = 0;
        p = exponent_digits(q, e);
        exponent += negative_exponent ? -e : e;
    }
    // A mantissa and a power of ten that are both exact doubles give the
    // correctly rounded double in one IEEE multiplication or division.
    // Nineteen digits cannot have overflowed the mantissa.
    if (digits <= 19 && mantissa <= (std::uint64_t{1} << 53) && exponent >= -22 && exponent <= 22) {
        double value = static_cast<double>(mantissa);
        const auto power = static_cast<std::size_t>(exponent < 0 ? -exponent : exponent);
        value = exponent < 0 ? value / exact_powers_of_ten[power] : value * exact_powers_of_ten[power];
        float single = 0;
        if (narrow_exactly(value, single))
            return {p, ParseStatus::ok, negative ? -single : single};
    }
    return from_chars_float(number, p, negative);
}

Exponent long_exponent(const char* e)
{
    if ((*e | 0x20) != 'e')
        return {nullptr, 0};
    const char* q = e + 1;
    const bool negative = *q == '-';
    if (*q == '+' || *q == '-')
        ++q;
    unsigned digits = 0;
    q = short_exponent_digits(q, digits);
    return {q, negative ? -static_cast<int>(digits) : static_cast<int>(digits)};
}

namespace {

// The most digits that long_decimal reads, before and after the point,
// in two words.
constexpr unsigned long_digits = 16;
constexpr unsigned word_bytes = 8;
constexpr std::uint64_t zero_bytes = 0x3030303030303030; // '0' in every byte
// Every integer below the first is an exact float, and every one up to
// the second an exact double.
constexpr std::uint64_t float_exact_below = std::uint64_t{1} << 24;
constexpr std::uint64_t double_exact_up_to = std::uint64_t{1} << 53;

// Each byte's digit value (0 to 9 for a digit, and only for a digit, so
// that stops_of tells them as it does after less_zeros): an exclusive or,
// so that unlike less_zeros no byte borrows from the next, and the bytes
// of different loads can be put together.
std::uint64_t digit_values(std::uint64_t chunk)
{
    return chunk ^ zero_bytes;
}

// The first of sixteen bytes that is no digit, 16 for none, given the
// stops of their two words (see stops_of): the second word counts only
// where the first is all digits, and its stops are right up to its own
// first byte that is no digit.
unsigned first_stop(std::uint64_t first, std::uint64_t second)
{
    return first != 0 ? static_cast<unsigned>(std::countr_zero(first)) / 8
                      : word_bytes + static_cast<unsigned>(std::countr_zero(second)) / 8;
}

// The bytes of the two words that a point at byte k of sixteen makes
// way for: those from the point on, which the bytes one further take.
// Found by k; the last, for a point at byte 16 or none, moves nothing.
struct PointMasks {
    std::uint64_t first;
    std::uint64_t second;
};

constexpr auto point_masks = [] {
    std::array<PointMasks, long_digits + 1> table{};
    for (unsigned k = 0; k < long_digits; ++k) {
        table[k].first = k < word_bytes ? ~std::uint64_t{0} << (8 * k) : 0;
        table[k].second = k < word_bytes ? ~std::uint64_t{0} : ~std::uint64_t{0} << (8 * (k - word_bytes));
    }
    return table;
}();

// The value of a mantissa of at most sixteen digits times ten to `power`,
// times `sign`, 1 or -1; the end, or nullptr.
// The mantissa is exact, and so is the value where it is below 2^24 and
// the power within 10^10 of 1 (one float operation), or where the double
// that one operation gives is no midpoint of two floats (see
// narrow_exactly): the general path's value.
[[gnu::always_inline]] inline const char* long_value(const char* end, std::uint64_t mantissa, int power, float sign,
                                                     float& value)
{
    float magnitude = 0;
    const auto index = static_cast<unsigned>(power + max_exact_float_power);
    if (mantissa < float_exact_below && index <= 2 * max_exact_float_power) {
        const FloatScale& scale = float_scales[index];
        magnitude = static_cast<float>(mantissa) * scale.times / scale.by;
    } else if (mantissa > double_exact_up_to || !scaled_value(mantissa, power, magnitude)) {
        return nullptr;
    }
    value = magnitude * sign;
    return end;
}

// long_decimal's number where an exponent may follow its digits at `e`.
// Out of line and called last, so that the commoner forms, which call
// nothing, keep no registers.
[[gnu::noinline]] const char* long_decimal_exponent(const char* e, std::uint64_t mantissa, int power, float sign,
                                                    float& value)
{
    const Exponent exponent = short_exponent(e);
    if (exponent.end == nullptr)
        return nullptr;
    return long_value(exponent.end, mantissa, power + exponent.value, sign, value);
}

// Any form of long_decimal's at `p`, after the sign: straight through,
// without a loop.  The first sixteen bytes tell the digits before the
// point; the point is then taken out by putting the bytes after it, loaded
// one further on, in its place and after it, and the stops of the words so
// joined tell all the digits.  Where there is no point, nothing is moved.
// A seventeenth digit after sixteen is the byte after them, which no
// exponent begins with, so that long_decimal_exponent leaves it.  The
// loads reach at most 16 bytes past `p`: the second word one further only
// where a point stands among the first sixteen bytes, which are then data.
[[gnu::noinline]] const char* any_long_decimal(const char* p, float sign, float& value)
{
    const std::uint64_t first = load8(p);
    const std::uint64_t second = load8(p + word_bytes);
    const std::uint64_t first_values = digit_values(first);
    const std::uint64_t second_values = digit_values(second);
    const unsigned whole = first_stop(stops_of(first_values), stops_of(second_values));
    const bool point = p[whole] == '.';
    const PointMasks& masks = point_masks[point ? whole : long_digits];
    const std::uint64_t joined_first = first_values ^ ((first ^ load8(p + 1)) & masks.first);
    const std::uint64_t joined_second = second_values ^ ((second ^ load8(p + word_bytes + point)) & masks.second);
    const unsigned digits = first_stop(stops_of(joined_first), stops_of(joined_second));
    const char* end = p + digits + point;
    if (digits == 0)
        return nullptr;
    const std::uint64_t mantissa = digits <= word_bytes
                                       ? leading_number(joined_first, digits)
                                       : combined_digits(joined_first) * integer_powers_of_ten[digits - word_bytes]
                                             + leading_number(joined_second, digits - word_bytes);
    // Less the digits after the point, which are all but the whole ones.
    const int power = static_cast<int>(whole) - static_cast<int>(digits);
    if (byte_tables.classes[static_cast<unsigned char>(*end)] & goes_on)
        return long_decimal_exponent(end, mantissa, power, sign, value);
    return long_value(end, mantissa, power, sign, value);
}

} // namespace

// The commonest long form read in the fewest steps: a point among the
// first eight bytes, digits up to the end of that word and on into the
// next, eight to fourteen in all.  Every other form is any_long_decimal's.
// The bytes that are no digit are told by the stops of the text's own two
// words: those after the point are right too, since a point carries into
// no byte (see stops_of).  On a big-endian machine the words do not hold
// the digits in this order, and every form is left to the general path.
const char* long_decimal(const char* p, float& value)
{
    if constexpr (std::endian::native != std::endian::little) {
        return nullptr;
    } else {
        const auto sign_byte = static_cast<unsigned char>(*p);
        const float sign = byte_tables.sign_factor[sign_byte];
        p += byte_tables.sign_length[sign_byte];
        const std::uint64_t first = load8(p);
        const std::uint64_t first_values = digit_values(first);
        const std::uint64_t first_stops = stops_of(first_values);
        const auto whole = static_cast<unsigned>(std::countr_zero(first_stops)) / 8;
        // Other than the point's, the lowest, no stop in the first word.
        if (first_stops == 0 || p[whole] != '.' || (first_stops & (first_stops - 1)) != 0)
            return any_long_decimal(p, sign, value);
        // The digits that the second word begins with: one to seven.
        const std::uint64_t second_values = digit_values(load8(p + word_bytes));
        const auto later = static_cast<unsigned>(std::countr_zero(stops_of(second_values))) / 8;
        if (later - 1 >= word_bytes - 1)
            return any_long_decimal(p, sign, value);
        // The first word's seven digits, the point taken out by putting the
        // bytes after it, loaded one further on, in its place.
        const std::uint64_t joined = first_values ^ ((first ^ load8(p + 1)) & point_masks[whole].first);
        const std::uint64_t mantissa = leading_number(joined, word_bytes - 1) * integer_powers_of_ten[later]
                                       + leading_number(second_values, later);
        const char* const end = p + word_bytes + later;
        const unsigned fraction = word_bytes - 1 - whole + later;
        if (byte_tables.classes[static_cast<unsigned char>(*end)] & goes_on)
            return long_decimal_exponent(end, mantissa, -static_cast<int>(fraction), sign, value);
        // long_value's steps for a power of -1 to -14 and a mantissa below
        // 10^14, which is below 2^53 (and converts as a signed number, the
        // shorter conversion).
        float magnitude = 0;
        if (mantissa < float_exact_below && fraction <= max_exact_float_power) {
            magnitude = static_cast<float>(mantissa) / float_scales[max_exact_float_power - fraction].by;
        } else if (const auto wide = static_cast<double>(static_cast<std::int64_t>(mantissa));
                   !narrow_exactly(wide / exact_powers_of_ten[fraction], magnitude)) {
            return nullptr;
        }
        value = magnitude * sign;
        return end;
    }
}

Parsed<float> parse_float_long(const char* p)
{
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-')
        ++p;
    return parse_float_general(p, negative);
}

} // namespace varnel::detail
