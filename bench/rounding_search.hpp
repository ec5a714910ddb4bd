#pragma once

// The cases behind the reader's conversions of a mantissa m times ten to
// a power k from -22 to 22 (m times 10^k, or m divided by 10^-k, in one
// IEEE double operation, both exact), checked against the decimal's
// nearest float, which std::from_chars gives:
//
// - rounded twice, to double and then to float, with no further check (as
//   the layouts of up to eight digits convert): rounding twice can differ
//   from rounding once only where the double lies right between two
//   floats, so only those are compared;
// - taken as a product with the double nearest 10^k for k < 0, as the
//   AVX2 variant takes the quotients, against the quotient's float;
// - through detail::scaled_value, which every path takes for mantissas of
//   up to sixteen digits (at most 2^53): where it gives a value, that value
//   must be the nearest float;
// - the long values' decimals next to float midpoints, rounded twice
//   without a check where their fraction is short enough (see
//   check_midpoint).
//
// The bench's rounding_search runs every mantissa of up to eight digits
// and a sample of longer ones; the test suite a small sample of both.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "reading/number_parse.hpp"

namespace varnel::rounding {

constexpr int max_power = 22;

struct Faults {
    std::uint64_t midpoints = 0;      // doubles right between two floats
    std::uint64_t twice_wrong = 0;    // of them, rounded to another float than the decimal's
    std::uint64_t products_wrong = 0; // products that gave another float than their quotient
    std::uint64_t scaled = 0;         // values that scaled_value gave
    std::uint64_t scaled_wrong = 0;   // of them, other than the decimal's nearest float

    Faults& operator+=(const Faults& other)
    {
        midpoints += other.midpoints;
        twice_wrong += other.twice_wrong;
        products_wrong += other.products_wrong;
        scaled += other.scaled;
        scaled_wrong += other.scaled_wrong;
        return *this;
    }
    bool none() const { return twice_wrong == 0 && products_wrong == 0 && scaled_wrong == 0; }
};

inline const double* powers()
{
    static const auto table = [] {
        struct Table {
            double power[max_power + 1];
            double inverse[max_power + 1];
        } t{};
        t.power[0] = 1;
        for (int k = 1; k <= max_power; ++k)
            t.power[k] = t.power[k - 1] * 10;
        for (int k = 0; k <= max_power; ++k)
            t.inverse[k] = 1.0 / t.power[k];
        return t;
    }();
    return table.power;
}

inline float nearest(std::uint64_t m, int power)
{
    const std::string text = std::to_string(m) + "e" + std::to_string(power);
    float value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

inline bool same(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Checks m at `power`; `report` is called with a text for each case that
// fails.  `twice` says whether m is one that the layouts round twice (up
// to eight digits).
template <typename Report> void check(std::uint64_t m, int power, bool twice, Faults& faults, Report report)
{
    const double* const power_of = powers();
    const double* const inverse_of = power_of + max_power + 1;
    const auto wide = static_cast<double>(m);
    const double value = power < 0 ? wide / power_of[-power] : wide * power_of[power];
    if (twice) {
        if (power < 0 && !same(static_cast<float>(wide * inverse_of[-power]), static_cast<float>(value))) {
            ++faults.products_wrong;
            report(std::to_string(m) + "e" + std::to_string(power) + ": as a product another float");
        }
        std::uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        if ((bits & 0x1FFFFFFF) == 0x10000000) {
            ++faults.midpoints;
            if (!same(static_cast<float>(value), nearest(m, power))) {
                ++faults.twice_wrong;
                report(std::to_string(m) + "e" + std::to_string(power) + ": rounded twice another float");
            }
        }
    }
    float scaled = 0;
    if (m <= (std::uint64_t{1} << 53) && detail::scaled_value(m, power, scaled)) {
        ++faults.scaled;
        if (!same(scaled, nearest(m, power))) {
            ++faults.scaled_wrong;
            report(std::to_string(m) + "e" + std::to_string(power) + ": scaled to another float");
        }
    }
}

// The decimals m / 10^f (m below 10^14, f up to 14, as the long values
// of a layout are) near the float midpoint M = odd * 2^-(s + f), for an
// odd number of 25 bits and s from 1 to 57: the two mantissas either side
// of M * 10^f = odd * 5^f / 2^s, which is no whole number.  Counts, in
// `midpoints`, those whose quotient rounds to M as a double, and, in
// `twice_wrong`, those of them with a fraction of at most
// detail::max_fraction_rounded_twice digits, which rounding twice then
// gets wrong.
template <typename Report> void check_midpoint(std::uint64_t odd, unsigned s, unsigned f, Faults& faults, Report report)
{
    std::uint64_t five_to_f = 1;
    for (unsigned i = 0; i < f; ++i)
        five_to_f *= 5;
    const std::uint64_t scaled = odd * five_to_f; // below 2^25 * 5^14 < 2^58
    const std::uint64_t below = scaled >> s;
    if ((scaled & ((std::uint64_t{1} << s) - 1)) == 0)
        return;
    const double midpoint = std::ldexp(static_cast<double>(odd), -static_cast<int>(s + f));
    for (const std::uint64_t m : {below, below + 1}) {
        if (m == 0 || m >= 100'000'000'000'000)
            continue;
        if (static_cast<double>(m) / powers()[f] != midpoint)
            continue;
        ++faults.midpoints;
        if (f <= detail::max_fraction_rounded_twice) {
            ++faults.twice_wrong;
            report(std::to_string(m) + "e-" + std::to_string(f) + ": right between two floats as a double");
        }
    }
}

// A mantissa of `digits` digits (1 to 16) from a 64-bit random number.
inline std::uint64_t mantissa_of(std::uint64_t random, unsigned digits)
{
    std::uint64_t low = 1;
    for (unsigned i = 1; i < digits; ++i)
        low *= 10;
    return low + random % (9 * low);
}

} // namespace varnel::rounding
