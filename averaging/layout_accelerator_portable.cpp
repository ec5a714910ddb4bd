// The accelerator in portable C++, eight bytes at a time in 64-bit words,
// for every processor without SSE2.  It reads little-endian words; on any
// other processor it declines every record.
#include "layout_accelerator.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

#include "layout_table.hpp"
#include "number_parse.hpp"
#include "record_grammar.hpp"

namespace varnel {
namespace {

constexpr std::size_t max_words = LayoutAccelerator::max_length / 8;
constexpr std::uint64_t high_bits = 0x8080808080808080;
constexpr std::uint64_t low_bits = 0x7F7F7F7F7F7F7F7F;
constexpr bool little_endian = std::endian::native == std::endian::little;

// Each number's digits as one word of digit values, the first digit
// lowest: the eight bytes that end at its last digit (`last`, counted from
// the record's start), kept by `low`, or'ed with the eight one byte further
// back, kept by `high`, so that the digits close up over the point.
struct Number {
    std::uint8_t last = 8;
    std::uint64_t low = 0;
    std::uint64_t high = 0;
};

// Left unset until learnt, but for its length, so that a new table costs
// no time and no memory it does not use.
struct Layout {
    std::size_t length; // 0 while nothing is learnt
    std::size_t words;
    // A record fits when no byte of it has the top bit set in
    // ((x & 0x7F) + add) | x, with x = (byte & inside) ^ expected: the bytes
    // that are no digit are those learnt, and the digits are digits.
    std::array<std::uint64_t, max_words> expected;
    std::array<std::uint64_t, max_words> add;
    std::array<std::uint64_t, max_words> inside; // 0xFF within the record
    std::array<Number, layout::numbers> number;
    std::array<bool, layout::numbers> negative;
    std::array<double, channel_count> by; // 10 to the number of fraction digits
    // Whether the time has the form hh:mm:ss (any separators), its hour's
    // first digit at `time_at`, so that one word gives all three.
    bool short_time;
    std::uint8_t time_at;
    bool exponents;
    // Where the layout has exponents: where each channel's exponent stands,
    // whether it is negative, and the number of the power's scale less the
    // exponent (max_exact_power less the channel's fraction digits).
    std::array<layout::ExponentPlace, channel_count> exponent;
    std::array<bool, channel_count> exponent_negative;
    std::array<std::int32_t, channel_count> scale_base;
};

std::uint64_t word(const char* p)
{
    std::uint64_t w = 0;
    std::memcpy(&w, p, sizeof w);
    return w;
}

void learn(Layout& layout, const layout::RecordShape& shape, const char* p)
{
    layout = {};
    for (std::size_t i = 0; i < layout::numbers; ++i) {
        const layout::NumberShape& place = shape.number[i];
        const unsigned fraction = place.fraction;
        const std::uint64_t fraction_digits = layout::top_bytes(fraction);
        const std::uint64_t whole_digits = layout::top_bytes(fraction + place.whole) & ~layout::top_bytes(fraction);
        Number& n = layout.number[i];
        n.last = static_cast<std::uint8_t>(place.last());
        n.low = fraction > 0 ? fraction_digits : whole_digits;
        n.high = fraction > 0 ? whole_digits : 0;
        layout.negative[i] = place.negative;
        if (i >= 3) {
            const std::size_t c = i - 3;
            layout.by[c] = static_cast<double>(detail::small_powers_of_ten[fraction]);
            layout.exponent[c] = layout::exponent_place(place);
            layout.exponent_negative[c] = place.exponent_negative;
            layout.scale_base[c] = layout::max_exact_power - static_cast<std::int32_t>(fraction);
        }
    }
    layout.exponents = shape.exponents;
    const auto two_digits = [&](std::size_t i) {
        const layout::NumberShape& n = shape.number[i];
        return n.whole == 2 && n.fraction == 0 && !n.negative;
    };
    const std::size_t hour_at = shape.number[0].first;
    layout.short_time = two_digits(0) && two_digits(1) && two_digits(2) && shape.number[1].first == hour_at + 3
                        && shape.number[2].first == hour_at + 6;
    layout.time_at = static_cast<std::uint8_t>(hour_at);

    const std::size_t length = shape.length;
    layout.words = (length + 7) / 8;
    for (std::size_t k = 0; k < length; ++k) {
        const bool digit = detail::is_digit(p[k]);
        const unsigned shift = 8 * (k % 8);
        layout.expected[k / 8] |= std::uint64_t{static_cast<unsigned char>(digit ? '0' : p[k])} << shift;
        layout.add[k / 8] |= std::uint64_t{digit ? 0x76u : 0x7Fu} << shift;
        layout.inside[k / 8] |= std::uint64_t{0xFF} << shift;
    }
    layout.length = length;
}

// Inlined into read_many(), the loop the program spends most of its time in.
[[gnu::always_inline]] inline const char* match(const Layout& layout, const char* p, const char* end,
                                                SampleRecord& record)
{
    // The byte after the record is the NUL at `end` at the latest, which is
    // not white space.  The words reach at most 7 bytes past the record,
    // into the padding, and the digits' loads at most 8 bytes before it.
    static_assert(parse_padding >= 8 - 1 && LayoutAccelerator::reach_before >= 8,
                  "the loads below reach into the padding around the data");
    if (layout.length == 0 || static_cast<std::size_t>(end - p) < layout.length || !is_space(p[layout.length]))
        return nullptr;
    std::uint64_t wrong = 0;
    for (std::size_t k = 0; k < layout.words; ++k) {
        const std::uint64_t x = (word(p + 8 * k) & layout.inside[k]) ^ layout.expected[k];
        wrong |= ((x & low_bits) + layout.add[k]) | x;
    }
    if ((wrong & high_bits) != 0)
        return nullptr;

    const auto number_value = [&](std::size_t i) {
        const Number& n = layout.number[i];
        const std::uint64_t digits = (word(p + n.last - 7) & n.low) | (word(p + n.last - 8) & n.high);
        return static_cast<std::uint32_t>(detail::eight_digit_values(digits));
    };
    if (layout.short_time) {
        // Each pair's value in its first byte: at most 99, so nothing carries.
        const std::uint64_t digits = word(p + layout.time_at) & 0x0F0F000F0F000F0F;
        const std::uint64_t pairs = digits * 10 + (digits >> 8);
        record.hour = static_cast<std::int32_t>(pairs & 0xFF);
        record.minute = static_cast<std::int32_t>((pairs >> 24) & 0xFF);
        record.second = static_cast<std::int32_t>((pairs >> 48) & 0xFF);
    } else {
        std::int32_t* const time[] = {&record.hour, &record.minute, &record.second};
        for (std::size_t i = 0; i < 3; ++i) {
            const auto v = static_cast<std::int32_t>(number_value(i));
            *time[i] = layout.negative[i] ? -v : v;
        }
    }
    std::array<std::uint32_t, channel_count> value{};
    for (std::size_t c = 0; c < channel_count; ++c)
        value[c] = number_value(3 + c);
    if (!layout.exponents) {
        // One division of an exact double by an exact power of ten, then
        // to float: rounding twice never changes a result here (a search of
        // every decimal of up to eight digits found the quotient at a
        // midpoint of two floats only where the decimal is that midpoint).
        for (std::size_t c = 0; c < channel_count; ++c) {
            const auto magnitude = static_cast<float>(static_cast<double>(value[c]) / layout.by[c]);
            record.channel[c] = layout.negative[3 + c] ? -magnitude : magnitude;
        }
        return p + layout.length;
    }
    // With exponents the quotient or product is still one correct rounding,
    // but the search does not reach it: one that lies right between two
    // floats is left to the general parse.
    for (std::size_t c = 0; c < channel_count; ++c) {
        // The exponent's digits, the first in the lowest byte, in pairs and
        // then whole: up to three digits.
        const layout::ExponentPlace& place = layout.exponent[c];
        std::uint32_t digits = 0;
        std::memcpy(&digits, p + place.at, sizeof digits);
        digits &= place.mask;
        const std::uint32_t pairs = digits * 10 + (digits >> 8);
        const auto exponent = static_cast<std::int32_t>((pairs & 0xFF) * 100 + ((pairs >> 16) & 0xFF));
        const std::int32_t index = layout.scale_base[c] + (layout.exponent_negative[c] ? -exponent : exponent);
        if (index < 0 || index > 2 * layout::max_exact_power)
            return nullptr;
        const layout::Scale& scale = layout::scales[static_cast<std::size_t>(index)];
        const double wide = static_cast<double>(value[c]) * scale.times / scale.by;
        float magnitude = 0;
        if (!detail::narrow_exactly(wide, magnitude))
            return nullptr;
        record.channel[c] = layout.negative[3 + c] ? -magnitude : magnitude;
    }
    return p + layout.length;
}

// A hash of the record at `p` with its digits cleared, up to the first
// line feed after its first digit (the record's end, in a file of one
// record a line): where its digits stand and what stands between them.
std::size_t key(const char* p, const char* end)
{
    std::uint64_t hash = 0;
    bool seen_digit = false;
    for (std::size_t k = 0; k < max_words && p + 8 * k < end; ++k) {
        const std::uint64_t w = word(p + 8 * k);
        // Exact for every byte: no addition carries out of a byte.
        const std::uint64_t low = w & low_bits;
        const std::uint64_t digits = (low + 0x5050505050505050) & ~(low + 0x4646464646464646) & ~w & high_bits;
        const std::uint64_t x = w ^ 0x0A0A0A0A0A0A0A0A;
        std::uint64_t lines = ~(((x & low_bits) + low_bits) | x) & high_bits;
        if (!seen_digit) {
            if (digits == 0)
                continue;
            // Line feeds before the first digit lead the record.
            lines &= ~((digits & (0 - digits)) - 1);
            seen_digit = true;
        }
        std::uint64_t kept = w & ~((digits >> 7) * 0xFF);
        if (lines != 0)
            kept &= (lines & (0 - lines)) - 1;
        hash = (hash + kept + k) * 0x9E3779B97F4A7C15ull;
        if (lines != 0)
            break;
    }
    return static_cast<std::size_t>(hash >> 32);
}

} // namespace

struct LayoutAccelerator::State {
    layout::Table<Layout> table;
};

// Default-initialised: the table sets what it needs (see Layout).
LayoutAccelerator::LayoutAccelerator() : state_(new State)
{
}

LayoutAccelerator::~LayoutAccelerator() = default;

std::size_t LayoutAccelerator::read_many(const char*& p, const char* end, SampleRecord* records, std::size_t count)
{
    if constexpr (!little_endian)
        return 0;
    const auto matcher = [](const Layout& layout, const char* at, const char* data_end, SampleRecord& record)
        __attribute__((always_inline))
    {
        return match(layout, at, data_end, record);
    };
    const std::size_t got = layout::read_many(state_->table, p, end, records, count, matcher, key);
    records_read_ += got;
    return got;
}

void LayoutAccelerator::declined(const char* p, const char* end)
{
    if constexpr (little_endian)
        layout::declined(state_->table, p, end, learn, key);
}

std::uint64_t LayoutAccelerator::count_line_ends(const char* p, const char* end)
{
    std::uint64_t total = 0;
    for (; end - p >= 8; p += 8) {
        const std::uint64_t x = word(p) ^ 0x0A0A0A0A0A0A0A0A;
        total += static_cast<std::uint64_t>(std::popcount(~(((x & low_bits) + low_bits) | x) & high_bits));
    }
    for (; p != end; ++p)
        total += *p == '\n';
    return total;
}

bool LayoutAccelerator::built()
{
    return little_endian;
}

} // namespace varnel
