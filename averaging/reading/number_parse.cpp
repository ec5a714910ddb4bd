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
        constexpr std::uint64_t powers[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
        for (;;) {
            const std::uint64_t chunk = load8(p);
            const unsigned count = leading_digits(chunk);
            if (count > 0)
                value = value * powers[count] + leading_number(less_zeros(chunk), count);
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

constexpr std::uint64_t integer_powers_of_ten[] = {1,
                                                   10,
                                                   100,
                                                   1000,
                                                   10000,
                                                   100000,
                                                   1000000,
                                                   10000000,
                                                   100000000,
                                                   1000000000,
                                                   10000000000,
                                                   100000000000,
                                                   1000000000000,
                                                   10000000000000,
                                                   100000000000000,
                                                   1000000000000000,
                                                   10000000000000000};

// The digits at `p`, at most `most` of them (8 or 16), added to `value`
// (value * 10^n + digits); returns how many there were, or more than
// `most` where more follow.
unsigned digits_up_to(const char* p, unsigned most, std::uint64_t& value)
{
    unsigned count = 0;
    for (;;) {
        const std::uint64_t values = less_zeros(load8(p + count));
        const auto n = static_cast<unsigned>(std::countr_zero(stops_of(values))) / 8;
        if (n > 0)
            value = value * integer_powers_of_ten[n] + leading_number(values, n);
        count += n;
        if (n < 8 || count > most)
            return count;
        if (count == most)
            return is_digit(p[count]) ? most + 1 : most;
    }
}

} // namespace

// The mantissa is exact, and so is the value where it is below 2^24 and
// the power within 10^10 of 1 (one float operation), or where the double
// that one operation gives is no midpoint of two floats (see
// narrow_exactly): the general path's value.
const char* long_decimal(const char* p, float& value)
{
    const auto sign = static_cast<unsigned char>(*p);
    p += byte_tables.sign_length[sign];
    std::uint64_t mantissa = 0;
    const unsigned whole = digits_up_to(p, 16, mantissa);
    if (whole > 16)
        return nullptr;
    const char* end = p + whole;
    unsigned fraction = 0;
    if (*end == '.') {
        ++end;
        fraction = digits_up_to(end, 16 - whole, mantissa);
        if (whole + fraction > 16)
            return nullptr;
        end += fraction;
    }
    if (whole + fraction == 0)
        return nullptr;
    int power = -static_cast<int>(fraction);
    if (byte_tables.classes[static_cast<unsigned char>(*end)] & goes_on) {
        const Exponent exponent = short_exponent(end);
        if (exponent.end == nullptr)
            return nullptr;
        end = exponent.end;
        power += exponent.value;
    }
    float magnitude = 0;
    if (mantissa < (1u << 24) && static_cast<unsigned>(power + 10) <= 20) {
        const FloatScale& scale = float_scales[static_cast<unsigned>(power + 10)];
        magnitude = static_cast<float>(mantissa) * scale.times / scale.by;
    } else if (mantissa > (std::uint64_t{1} << 53) || !scaled_value(mantissa, power, magnitude)) {
        return nullptr;
    }
    value = magnitude * byte_tables.sign_factor[sign];
    return end;
}

Parsed<float> parse_float_long(const char* p)
{
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-')
        ++p;
    return parse_float_general(p, negative);
}

} // namespace varnel::detail
