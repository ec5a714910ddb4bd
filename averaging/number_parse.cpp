#include "number_parse.hpp"

#include <charconv>
#include <limits>
#include <system_error>

namespace varnel {
namespace {

constexpr bool is_digit(char c)
{
    return static_cast<unsigned char>(c - '0') < 10;
}

constexpr unsigned digit(char c)
{
    return static_cast<unsigned char>(c - '0');
}

// The decimal digits of a real number, as far as the fast path needs them.
struct Decimal {
    const char* number; // first byte after the sign
    const char* end;
    bool negative;
    std::uint64_t mantissa;  // the first significant digits
    int digits;              // how many of them the mantissa holds
    bool truncated;          // significant digits were left out
    std::int64_t exponent;   // value = mantissa * 10^exponent, roughly
    ParseStatus status;
};

constexpr int max_mantissa_digits = 19;
// Exponents are capped far beyond any float, and beyond the number of digits
// a buffer can hold, so the cap never changes whether a value is in range.
constexpr std::int64_t exponent_cap = 100'000'000;

Decimal scan_decimal(const char* p)
{
    Decimal d{};
    d.negative = *p == '-';
    if (*p == '+' || *p == '-')
        ++p;
    d.number = p;

    bool any_digit = false;
    const auto take = [&d](char c, bool fraction) {
        if (d.mantissa == 0 && c == '0') {
            if (fraction)
                --d.exponent;
            return;
        }
        if (d.digits < max_mantissa_digits) {
            d.mantissa = d.mantissa * 10 + digit(c);
            ++d.digits;
            if (fraction)
                --d.exponent;
        } else {
            d.truncated = true;
            if (!fraction)
                ++d.exponent;
        }
    };
    for (; is_digit(*p); ++p) {
        any_digit = true;
        take(*p, false);
    }
    if (*p == '.') {
        ++p;
        for (; is_digit(*p); ++p) {
            any_digit = true;
            take(*p, true);
        }
    }
    if (!any_digit) {
        d.end = p;
        d.status = ParseStatus::bad_syntax;
        return d;
    }
    if (*p == 'e' || *p == 'E') {
        ++p;
        const bool negative_exponent = *p == '-';
        if (*p == '+' || *p == '-')
            ++p;
        if (!is_digit(*p)) {
            d.end = p;
            d.status = ParseStatus::bad_syntax;
            return d;
        }
        std::int64_t e = 0;
        for (; is_digit(*p); ++p)
            if (e < exponent_cap)
                e = e * 10 + digit(*p);
        d.exponent += negative_exponent ? -e : e;
    }
    d.end = p;
    d.status = ParseStatus::ok;
    return d;
}

Parsed<float> convert_slow(const Decimal& d)
{
    float value = 0;
    const auto [ptr, ec] = std::from_chars(d.number, d.end, value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // from_chars says only that the value is not a finite nonzero float;
        // the decimal exponent of the first significant digit tells which way.
        if (d.exponent + d.digits - 1 >= 0)
            return {d.end, ParseStatus::out_of_range, 0};
        value = 0;
    } else if (ec != std::errc{} || ptr != d.end) {
        return {d.end, ParseStatus::bad_syntax, 0};
    }
    return {d.end, ParseStatus::ok, d.negative ? -value : value};
}

constexpr float powers_of_ten[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f,
                                   1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

} // namespace

Parsed<std::int32_t> parse_int32(const char* p)
{
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-')
        ++p;
    if (!is_digit(*p))
        return {p, ParseStatus::bad_syntax, 0};
    while (*p == '0')
        ++p;
    std::uint64_t magnitude = 0;
    int digits = 0;
    for (; is_digit(*p); ++p) {
        if (digits < 11)
            magnitude = magnitude * 10 + digit(*p);
        ++digits;
    }
    const std::uint64_t limit = negative ? std::uint64_t{1} << 31 : (std::uint64_t{1} << 31) - 1;
    if (digits > 10 || magnitude > limit)
        return {p, ParseStatus::out_of_range, 0};
    const auto value = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    return {p, ParseStatus::ok, static_cast<std::int32_t>(value)};
}

Parsed<float> parse_float(const char* p)
{
    const Decimal d = scan_decimal(p);
    if (d.status != ParseStatus::ok)
        return {d.end, d.status, 0};
    // A mantissa and a power of ten that are both exact floats give the
    // correctly rounded value in one IEEE multiplication or division.
    if (!d.truncated && d.mantissa <= (std::uint64_t{1} << 24) && d.exponent >= -10 && d.exponent <= 10) {
        float value = static_cast<float>(d.mantissa);
        value = d.exponent < 0 ? value / powers_of_ten[-d.exponent] : value * powers_of_ten[d.exponent];
        return {d.end, ParseStatus::ok, d.negative ? -value : value};
    }
    return convert_slow(d);
}

} // namespace varnel
