#include "writing/number_format.hpp"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace varnel {
namespace {

std::string fixed6(double value)
{
    char buffer[fixed6_max_chars + 1];
    return {buffer, format_fixed6(buffer, value)};
}

TEST(FormatFixed6, WritesSixDecimalsAsTheOriginalPlatformDid)
{
    struct Case {
        double value;
        std::string text;
    };
    const Case cases[] = {
        {12.5, "12.500000"},
        {-0.25, "-0.250000"},
        {0.0, "0.000000"},
        {1.0, "1.000000"},
        {static_cast<double>(33333.332f), "33333.332031"},
        {100001.0 / 3.0, "33333.666667"},
        // Exact binary halves at the sixth decimal round away from zero.
        {1.0078125, "1.007813"},
        {-1.0078125, "-1.007813"},
        {65536.0078125, "65536.007813"},
        // A half too near the short path's threshold to judge there.
        {0.0078125, "0.007813"},
        {0.0000005, "0.000000"}, // the double lies just below one half millionth
        {0.00000051, "0.000001"},
        {-0.0000004, "-0.000000"},
        {999999.9999995, "1000000.000000"},
        // 10^8 millionths, one digit more than the guess from its bits; 17
        // significant digits hold 100.00000050.
        {100.0000005, "100.000001"},
        // Beyond 17 significant digits the platform wrote zeros.
        {static_cast<double>(1e20f), "100000002004087730000.000000"},
        {static_cast<double>(FLT_MAX), "340282346638528860000000000000000000000.000000"},
        {1e300, "10000000000000001" + std::string(284, '0') + ".000000"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fixed6(c.value), c.text) << "value " << c.value;
    EXPECT_EQ(fixed6(DBL_MAX).size(), 309 + 7);
    EXPECT_EQ(fixed6(-DBL_MAX).size(), fixed6_max_chars);
}

// Away from ties, the platform's "%f" and an exact "%f" agree: check the
// rendering against the C library on many values of every magnitude.
TEST(FormatFixed6, AgreesWithAnExactRenderingAwayFromTies)
{
    std::mt19937_64 random(20261231);
    int compared = 0;
    for (int i = 0; i < 300000; ++i) {
        const auto bits = static_cast<std::uint32_t>(random());
        float f = 0;
        std::memcpy(&f, &bits, sizeof f);
        double value = static_cast<double>(f);
        if (i % 3 == 0)
            value = std::ldexp(static_cast<double>(random() >> 11), -static_cast<int>(random() % 80));
        if (!std::isfinite(value))
            continue;
        // Skip values whose 17-digit form ends in a tie at the sixth decimal.
        char sci[40] = {};
        std::to_chars(sci, sci + sizeof sci, std::fabs(value), std::chars_format::scientific, 16);
        const int exponent = std::atoi(std::strchr(sci, 'e') + 1);
        const int kept = exponent + 7; // digits at or above the sixth decimal
        if (kept >= 1 && kept < 17) {
            std::string digits;
            for (const char* p = sci; *p != 'e'; ++p)
                if (*p != '.')
                    digits += *p;
            const std::string dropped = digits.substr(static_cast<std::size_t>(kept));
            if (dropped[0] == '5' && dropped.find_first_not_of('0', 1) == std::string::npos)
                continue;
        }
        char expected[400];
        std::snprintf(expected, sizeof expected, "%.6f", value);
        // Digits past the 17th are zeros on the platform, exact in the C library.
        std::string ours = fixed6(value);
        if (kept > 17)
            continue;
        ASSERT_EQ(ours, expected) << "value " << sci;
        ++compared;
    }
    EXPECT_GT(compared, 100000);
}

// The platform's rule spelt out on decimal strings: 17 significant digits,
// then half away from zero at the sixth decimal.
std::string platform_reference(double value)
{
    std::string sign = std::signbit(value) ? "-" : "";
    value = std::fabs(value);
    char sci[40] = {};
    std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific, 16);
    std::string digits;
    for (const char* p = sci; *p != 'e'; ++p)
        if (*p != '.')
            digits += *p;
    const int exponent = std::atoi(std::strchr(sci, 'e') + 1);
    // Digits of value * 10^6 before and after its point.
    const int whole = exponent + 7;
    std::string integer = whole <= 0    ? "0"
                          : whole >= 17 ? digits + std::string(static_cast<std::size_t>(whole - 17), '0')
                                        : digits.substr(0, static_cast<std::size_t>(whole));
    const std::string rest = whole <= 0    ? std::string(static_cast<std::size_t>(-whole), '0') + digits
                             : whole >= 17 ? ""
                                           : digits.substr(static_cast<std::size_t>(whole));
    if (!rest.empty() && rest[0] >= '5') {
        int i = static_cast<int>(integer.size()) - 1;
        for (; i >= 0 && integer[static_cast<std::size_t>(i)] == '9'; --i)
            integer[static_cast<std::size_t>(i)] = '0';
        if (i < 0)
            integer.insert(integer.begin(), '1');
        else
            ++integer[static_cast<std::size_t>(i)];
    }
    while (integer.size() < 7)
        integer.insert(integer.begin(), '0');
    std::string out = integer.substr(0, integer.size() - 6) + "." + integer.substr(integer.size() - 6);
    while (out.size() > 8 && out[0] == '0' && out[1] != '.')
        out.erase(0, 1);
    return sign + out;
}

// The rendering takes a short integer path for usual magnitudes; it must
// agree with the rule itself everywhere, ties and near-ties included.
TEST(FormatFixed6, FollowsThePlatformRuleForValuesOfEveryKind)
{
    std::mt19937_64 random(8021);
    for (int i = 0; i < 600000; ++i) {
        double value = 0;
        switch (i % 6) {
        case 0: { // any float
            const auto bits = static_cast<std::uint32_t>(random());
            float f = 0;
            std::memcpy(&f, &bits, sizeof f);
            value = static_cast<double>(f);
            break;
        }
        case 1: // dyadic values, many of them exact ties at the sixth decimal
            value = static_cast<double>(random() % 100000000) / static_cast<double>(1 << (random() % 24));
            break;
        case 2: // averages as channel 8 has them
            value = static_cast<double>(static_cast<float>(random() % 10000000) / 7.0f)
                    / static_cast<double>(1 + random() % 3600);
            break;
        case 3: // near the halfway point of a millionth
            value = (static_cast<double>(random() % 10000000000) + 0.5) / 1e6
                    * (1 + (static_cast<double>(random() % 3) - 1) * 1e-15);
            break;
        case 4: // small magnitudes, down to where nothing is left of them
            value = std::ldexp(static_cast<double>(random() >> 11), -static_cast<int>(60 + random() % 80));
            break;
        default: // near the halfway point of a millionth, below a thousandth
            value = (static_cast<double>(random() % 1000) + 0.5) / 1e6
                    * (1 + (static_cast<double>(random() % 5) - 2) * 1e-16);
            break;
        }
        if (!std::isfinite(value))
            continue;
        if (random() % 2 == 0)
            value = -value;
        ASSERT_EQ(fixed6(value), platform_reference(value)) << std::hexfloat << value;
    }
}

} // namespace
} // namespace varnel
