#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "record/byte_classes.hpp"

namespace varnel {

enum class ParseStatus {
    ok,
    bad_syntax,   // the text does not have the number's form
    out_of_range, // the form is right but the value does not fit
};

// Where a parse stopped and what it found.  On bad_syntax, `end` is the
// first byte that does not fit the number's form; otherwise it is the byte
// after the number.
template <typename T> struct Parsed {
    const char* end;
    ParseStatus status;
    T value;
};

// How many readable bytes callers keep after the end of their data: the
// parsers read digits eight at a time.  The first of them must not be a
// digit, so that no number runs on into them.
constexpr std::size_t parse_padding = 16;

// Reads a signed decimal integer at `p`: an optional '+' or '-' directly
// followed by decimal digits (leading zeros are still decimal).  The data
// must be followed by parse_padding readable bytes, the first not a digit.
// Values beyond 32 bits are out_of_range.  Never allocates.
inline Parsed<std::int32_t> parse_int32(const char* p);

// Reads a decimal real number at `p`: an optional sign, digits with an
// optional '.' and fraction (at least one digit in all), and an optional
// exponent ('e' or 'E', an optional sign, digits).  Names of infinities and
// not-a-number, and hexadecimal forms, are bad_syntax; so is an 'e' that no
// digit follows.  The value is the nearest float (ties to even); one beyond
// the float range is out_of_range, one below it reads as zero of its sign.
// The data must be followed by padding, as for parse_int32.  Never
// allocates.
inline Parsed<float> parse_float(const char* p);

namespace detail {

// The forms the short paths below leave; `p` is the first byte after the
// sign.
Parsed<std::int32_t> parse_int32_general(const char* p, bool negative);
Parsed<float> parse_float_general(const char* p, bool negative);

inline std::uint64_t load8(const char* p)
{
    std::uint64_t chunk = 0;
    std::memcpy(&chunk, p, sizeof chunk);
    return chunk;
}

// The high bit of each byte that is not a digit, given a little-endian
// chunk less '0' in every byte: a digit's byte is then below 10, which
// one more addition tells for all eight bytes at once.  A borrow or carry
// only ever runs from a byte that is not a digit into the bytes after it,
// so the mask, like the values, is right up to and including the first
// byte that is not a digit, which is all that the callers look at.
inline std::uint64_t stops_of(std::uint64_t values)
{
    return (values | (values + 0x7676767676767676)) & 0x8080808080808080;
}

inline std::uint64_t less_zeros(std::uint64_t chunk)
{
    return chunk - 0x3030303030303030;
}

// How many digits a chunk begins with, 8 when all of it is digits.
inline unsigned leading_digits(std::uint64_t chunk)
{
    return static_cast<unsigned>(std::countr_zero(stops_of(less_zeros(chunk)))) / 8;
}

// What a byte may be next to a number: white space, which may stand before
// one, or a byte that may go on a number whose digits have ended (more
// digits, or an exponent), after which the short forms leave the number
// to the general path.  One table, so that the byte after a number is
// looked up once for both; beside it, in the same object so that one base
// register reaches all, the length of a sign that a byte is and the factor
// that gives a magnitude that sign.
enum ByteClass : std::uint8_t { white_space = 1, goes_on = 2 };

struct ByteTables {
    std::array<std::uint8_t, 256> classes;
    std::array<std::uint8_t, 256> sign_length;
    std::array<float, 256> sign_factor; // -1 for '-', else 1: a product exact either way
};

inline constexpr auto byte_tables = [] {
    ByteTables tables{};
    for (const char c : white_space_bytes)
        tables.classes[static_cast<unsigned char>(c)] = white_space;
    for (const char c : {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'E', 'e'})
        tables.classes[static_cast<unsigned char>(c)] = goes_on;
    tables.sign_length['+'] = 1;
    tables.sign_length['-'] = 1;
    for (float& factor : tables.sign_factor)
        factor = 1;
    tables.sign_factor['-'] = -1;
    return tables;
}();

// The masks and two multipliers of combined_digits, the multiplier that
// gathers the top bits of eight bytes into one byte and those bits, and
// the words that tell short_exponent's commonest form, each named by its
// index, defined out of line: read from memory as operands, they need no
// register in a loop nor an instruction that builds them on every pass,
// and one base register reaches them all.
enum DigitCombining : std::size_t {
    pair_lanes,        // 0x00FF00FF00FF00FF: the low byte of each pair of bytes
    four_lanes,        // 0x0000FFFF0000FFFF: the low half of each four bytes
    fours_combiner,    // 10000 * 2^32 + 1: adds a four's lane times 10^4 to the lane above
    pairs_combiner,    // 10 * 2^8 + 1: adds each byte times 10 to the byte above
    top_bits_gatherer, // 0x0002040810204081: gathers the top bits of eight bytes into the top byte
    top_bits,          // 0x8080808080808080: the top bit of each byte
    exponent_zero,     // "e+000" as a number (see short_exponent)
    exponent_addend,   // tells digits in its last three bytes
    exponent_stops,    // the top bits of those bytes
    exponent_shape,    // the stops of a sign and two digits followed by no digit
    digit_combining_words
};

extern const std::uint64_t digit_combining[digit_combining_words];

// The number that eight digit values spell, one a byte (0 to 9), the first
// digit in the lowest byte: pairs, fours and then all eight, each step one
// multiplication that adds a lane times its power of ten to the lane above
// it.
inline std::uint64_t combined_digits(std::uint64_t values)
{
    values = (values * digit_combining[pairs_combiner]) >> 8;
    values = ((values & digit_combining[pair_lanes]) * (100 * 0x10000 + 1)) >> 16;
    return ((values & digit_combining[four_lanes]) * digit_combining[fours_combiner]) >> 32;
}

// The number that the first `count` digits (1 to 8) of a chunk spell,
// given the chunk less '0' in every byte (see stops_of).
inline std::uint64_t leading_number(std::uint64_t values, unsigned count)
{
    // Moved up so that the bytes after the digits become leading zeros.
    return combined_digits(values << (64 - 8 * count));
}

// A power of ten as a scale: a mantissa is multiplied by `times` and
// divided by `by`, one of which is 1.
template <typename Value> struct alignas(2 * sizeof(Value)) PowerScale {
    Value times;
    Value by;
};

// The scales of the powers of ten from 10^-most to 10^most, found by the
// power plus `most`; each is exact where Value holds 10^most exactly.
template <typename Value, std::size_t most> constexpr std::array<PowerScale<Value>, 2 * most + 1> scales_of_powers()
{
    std::array<PowerScale<Value>, 2 * most + 1> table{};
    Value power = 1;
    for (std::size_t k = 0; k <= most; ++k) {
        table[most + k] = {power, Value{1}};
        table[most - k] = {Value{1}, power};
        power *= 10;
    }
    return table;
}

// Exact floats of the powers of ten from 10^-10 to 10^10: a mantissa
// below 2^24 scaled by one is the nearest float in one rounding.
using FloatScale = PowerScale<float>;
constexpr int max_exact_float_power = 10;

// Where the digits of eight bytes stand, found by the bits of the bytes
// that are no digit (bit i for byte i): the digits before the first of
// them, and, were that a point, the first after it.  One array a field,
// all in one object, so that one base register and the mask as an index
// reach every field.
struct DigitShapes {
    std::array<std::uint64_t, 256> from_stop;  // all bits of the bytes from the first one on
    std::array<float, 256> fraction_scale;     // 10^fraction
    std::array<std::uint8_t, 256> whole;       // digits before it, 8 for none
    std::array<std::uint8_t, 256> whole_shift; // 64 - 8 * whole, or 64 where the whole digits are not 1 to 7
    std::array<std::uint8_t, 256> end;         // the next byte that is no digit, 8 for none, 0 where whole is 8
    // 64 - 8 * (end - 1), the digits of both parts, or 64 where end is
    // 8: whether an eighth digit follows is told off the common path.
    std::array<std::uint8_t, 256> joined_shift;
    std::array<std::uint8_t, 256> fraction;                             // end - whole - 1, the digits after the point
    std::array<FloatScale, 2 * max_exact_float_power + 1> power_scales; // see float_scales
};

inline constexpr auto digit_shapes = [] {
    DigitShapes table{};
    for (unsigned m = 0; m < 256; ++m) {
        unsigned whole = 0;
        while (whole < 8 && (m >> whole & 1) == 0)
            ++whole;
        unsigned end = whole + 1;
        while (end < 8 && (m >> end & 1) == 0)
            ++end;
        const unsigned fraction = whole < 8 ? end - whole - 1 : 0;
        table.whole[m] = static_cast<std::uint8_t>(whole);
        table.whole_shift[m] = static_cast<std::uint8_t>(whole >= 1 && whole <= 7 ? 64 - 8 * whole : 64);
        table.from_stop[m] = whole < 8 ? ~std::uint64_t{0} << (8 * whole) : 0;
        table.end[m] = static_cast<std::uint8_t>(whole < 8 ? end : 0);
        table.joined_shift[m] = static_cast<std::uint8_t>(whole < 8 && end >= 2 && end < 8 ? 64 - 8 * (end - 1) : 64);
        table.fraction[m] = static_cast<std::uint8_t>(fraction);
        float scale = 1;
        for (unsigned k = 0; k < fraction; ++k)
            scale *= 10;
        table.fraction_scale[m] = scale;
    }
    table.power_scales = scales_of_powers<float, max_exact_float_power>();
    return table;
}();

inline constexpr std::uint64_t integer_powers_of_ten[] = {1,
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

inline constexpr float small_powers_of_ten[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f};

// The bits of a double's significand that a float drops, and what they
// hold where the double lies right between two floats.
inline constexpr std::uint64_t dropped_by_float = 0x1FFFFFFF;
inline constexpr std::uint64_t between_floats = 0x10000000;

// The most digits after the point for which the double nearest a decimal
// of a mantissa below 2^53, rounded to float, is always the float nearest
// the decimal.  A double right between two floats is M = odd * 2^g with
// 25 bits, and a mantissa m whose quotient by 10^f rounds to it is within
// 2^-53 m of M * 10^f = odd * 5^f * 2^(g + f).  Where g + f >= 0 that is a
// whole number, so m is it, and the decimal lies right there too; else it
// is at least 2^(g + f) from every whole number, which is more than
// 2^-53 m, below 2^(g - 28) * 10^f, for f up to 12.
constexpr unsigned max_fraction_rounded_twice = 12;

// Rounds to float a double that is the correctly rounded value of a
// decimal.  That is exact unless the double lies right between two floats,
// where the decimal may have been on either side: then returns false.
inline bool narrow_exactly(double wide, float& value)
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &wide, sizeof bits);
    if ((bits & dropped_by_float) == between_floats)
        return false;
    value = static_cast<float>(wide);
    return true;
}

inline constexpr double exact_powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                                 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The value of a mantissa of at most 2^53 times ten to `power`,
// through one IEEE multiplication or division of exact doubles, as the
// general path computes it.  Returns false beyond the powers that doubles
// hold exactly, or where the careful conversion is needed.
inline bool scaled_value(std::uint64_t mantissa, std::int64_t power, float& value)
{
    // A whole number is exact, and rounds to the nearest float in one
    // step, even right between two.
    if (power == 0) {
        value = static_cast<float>(mantissa);
        return true;
    }
    if (power < -22 || power > 22)
        return false;
    const auto wide = static_cast<double>(mantissa);
    const double scaled = power < 0 ? wide / exact_powers_of_ten[static_cast<std::size_t>(-power)]
                                    : wide * exact_powers_of_ten[static_cast<std::size_t>(power)];
    return narrow_exactly(scaled, value);
}

// Exact floats of the powers of ten from 10^-10 to 10^10, found by the
// power plus 10, kept with the digit shapes (see DigitShapes): the one
// table of them, which the accelerators read too.
inline constexpr const auto& float_scales = digit_shapes.power_scales;

// The one to three digits of a short form's exponent at `q`.  Sets
// `exponent` and returns the end, or returns nullptr.
inline const char* short_exponent_digits(const char* q, unsigned& exponent)
{
    const std::uint64_t values = less_zeros(load8(q));
    const std::uint64_t stops = stops_of(values);
    // Two digits, the commonest, told and combined at once.
    if ((stops & 0xFFFFFF) == 0x800000) {
        exponent = static_cast<unsigned>((values * (10 * 0x100 + 1)) >> 8) & 0xFF;
        return q + 2;
    }
    const auto digits = static_cast<unsigned>(std::countr_zero(stops | std::uint64_t{1} << 63)) / 8;
    if (digits == 0 || digits > 3)
        return nullptr;
    exponent = static_cast<unsigned>(leading_number(values, digits));
    return q + digits;
}

// An exponent of a short form and the byte after it; `end` is nullptr
// where the form is not a short one.
struct Exponent {
    const char* end;
    int value;
};

// The exponent forms that short_exponent leaves to a call.
Exponent long_exponent(const char* e);

// The exponent of a short form at `e`, its 'e' or 'E' included: an
// optional sign and one to three digits.
inline Exponent short_exponent(const char* e)
{
    // The commonest form, a sign and two digits ("e-04", "E+02"), told at
    // once: with the 'E' made an 'e', the bytes less "e+000" are 0, then 0
    // or 2 for the sign, two digit values and, after them, a byte that is
    // no digit (see stops_of).
    const std::uint64_t values = (load8(e) | 0x20) - digit_combining[exponent_zero];
    const std::uint64_t stops = (values | (values + digit_combining[exponent_addend]))
                                & digit_combining[exponent_stops];
    if ((stops | (values & 0xFDFF)) == digit_combining[exponent_shape]) {
        const auto two = static_cast<int>((((values >> 16) * digit_combining[pairs_combiner]) >> 8) & 0xFF);
        return {e + 4, (values & 0x200) != 0 ? -two : two};
    }
    return long_exponent(e);
}

// The magnitude of a mantissa of at most eight digits with `fraction` of
// them after the point, whose last digit stands before `end`, where an
// exponent may follow; returns the end of the number, or nullptr where
// the form is not a short one.
inline const char* scaled_decimal(const char* end, std::uint64_t mantissa, unsigned fraction, float& magnitude)
{
    int power = -static_cast<int>(fraction);
    if (byte_tables.classes[static_cast<unsigned char>(*end)] & goes_on) {
        const Exponent exponent = short_exponent(end);
        if (exponent.end == nullptr)
            return nullptr;
        end = exponent.end;
        power += exponent.value;
    }
    if (mantissa < (1u << 24) && static_cast<unsigned>(power + 10) <= 20) {
        const FloatScale& scale = float_scales[static_cast<unsigned>(power + 10)];
        magnitude = static_cast<float>(mantissa) * scale.times / scale.by;
        return end;
    }
    return scaled_value(mantissa, power, magnitude) ? end : nullptr;
}

// A number that a short form read off its common path: its end, or
// nullptr, and its value.  Returned whole, so that the caller's value
// need not live in memory.
struct ShortNumber {
    const char* end;
    float value;
};

// The eight digits at `p` whose point is among the first eight bytes,
// given the first seven as digit values moved down over the point, with
// `fraction` of them after it, and the sign.
inline ShortNumber eight_digits(const char* p, std::uint64_t digits_values, unsigned fraction, bool negative)
{
    digits_values |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[8]) ^ 0x30) << 56;
    const char* end = p + 9;
    float magnitude = 0;
    if (byte_tables.classes[static_cast<unsigned char>(*end)] & goes_on) {
        // A ninth digit is long_decimal's, told before the digits are combined.
        if (is_digit(*end))
            return {nullptr, 0};
        end = scaled_decimal(end, combined_digits(digits_values), fraction + 1, magnitude);
        return {end, negative ? -magnitude : magnitude};
    }
    const std::uint64_t mantissa = combined_digits(digits_values);
    if (mantissa < (1u << 24)) {
        // What scaled_decimal computes for a power of -1 to -8, without
        // the checks that such a power needs not.
        magnitude = static_cast<float>(mantissa) / small_powers_of_ten[fraction + 1];
    } else if (!narrow_exactly(static_cast<double>(mantissa) / exact_powers_of_ten[fraction + 1], magnitude)) {
        end = nullptr;
    }
    return {end, negative ? -magnitude : magnitude};
}

// A mantissa below 10^7 times a power of ten beyond -10 to 10, with its
// sign; the end, or nullptr.
inline const char* scaled_decimal_beyond(const char* end, float mantissa, int power, bool negative, float& value)
{
    float magnitude = 0;
    if (!scaled_value(static_cast<std::uint64_t>(mantissa), power, magnitude))
        return nullptr;
    value = negative ? -magnitude : magnitude;
    return end;
}

// The common short forms of a real number, such as "7", "-65535", "-0.25",
// "20000.421" or "1.2345e-03", its sign included: at most eight digits in
// all and an exponent of at most three.  Sets `value` and returns the end,
// or returns nullptr for every other form.
[[gnu::always_inline]] inline const char* short_decimal(const char* p, float& value)
{
    const auto sign = static_cast<unsigned char>(*p);
    const bool negative = sign == '-';
    p += byte_tables.sign_length[sign];
    // Each byte's digit value, and the top bit of the bytes that are no
    // digit: a byte above 9 has it set by adding 0x76 or has it already.
    // Only a byte of 0x8A or more (after the exclusive or) carries into the
    // next, and that byte is no digit, so only a byte after one that is no digit may be marked
    // wrongly; the first two such bytes, which are all that is looked at,
    // are always right.  Gathered into one byte, the bits say where the
    // digits stand.
    const std::uint64_t values = load8(p) ^ 0x3030303030303030;
    const std::uint64_t stops = ((values + 0x7676767676767676) | values) & digit_combining[top_bits];
    const auto shape = static_cast<std::size_t>((stops * digit_combining[top_bits_gatherer]) >> 56);
    std::uint64_t digits_values = values;
    unsigned shift = digit_shapes.whole_shift[shape];
    unsigned fraction = 0;
    float divisor = 1;
    const char* end = p + digit_shapes.whole[shape];
    if (*end == '.') {
        // The fraction's digits moved down over the point.
        digits_values = values ^ ((values ^ (values >> 8)) & digit_shapes.from_stop[shape]);
        shift = digit_shapes.joined_shift[shape];
        fraction = digit_shapes.fraction[shape];
        divisor = digit_shapes.fraction_scale[shape];
        end = p + digit_shapes.end[shape];
    }
    if (shift == 64) [[unlikely]] {
        // No digit at all, more than seven, or a point whose digits run to
        // the end of the chunk, where an eighth may follow.
        if (digit_shapes.end[shape] != 8 || p[digit_shapes.whole[shape]] != '.')
            return nullptr;
        if (is_digit(p[8])) {
            const ShortNumber number = eight_digits(p, digits_values, fraction, negative);
            value = number.value;
            return number.end;
        }
        shift = 8;
    }
    // Below 10^7, so an exact float.
    const auto mantissa = static_cast<float>(combined_digits(digits_values << shift));
    float magnitude = 0;
    if (byte_tables.classes[static_cast<unsigned char>(*end)] & goes_on) {
        const Exponent exponent = short_exponent(end);
        if (exponent.end == nullptr)
            return nullptr;
        end = exponent.end;
        const int power = exponent.value - static_cast<int>(fraction);
        const auto index = static_cast<std::size_t>(static_cast<unsigned>(power + 10));
        if (index > 20)
            return scaled_decimal_beyond(end, mantissa, power, negative, value);
        const FloatScale& scale = float_scales[index];
        magnitude = mantissa * scale.times / scale.by;
    } else {
        // Mantissa and power are exact floats: one IEEE division rounds
        // correctly.
        magnitude = mantissa / divisor;
    }
    value = magnitude * byte_tables.sign_factor[sign];
    return end;
}

// The decimal forms that short_decimal leaves but for their length: at
// most sixteen digits in all, before and after the point, and an
// exponent of at most three; its sign included.  Sets `value` and returns
// the end, or returns nullptr for every other form and value (see
// number_parse.cpp), and for every form on a big-endian machine.  Its
// reads stay within the padding, as short_decimal's do.  Out of line, so
// that the loops that call short_decimal keep their registers.
const char* long_decimal(const char* p, float& value);

// A real number of any form, its sign included, read by the general path:
// the one for the forms that short_decimal leaves.
Parsed<float> parse_float_long(const char* p);

} // namespace detail

inline Parsed<std::int32_t> parse_int32(const char* p)
{
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-')
        ++p;
    // Times of day have one or two digits.
    if (is_digit(p[0]) && !is_digit(p[2])) {
        if (!is_digit(p[1]))
            return {p + 1, ParseStatus::ok, negative ? '0' - p[0] : p[0] - '0'};
        const int value = (p[0] - '0') * 10 + (p[1] - '0');
        return {p + 2, ParseStatus::ok, negative ? -value : value};
    }
    if constexpr (std::endian::native == std::endian::little) {
        const std::uint64_t chunk = detail::load8(p);
        const unsigned digits = detail::leading_digits(chunk);
        // Seven digits cannot overflow.
        if (digits > 0 && digits < 8) {
            const auto value = static_cast<std::int32_t>(detail::leading_number(detail::less_zeros(chunk), digits));
            return {p + digits, ParseStatus::ok, negative ? -value : value};
        }
    }
    return detail::parse_int32_general(p, negative);
}

inline Parsed<float> parse_float(const char* p)
{
    if constexpr (std::endian::native == std::endian::little) {
        float value = 0;
        if (const char* end = detail::short_decimal(p, value))
            return {end, ParseStatus::ok, value};
        if (const char* end = detail::long_decimal(p, value))
            return {end, ParseStatus::ok, value};
    }
    return detail::parse_float_long(p);
}

} // namespace varnel
