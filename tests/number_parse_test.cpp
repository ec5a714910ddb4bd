#include "reading/number_parse.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "reading/accelerators/layout_table.hpp"
#include "rounding_search.hpp"

namespace varnel {
namespace {

// The text followed by the padding the parsers may read.
std::string padded(std::string_view text)
{
    return std::string(text) + std::string(parse_padding, '\0');
}

TEST(ParseInt32, ReadsWhatPercentDReads)
{
    struct Case {
        const char* text;
        ParseStatus status;
        std::int32_t value;
        std::size_t used; // bytes taken; for bad_syntax, where it stopped
    };
    const Case cases[] = {
        {"10:", ParseStatus::ok, 10, 2},
        {"007", ParseStatus::ok, 7, 3},
        {"+5 ", ParseStatus::ok, 5, 2},
        {"-12-", ParseStatus::ok, -12, 3},
        {"0", ParseStatus::ok, 0, 1},
        {"2147483647", ParseStatus::ok, 2147483647, 10},
        {"-2147483648", ParseStatus::ok, -2147483647 - 1, 11},
        {"0000000000002147483647", ParseStatus::ok, 2147483647, 22},
        {"2147483648", ParseStatus::out_of_range, 0, 10},
        {"-2147483649", ParseStatus::out_of_range, 0, 11},
        {"99999999999999999999999", ParseStatus::out_of_range, 0, 23},
        {"+-5", ParseStatus::bad_syntax, 0, 1},
        {"-", ParseStatus::bad_syntax, 0, 1},
        {":", ParseStatus::bad_syntax, 0, 0},
        {"x1", ParseStatus::bad_syntax, 0, 0},
    };
    for (const Case& c : cases) {
        const std::string text = padded(c.text);
        const auto parsed = parse_int32(text.data());
        EXPECT_EQ(parsed.status, c.status) << c.text;
        EXPECT_EQ(parsed.end - text.data(), static_cast<std::ptrdiff_t>(c.used)) << c.text;
        if (c.status == ParseStatus::ok) {
            EXPECT_EQ(parsed.value, c.value) << c.text;
        }
    }
}

TEST(ParseFloat, ReadsDecimalFormsOnly)
{
    struct Case {
        const char* text;
        ParseStatus status;
        float value;
        std::size_t used;
    };
    const Case cases[] = {
        {"5", ParseStatus::ok, 5.0f, 1},
        {"1.5e2", ParseStatus::ok, 150.0f, 5},
        {"1.5E+2\t", ParseStatus::ok, 150.0f, 6},
        {"-0.25", ParseStatus::ok, -0.25f, 5},
        {"+.5", ParseStatus::ok, 0.5f, 3},
        {"5.", ParseStatus::ok, 5.0f, 2},
        {"12.5.3", ParseStatus::ok, 12.5f, 4},
        {"0.1", ParseStatus::ok, 0.1f, 3},
        {"16777217", ParseStatus::ok, 16777216.0f, 8},
        // Just below the midpoint of two floats, beyond the short path.
        {"7205760692282982e1", ParseStatus::ok, 7.20576026e16f, 18},
        {"3.4028235e38", ParseStatus::ok, 3.4028235e38f, 12},
        {"1e-40", ParseStatus::ok, 1e-40f, 5},
        {"1e-50", ParseStatus::ok, 0.0f, 5},
        {"-1e-50", ParseStatus::ok, -0.0f, 6},
        {"0e999999999999", ParseStatus::ok, 0.0f, 14},
        {"0x10", ParseStatus::ok, 0.0f, 1},
        {"1e39", ParseStatus::out_of_range, 0, 4},
        {"-3.5e38", ParseStatus::out_of_range, 0, 7},
        {"1e999999999999999999", ParseStatus::out_of_range, 0, 20},
        {"inf", ParseStatus::bad_syntax, 0, 0},
        {"-nan", ParseStatus::bad_syntax, 0, 1},
        {"+-5", ParseStatus::bad_syntax, 0, 1},
        {".", ParseStatus::bad_syntax, 0, 1},
        {"-.e5", ParseStatus::bad_syntax, 0, 2},
        {"1e", ParseStatus::bad_syntax, 0, 2},
        {"1e+", ParseStatus::bad_syntax, 0, 3},
        {"2.5ex", ParseStatus::bad_syntax, 0, 4},
        // Eight digits, the eighth beyond the first eight bytes, and nine.
        {"1234567.8", ParseStatus::ok, 1234567.8f, 9},
        {"0.1234567", ParseStatus::ok, 0.1234567f, 9},
        {"-20000.421", ParseStatus::ok, -20000.421f, 10},
        {"1234567.", ParseStatus::ok, 1234567.0f, 8},
        {"12345678.9", ParseStatus::ok, 12345678.9f, 10},
        {"1.2345678e-3", ParseStatus::ok, 1.2345678e-3f, 12},
        // Seven digits whose point leaves no byte of the chunk after them.
        {"1013.274", ParseStatus::ok, 1013.274f, 8},
        {"-.1234567 ", ParseStatus::ok, -0.1234567f, 9},
        {"1013.274.5", ParseStatus::ok, 1013.274f, 8},
        {"1013.274e1", ParseStatus::ok, 10132.74f, 10},
        {".12345678", ParseStatus::ok, 0.12345678f, 9},
        {"+.5", ParseStatus::ok, 0.5f, 3},
        {"-+5", ParseStatus::bad_syntax, 0, 1},
        // Exponents: signed two digits at once, and the other forms.
        {"-6.5E+02", ParseStatus::ok, -650.0f, 8},
        {"1.2345e-03\xff", ParseStatus::ok, 1.2345e-3f, 10},
        {"5e+0", ParseStatus::ok, 5.0f, 4},
        {"5e-007", ParseStatus::ok, 5e-7f, 6},
        {"5e+0012", ParseStatus::ok, 5e12f, 7},
        {"1e5e", ParseStatus::ok, 1e5f, 3},
        {"2e+1.5", ParseStatus::ok, 20.0f, 4},
        {"2e+1)", ParseStatus::ok, 20.0f, 4},
        {"2e)12", ParseStatus::bad_syntax, 0, 2},
        {"2e/12", ParseStatus::bad_syntax, 0, 2},
        {"4.5e+15", ParseStatus::ok, 4.5e15f, 7},
        {"4.5e-15", ParseStatus::ok, 4.5e-15f, 7},
        // Bytes of 0x80 and more, which carry in the digit test, after a number.
        {"12.5\xba"
         "9",
         ParseStatus::ok, 12.5f, 4},
        {"12\xff"
         "9.5",
         ParseStatus::ok, 12.0f, 2},
        {".5\x8a"
         "9",
         ParseStatus::ok, 0.5f, 2},
    };
    for (const Case& c : cases) {
        const std::string text = padded(c.text);
        const auto parsed = parse_float(text.data());
        EXPECT_EQ(parsed.status, c.status) << c.text;
        EXPECT_EQ(parsed.end - text.data(), static_cast<std::ptrdiff_t>(c.used)) << c.text;
        if (c.status == ParseStatus::ok) {
            EXPECT_EQ(parsed.value, c.value) << c.text;
            EXPECT_EQ(std::signbit(parsed.value), std::signbit(c.value)) << c.text;
        }
    }
}

// What std::from_chars makes of a decimal, the sign handled as parse_float
// handles it.
float reference(const std::string& text)
{
    std::size_t start = text[0] == '+' || text[0] == '-' ? 1 : 0;
    float value = 0;
    const auto [ptr, ec] = std::from_chars(text.data() + start, text.data() + text.size(), value,
                                           std::chars_format::general);
    EXPECT_EQ(ec, std::errc{}) << text;
    EXPECT_EQ(ptr, text.data() + text.size()) << text;
    return text[0] == '-' ? -value : value;
}

// A random decimal of every shape the format allows, weighted toward the
// short ones the fast path takes.
std::string random_decimal(std::mt19937_64& random)
{
    std::string text;
    switch (random() % 3) {
    case 0:
        text += '-';
        break;
    case 1:
        text += '+';
        break;
    default:
        break;
    }
    const auto digits = [&](std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            text += static_cast<char>('0' + random() % 10);
    };
    const bool long_form = random() % 4 == 0;
    std::size_t whole = static_cast<std::size_t>(random() % (long_form ? 20 : 8));
    const bool point = random() % 3 != 0;
    const std::size_t fraction = point ? static_cast<std::size_t>(random() % (long_form ? 20 : 6)) : 0;
    if (whole + fraction == 0)
        whole = 1;
    digits(whole);
    if (point)
        text += '.';
    digits(fraction);
    if (random() % 3 == 0) {
        text += random() % 2 == 0 ? 'e' : 'E';
        switch (random() % 3) {
        case 0:
            text += '-';
            break;
        case 1:
            text += '+';
            break;
        default:
            break;
        }
        const std::string exponent = std::to_string(random() % 4 == 0 ? random() % 60 : random() % 14);
        // Now and then written with leading zeros, as loggers do.
        text += std::string(random() % 4 == 0 ? 3 - std::min<std::size_t>(exponent.size(), 3) : 0, '0') + exponent;
    }
    return text;
}

TEST(ParseFloat, GivesTheSameFloatAsFromCharsForEveryDecimal)
{
    std::mt19937_64 random(4320000);
    long compared = 0;
    const auto check = [&](const std::string& text) {
        const std::string input = padded(text);
        const auto parsed = parse_float(input.data());
        ASSERT_EQ(parsed.end, input.data() + text.size()) << text;
        float expected = 0;
        // Values beyond the float range are tested above; here compare the rest.
        const std::size_t start = text[0] == '+' || text[0] == '-' ? 1 : 0;
        const auto probe = std::from_chars(text.data() + start, text.data() + text.size(), expected,
                                           std::chars_format::general);
        if (probe.ec != std::errc{})
            return;
        expected = reference(text);
        ASSERT_EQ(parsed.status, ParseStatus::ok) << text;
        std::uint32_t got_bits = 0;
        std::uint32_t want_bits = 0;
        std::memcpy(&got_bits, &parsed.value, 4);
        std::memcpy(&want_bits, &expected, 4);
        ASSERT_EQ(got_bits, want_bits) << text;
        ++compared;
    };
    for (int i = 0; i < 3'000'000; ++i)
        check(random_decimal(random));
    // Every float's shortest and "%.3f" forms, over a spread of magnitudes.
    for (int i = 0; i < 500'000; ++i) {
        const auto bits = static_cast<std::uint32_t>(random());
        float f = 0;
        std::memcpy(&f, &bits, 4);
        if (!std::isfinite(f))
            continue;
        char buffer[64];
        check({buffer, std::to_chars(buffer, buffer + sizeof buffer, f).ptr});
        if (std::fabs(f) < 1e7f)
            check({buffer, std::to_chars(buffer, buffer + sizeof buffer, f, std::chars_format::fixed, 3).ptr});
    }
    // The fast path's edges: mantissas around 2^24 and exponents around 10.
    for (const char* text :
         {"16777216", "16777217", "16777215e10", "16777216e-10", "16777217e-10", "1e10", "1e11", "1e-10", "1e-11",
          "9999999e10", "0.0000000001", "4294967296.5",
          // Next to a midpoint between two floats, and on one.
          "16777217.000000001", "16777216.999999999", "33554435", "9007199254740993", "1e22", "1e23",
          "9007199254740992e22", "1e-22", "123456789012345678901",
          // The short forms with an exponent: powers of ten of
          // -22 and 22 and one beyond, three exponent digits and
          // four, eight mantissa digits, and a midpoint.
          "1.2345e-18", "1.2345e-19", "-6.5E+022", "6.5E+023", "12345678e15", "1234567.8e16", "9.9999999e22",
          "1.5e-005", "1.5e+0005", "0.0000001e-15", "16777217e0", "3.3554435e7", "5e000", ".5e1", "5.e-1"})
        check(text);
    EXPECT_GT(compared, 3'000'000);
}

// Decimals of nine to sixteen digits, which the long short form reads,
// and its edges: seventeen digits, mantissas beyond 2^53, doubles right
// between two floats, exponents past the exact powers, and every place of
// the point, each read as std::from_chars reads it and ended where it ends.
TEST(ParseFloat, DecimalsOfUpToSixteenDigitsAreTheNearestFloat)
{
    std::vector<std::string> texts = {
        "20000.4210",        "1013.27385",         "-0.000000000000001",  "9007199254740992",   "9007199254740993",
        "9007199254.740993", "1234567890123456",   "12345678901234567",   "1234567890123456.",  ".1234567890123456",
        "16777217.00000000", "-16777217.0000000",  "33554435.00000000",   "1.234567890123e-07", "1.234567890123e+22",
        "1.234567890123e23", "0000000000000001.5", "00000000000000001.5", "99999999.99999999",  "4.2e-045"};
    std::mt19937_64 random(16);
    for (int i = 0; i < 200'000; ++i) {
        const auto digits = static_cast<unsigned>(9 + random() % 8);
        std::string text = random() % 3 == 0 ? "-" : "";
        std::string number = std::to_string(rounding::mantissa_of(random(), digits));
        number.insert(static_cast<std::size_t>(random() % (number.size() + 1)), ".");
        text += number;
        if (random() % 4 == 0)
            text += random() % 2 == 0 ? "e-" + std::to_string(random() % 30) : "E+" + std::to_string(random() % 9);
        texts.push_back(text);
    }
    for (const std::string& text : texts) {
        const std::string input = padded(text + " 5");
        const auto parsed = parse_float(input.data());
        ASSERT_EQ(parsed.status, ParseStatus::ok) << text;
        ASSERT_EQ(parsed.end, input.data() + text.size()) << text;
        const float expected = reference(text);
        ASSERT_EQ(std::memcmp(&parsed.value, &expected, sizeof expected), 0) << text;
    }
}

// What long_decimal is held to: where it gives a number, the float and
// the end std::from_chars gives; a form of at most sixteen digits whose
// value needs no careful conversion it reads; others it leaves.
enum class LongForm { reads, leaves, either };

// The text and its padding alone, with nothing readable after them, so
// that the sanitizer build tells a read beyond the padding.
std::vector<char> exactly_padded(std::string_view text)
{
    std::vector<char> bytes(text.begin(), text.end());
    bytes.resize(text.size() + parse_padding, '\0');
    return bytes;
}

void expect_long_decimal(const std::string& text, std::size_t used, LongForm form)
{
    const std::string number = text.substr(0, used);
    const std::vector<char> input = exactly_padded(text);
    const float expected = reference(number);
    const auto parsed = parse_float(input.data());
    EXPECT_EQ(parsed.status, ParseStatus::ok) << text;
    EXPECT_EQ(parsed.end, input.data() + used) << text;
    EXPECT_EQ(std::memcmp(&parsed.value, &expected, sizeof expected), 0) << text;
    float value = 0;
    const char* end = detail::long_decimal(input.data(), value);
    if (end != nullptr) {
        EXPECT_NE(form, LongForm::leaves) << text;
        EXPECT_EQ(end, input.data() + used) << text;
        EXPECT_EQ(std::memcmp(&value, &expected, sizeof expected), 0) << text;
    } else if constexpr (std::endian::native == std::endian::little) {
        EXPECT_NE(form, LongForm::reads) << text;
    }
}

// The edges of long_decimal's words: eight, nine, fifteen, sixteen and
// seventeen digits, the point at each end of a word and beyond it,
// exponents after long mantissas, mantissas at 2^24 and 2^53, and what
// may follow a number.
TEST(ParseFloat, LongDecimalsEndWhereFromCharsEnds)
{
    struct Case {
        const char* text;
        std::size_t used;
        LongForm form;
    };
    const Case cases[] = {
        {"12345678", 8, LongForm::reads},
        {"123456789", 9, LongForm::reads},
        {"1234567.89", 10, LongForm::reads},
        {"-20000.421183", 13, LongForm::reads},
        {"+1013.273852", 12, LongForm::reads},
        {".123456789", 10, LongForm::reads},
        {"1234567.8", 9, LongForm::reads},
        {"12345678.9", 10, LongForm::reads},
        {"123456789012345", 15, LongForm::reads},
        {"1234567.12345678", 16, LongForm::reads},
        {"1234567.1234567", 15, LongForm::reads},
        {"0.12345678901234", 16, LongForm::reads},
        {"1234567890123456", 16, LongForm::reads},
        {"12345678.12345678", 17, LongForm::reads},
        {"123456789012345.6", 17, LongForm::reads},
        {"1234567890123456.", 17, LongForm::reads},
        {".1234567890123456", 17, LongForm::reads},
        {"12345678901234567", 17, LongForm::leaves},
        {"1234567.1234567890", 18, LongForm::leaves},
        {"1234567890123456.7", 18, LongForm::leaves},
        {".12345678901234567", 18, LongForm::leaves},
        // Exponents after long mantissas, of every length the short form
        // takes, and beyond it.
        {"20000.421183e-3", 15, LongForm::reads},
        {"20000.421183E+03", 16, LongForm::reads},
        {"1234567890123456e5", 18, LongForm::reads},
        {"1234567890123456.e-5", 20, LongForm::reads},
        {"1.23456789e-012", 15, LongForm::reads},
        {"1.23456789e+0012", 16, LongForm::leaves},
        {"1.234567890123e-25", 18, LongForm::leaves},
        {"1.234567890123e-30", 18, LongForm::leaves},
        // 2^24 and 2^53, and one beyond each.
        {"16777216.0", 10, LongForm::reads},
        {"16777217.0", 10, LongForm::leaves}, // right between two floats
        {"1677721.60", 10, LongForm::reads},
        {"0.0000016777217", 15, LongForm::reads},
        {"9007199254740992", 16, LongForm::reads},
        {"900719925474099.2", 17, LongForm::reads},
        {"9007199254740993", 16, LongForm::leaves},
        {"9007199254740.993e3", 19, LongForm::leaves},
        {"0000000000000001.5", 18, LongForm::leaves},
        // What follows ends the number, however odd.
        {"20000.421183x", 12, LongForm::reads},
        {"20000.421183.5", 12, LongForm::reads},
        {"20000.4211835.", 13, LongForm::reads},
        {"1234567890.123456\xff", 17, LongForm::reads},
        {"20000.421183\x8a"
         "9",
         12, LongForm::reads},
        {"20000.42\xba"
         "1183",
         8, LongForm::either},
        {"12345678.9-", 10, LongForm::reads},
        {"123456789..", 10, LongForm::reads},
        {"12345.6789e5e", 12, LongForm::reads},
        {"1234.56789\t7", 10, LongForm::reads},
    };
    for (const Case& c : cases)
        expect_long_decimal(c.text, c.used, c.form);
    // No digit at all, at the very end of the data.
    for (const char* text : {"", "-", "+", ".", "-."}) {
        const std::vector<char> input = exactly_padded(text);
        float value = 0;
        EXPECT_EQ(detail::long_decimal(input.data(), value), nullptr) << text;
    }
}

// The point at every place of eight to seventeen digits, each alone,
// before an exponent, and before a byte that may go on a number.
TEST(ParseFloat, LongDecimalsWithThePointAtEveryPlace)
{
    std::mt19937_64 random(1617);
    for (std::size_t digits = 8; digits <= 17; ++digits) {
        for (std::size_t place = 0; place <= digits; ++place) {
            for (int i = 0; i < 50; ++i) {
                std::string number;
                for (std::size_t k = 0; k < digits; ++k)
                    number += static_cast<char>('0' + (k == 0 ? 1 + random() % 9 : random() % 10));
                number.insert(place, ".");
                const LongForm form = digits > 16 ? LongForm::leaves : LongForm::either;
                expect_long_decimal(number, number.size(), form);
                expect_long_decimal(number + "e-7", number.size() + 3, form);
                expect_long_decimal(number + ".5", number.size(), form);
                expect_long_decimal("-" + number + "E+05x", number.size() + 5, form);
            }
        }
    }
}

// A report of the search's cases that keeps the first one in `first`.
auto keeping_first(std::string& first)
{
    return [&first](const std::string& text) {
        if (first.empty())
            first = text;
    };
}

// A sample of the search behind the conversions (bench/rounding_search
// runs all of it): every mantissa of a few digits and random ones of up
// to sixteen, at every power from -22 to 22.
TEST(Rounding, ASampleOfTheSearchFindsNoFault)
{
    rounding::Faults faults;
    std::string first;
    const auto report = keeping_first(first);
    std::mt19937_64 random(22);
    for (int power = -rounding::max_power; power <= rounding::max_power; ++power) {
        for (std::uint64_t m = 1; m < 2000; ++m)
            rounding::check(m, power, true, faults, report);
        for (int i = 0; i < 4000; ++i) {
            const auto digits = static_cast<unsigned>(1 + i % 16);
            rounding::check(rounding::mantissa_of(random(), digits), power, digits <= 8, faults, report);
        }
        // Mantissas whose quotients lie right between two floats.
        for (const std::uint64_t m : {33554435ull, 16777217ull, 50331651ull, 1677721700000000ull})
            rounding::check(m, power, m < 100'000'000, faults, report);
    }
    EXPECT_TRUE(faults.none()) << first;
    EXPECT_GT(faults.scaled, 200'000u);
    EXPECT_GT(faults.midpoints, 0u);
}

// The long values of a layout round twice, to double and then to float,
// without the check for a double right between two floats where their
// fraction is short enough: a sample of the decimals next to midpoints
// finds none there, and finds such doubles for the longest fractions.
TEST(Rounding, NoShortFractionOfALongValueRoundsToAMidpoint)
{
    rounding::Faults faults;
    std::string first;
    const auto report = keeping_first(first);
    std::mt19937_64 random(14);
    for (unsigned f = 0; f <= layout::max_long_digits; ++f) {
        for (int i = 0; i < 100'000; ++i) {
            const std::uint64_t odd = (std::uint64_t{1} << 24) | random() % (std::uint64_t{1} << 24) | 1;
            rounding::check_midpoint(odd, static_cast<unsigned>(1 + random() % 57), f, faults, report);
        }
    }
    EXPECT_EQ(faults.twice_wrong, 0u) << first;
    EXPECT_GT(faults.midpoints, 0u);
}

// The short forms tell a number's digits from the bytes around it: what
// follows a number, however odd, ends it just the same, and what stands
// beyond that end changes nothing.
TEST(ParseFloat, EndsWhereTheNumberEndsWhateverFollows)
{
    std::mt19937_64 random(86400);
    const std::string stops = std::string(" \t\n\r:,-+/x\x80\x8a\xc0\xff", 15) + std::string(1, '\0');
    const std::string tail_bytes = std::string("0123456789.eE+- \x89\x8a\xff\x00", 21);
    long compared = 0;
    for (int i = 0; i < 1'000'000; ++i) {
        const std::string text = random_decimal(random);
        const std::size_t start = text[0] == '+' || text[0] == '-' ? 1 : 0;
        float expected = 0;
        const auto probe = std::from_chars(text.data() + start, text.data() + text.size(), expected,
                                           std::chars_format::general);
        if (probe.ec != std::errc{})
            continue;
        if (start == 1 && text[0] == '-')
            expected = -expected;
        std::string input = text;
        const bool exponent = text.find_first_of("eE") != std::string::npos;
        // A point ends a number that has one, and an 'e' one whose exponent is read.
        if (exponent && random() % 8 == 0)
            input += 'e';
        else if ((exponent || text.find('.') != std::string::npos) && random() % 8 == 0)
            input += '.';
        else
            input += stops[static_cast<std::size_t>(random() % stops.size())];
        for (auto k = static_cast<std::size_t>(random() % 12); k > 0; --k)
            input += tail_bytes[static_cast<std::size_t>(random() % tail_bytes.size())];
        const std::string padded_input = padded(input);
        const auto parsed = parse_float(padded_input.data());
        ASSERT_EQ(parsed.status, ParseStatus::ok) << input;
        ASSERT_EQ(parsed.end, padded_input.data() + text.size()) << input;
        ASSERT_EQ(std::memcmp(&parsed.value, &expected, sizeof expected), 0) << input;
        ++compared;
    }
    EXPECT_GT(compared, 900'000);
}

} // namespace
} // namespace varnel
