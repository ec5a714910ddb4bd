// The accelerator in portable C++, eight bytes at a time in 64-bit words,
// for every processor without SSE2 (and on x86-64 when asked for).  It
// reads little-endian words; on any other processor the build does not
// take it.
#include "reading/accelerators/layout_accelerator.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "reading/accelerators/layout_table.hpp"
#include "reading/accelerators/layout_variants.hpp"
#include "reading/number_parse.hpp"
#include "reading/record_grammar.hpp"

namespace varnel {
namespace {

constexpr std::size_t max_words = LayoutAccelerator::max_length / 8;
constexpr std::uint64_t high_bits = 0x8080808080808080;

// A number's digits in one word: the eight bytes that end just before
// `end` (counted from the record's start), of which `mask` keeps the digit
// values.  They end at its last digit, or, where eight digits and a point
// do not fit, one byte before it, and then `ninth` keeps the last digit's
// value from the byte at `end`.  The digits are taken in pairs, each pair
// with a weight of its own that allows for the point and the bytes that
// are no digit; `weights` holds them as two multipliers (see value()).
struct Number {
    std::uint8_t end;
    std::uint64_t ninth;
    std::uint64_t mask;
    std::array<std::uint64_t, 2> weights;
};

// Where a channel's exponent stands: the four bytes from `at` hold its
// last two digits in their top two bytes, kept by `mask`.  An exponent of
// three digits has its first checked as a '0', so that its value is below
// 100.  `scale` is the channel's scale for an exponent of 0, in a run of
// scales that goes on for greater exponents (the other way for a negative
// one), with the sign of the channel; `limit` is the greatest exponent
// that the run holds.
struct Exponent {
    std::uint8_t at;
    std::uint32_t mask;
    std::uint32_t limit;
    const layout::Scale* scale;
};

// Where a long value stands (see layout::LongNumbers).  Its lane reads
// its last eight bytes, the point left out where it stands among them.
// Where the bytes before them are all digits (none to seven), they are
// the first bytes of the word at `first`, kept by `high_mask`, and the
// number that combined_digits makes of them counts `high_scale` times;
// where the point stands among them, `high_scale` is 0, and the value is
// read in two parts, before and after its point.
struct LongPlace {
    std::uint64_t high_mask;
    std::uint64_t high_scale;
    std::uint8_t first; // its first digit, or its point
    std::uint8_t whole;
    std::uint8_t fraction;
};

// Left unset until learnt (see layout::Table), so that a new table costs
// no time and no memory it does not use.
struct Layout {
    std::size_t length; // 0 while nothing is learnt
    std::size_t words;
    // A record fits when no byte has the top bit set in (x + add) | x,
    // with x = byte ^ expected: the bytes that are no digit are those
    // learnt, and the digits are digits.  The last word is the one that
    // ends with the record, so that no byte past it counts.
    std::array<std::uint64_t, max_words> expected;
    std::array<std::uint64_t, max_words> add;
    std::array<Number, layout::numbers> number;
    std::array<bool, 3> negative;         // of the hour, minute and second
    std::array<double, channel_count> by; // 10 to the number of fraction digits, with the channel's sign
    // Whether the time has the form hh:mm:ss (any separators), its hour's
    // first digit at `time_at`, so that one word gives all three.
    bool short_time;
    std::uint8_t time_at;
    bool exponents;
    std::array<Exponent, channel_count> exponent;
    std::uint8_t long_channels; // a bit for each channel of a long value
    std::array<LongPlace, channel_count> long_place;
};

std::uint64_t word(const char* p)
{
    std::uint64_t w = 0;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Runs of the scales of powers -22 to 22, with either sign, for a positive
// exponent (the power rising) and for a negative one (the power falling).
struct ScaleRuns {
    std::array<std::array<std::array<layout::Scale, layout::scales.size()>, 2>, 2> run; // [negative][falling]
};

inline constexpr ScaleRuns scale_runs = [] {
    ScaleRuns runs{};
    constexpr std::size_t top = layout::scales.size() - 1;
    for (std::size_t negative = 0; negative < 2; ++negative) {
        for (std::size_t k = 0; k <= top; ++k) {
            layout::Scale rising = layout::scales[k];
            layout::Scale falling = layout::scales[top - k];
            if (negative == 1) {
                rising.times = -rising.times;
                falling.times = -falling.times;
            }
            runs.run[negative][0][k] = rising;
            runs.run[negative][1][k] = falling;
        }
    }
    return runs;
}();

// Where a number's digits stand, and the weights of their pairs.
[[gnu::always_inline]] inline Number learn_number(const layout::NumberShape& shape)
{
    const std::size_t last = shape.last();
    const std::size_t point = shape.fraction > 0 ? shape.first + shape.whole : last + 1;
    const bool ninth = last - shape.first + 1 > 8;
    Number n{};
    n.end = static_cast<std::uint8_t>(ninth ? last : last + 1);
    n.ninth = ninth ? 0x0F : 0;
    // Byte j of the eight is at end - 8 + j.  Every byte after the first
    // digit is a digit but for the point; a digit's weight is 10 to the
    // number of digits after it.
    const std::size_t window = n.end >= 8 ? std::size_t{n.end} - 8 : 0;
    const std::size_t from = std::max(window, shape.first) + 8 - n.end; // the first digit's byte
    const std::size_t point_at = point + 8 - n.end;                     // 8 or more where there is none
    const auto digit = [&](std::size_t j) { return j >= from && j != point_at; };
    const auto weight = [&](std::size_t j) {
        const std::size_t after = 7 - j - (point_at > j && point_at < 8 ? 1 : 0) + (ninth ? 1 : 0);
        return static_cast<std::uint64_t>(detail::exact_powers_of_ten[after]);
    };
    for (std::size_t j = from; j < 8; ++j)
        n.mask |= digit(j) ? std::uint64_t{0x0F} << (8 * j) : 0;
    // A pair's value is 10 times its first byte's digit plus its second's;
    // a point or a byte that is no digit counts as 0.  A first digit with
    // no digit after it in the pair always has digits after it elsewhere.
    std::array<std::uint64_t, 4> pair{};
    for (std::size_t k = from / 2; k < 4; ++k)
        pair[k] = digit(2 * k + 1) ? weight(2 * k + 1) : digit(2 * k) ? weight(2 * k) / 10 : 0;
    n.weights = {pair[0] << 32 | pair[2], pair[1] << 32 | pair[3]};
    return n;
}

// The value of a number's digits: the pairs' values in every other byte,
// and then two of them at a time multiplied by their weights, which leaves
// the sum in the top 32 bits of the products.  Nothing carries into those
// bits: no product below them reaches 2^32, and the sum is below 10^8.
[[gnu::always_inline]] inline std::uint64_t eight_value(const Number& n, const char* p)
{
    const std::uint64_t digits = word(p + n.end - 8) & n.mask;
    const std::uint64_t pairs = digits * 10 + (digits >> 8);
    constexpr std::uint64_t two = 0x000000FF000000FF;
    const std::uint64_t sum = (pairs & two) * n.weights[0] + ((pairs >> 16) & two) * n.weights[1];
    return sum >> 32;
}

[[gnu::always_inline]] inline std::uint64_t value(const Number& n, const char* p)
{
    return eight_value(n, p) + (std::uint64_t{static_cast<unsigned char>(p[n.end])} & n.ninth);
}

// A layout's long values: each one's lane takes its last eight bytes.
void learn_long_values(Layout& layout, const layout::LongNumbers& longs)
{
    layout.long_channels = longs.channels;
    for (std::size_t c = 0; c < channel_count; ++c) {
        if ((longs.channels >> c & 1) == 0)
            continue;
        LongPlace& place = layout.long_place[c];
        place.first = longs.first[c];
        place.whole = longs.whole[c];
        place.fraction = longs.fraction[c];
        const unsigned bytes = place.whole + place.fraction + (place.fraction > 0 ? 1u : 0u);
        // The point among the lane's bytes, or none.
        const bool point_in_lane = place.fraction > 0 && place.fraction < 8;
        layout::NumberShape lane;
        lane.first = std::size_t{place.first} + bytes - 8;
        lane.whole = point_in_lane ? 7u - place.fraction : 8u;
        lane.fraction = point_in_lane ? place.fraction : 0;
        layout.number[3 + c] = learn_number(lane);
        if (place.fraction < 8) {
            // Every long value has eight bytes or more: an integer of eight
            // digits has none before its lane.
            const unsigned before = bytes - 8;
            const unsigned lane_digits = point_in_lane ? 7 : 8;
            place.high_mask = before == 0 ? 0 : ~std::uint64_t{0} >> (64 - 8 * before);
            place.high_scale = detail::integer_powers_of_ten[lane_digits + before - 8];
        }
        layout.by[c] = longs.divisor[c];
    }
}

void learn(Layout& layout, const layout::RecordShape& shape, const char* p)
{
    layout = {};
    const std::size_t length = shape.length;
    for (std::size_t i = 0; i < layout::numbers; ++i) {
        const layout::NumberShape& place = shape.number[i];
        layout.number[i] = learn_number(place);
        if (i < 3) {
            layout.negative[i] = place.negative;
            continue;
        }
        const std::size_t c = i - 3;
        const auto power = static_cast<double>(detail::small_powers_of_ten[place.fraction]);
        layout.by[c] = place.negative ? -power : power;
        Exponent& exponent = layout.exponent[c];
        const auto base = static_cast<std::size_t>(layout::max_exact_power) - place.fraction;
        const std::size_t top = layout::scales.size() - 1;
        const auto& runs = scale_runs.run[place.negative ? 1 : 0];
        if (place.exponent_digits == 0 || !place.exponent_negative) {
            exponent.scale = &runs[0][base];
            exponent.limit = static_cast<std::uint32_t>(top - base);
        } else {
            exponent.scale = &runs[1][top - base];
            exponent.limit = static_cast<std::uint32_t>(base);
        }
        if (place.exponent_digits > 0) {
            const unsigned counted = place.exponent_digits < 2 ? place.exponent_digits : 2;
            exponent.at = static_cast<std::uint8_t>(place.exponent + place.exponent_digits - 4);
            exponent.mask = static_cast<std::uint32_t>(layout::top_bytes(counted) >> 32);
        }
    }
    if (shape.long_numbers.channels != 0)
        learn_long_values(layout, shape.long_numbers);
    layout.exponents = shape.exponents;
    layout.short_time = layout::short_time(shape);
    layout.time_at = static_cast<std::uint8_t>(shape.number[0].first);

    // Every record is longer than a word.
    layout.words = (length + 7) / 8;
    const auto from = [&](std::size_t k) { return k + 1 < layout.words ? 8 * k : length - 8; };
    for (std::size_t k = 0; k < layout.words; ++k) {
        const std::uint64_t w = word(p + from(k));
        // 0xFF in the bytes '0' to '9': no addition carries out of a byte.
        const std::uint64_t low = w & 0x7F7F7F7F7F7F7F7F;
        const std::uint64_t digits = (((low + 0x5050505050505050) & ~(low + 0x4646464646464646) & ~w & high_bits) >> 7)
                                     * 0xFF;
        layout.expected[k] = (w & ~digits) | (0x3030303030303030 & digits);
        layout.add[k] = 0x7F7F7F7F7F7F7F7F ^ (0x0909090909090909 & digits);
    }
    // The first digit of a three-digit exponent must be a '0', in every
    // word that holds it.
    for (const layout::NumberShape& place : shape.number) {
        if (place.exponent_digits != 3)
            continue;
        for (std::size_t k = 0; k < layout.words; ++k) {
            const std::size_t b = place.exponent - from(k);
            if (place.exponent >= from(k) && b < 8) {
                const unsigned shift = 8 * static_cast<unsigned>(b);
                layout.expected[k] = (layout.expected[k] & ~(std::uint64_t{0xFF} << shift))
                                     | (std::uint64_t{'0'} << shift);
                layout.add[k] |= std::uint64_t{0x7F} << shift;
            }
        }
    }
    layout.length = length;
}

// The number that the `count` digits at `p` spell (up to sixteen), eight
// at a time.
[[gnu::always_inline]] inline std::uint64_t digits_at(const char* p, unsigned count)
{
    std::uint64_t value = 0;
    if (count > 8) {
        count -= 8;
        value = detail::combined_digits(detail::less_zeros(detail::load8(p))) * detail::integer_powers_of_ten[count];
        p += 8;
    }
    return count == 0 ? value : value + detail::leading_number(detail::less_zeros(detail::load8(p)), count);
}

// The long values of a record that its layout has read, at the places
// it has: its lane's value and the digits before it, or its digits before
// and after its point.  Each is the nearest float, as layout::long_value
// reads it: false where one needs the careful conversion.
[[gnu::always_inline]] inline bool read_long_values(const Layout& layout, const layout::LongNumbers&, const char* p,
                                                    SampleRecord& record)
{
    static_assert(std::size(detail::integer_powers_of_ten) > layout::max_long_digits);
    for (unsigned left = layout.long_channels; left != 0; left &= left - 1) {
        const auto c = static_cast<std::size_t>(std::countr_zero(left));
        const LongPlace& place = layout.long_place[c];
        const char* const first = p + place.first;
        if (place.high_scale != 0) {
            // combined_digits takes the kept digits as the first of eight.
            const std::uint64_t mantissa = detail::combined_digits(detail::less_zeros(word(first)) & place.high_mask)
                                               * place.high_scale
                                           + eight_value(layout.number[3 + c], p);
            // Rounded twice with no check: its fraction has seven digits
            // at most.
            static_assert(detail::max_fraction_rounded_twice >= 7);
            record.channel[c] =
                static_cast<float>(static_cast<double>(static_cast<std::int64_t>(mantissa)) / layout.by[c]);
            continue;
        }
        // A fraction of eight digits or more, checked with narrow_exactly
        // whatever its length: only the longest need it, but telling them
        // apart here costs the loop more than the check.
        const std::uint64_t mantissa = digits_at(first, place.whole) * detail::integer_powers_of_ten[place.fraction]
                                       + digits_at(first + place.whole + 1, place.fraction);
        if (!detail::narrow_exactly(static_cast<double>(static_cast<std::int64_t>(mantissa)) / layout.by[c],
                                    record.channel[c]))
            return false;
    }
    return true;
}

// Inlined into read_many(), the loop the program spends most of its time in.
[[gnu::always_inline]] inline const char* match(const Layout& layout, const char* p, const char* end,
                                                SampleRecord& record)
{
    // The byte after the record is the NUL at `end` at the latest, which is
    // not white space.  The digits' loads reach at most 8 bytes before the
    // record and one byte past it.
    static_assert(parse_padding >= 1 && LayoutAccelerator::reach_before >= 8,
                  "the loads below reach into the padding around the data");
    if (layout.length == 0 || static_cast<std::size_t>(end - p) < layout.length || !is_space(p[layout.length]))
        return nullptr;
    // A carry out of a byte comes only from one whose x has the top bit
    // set, which is wrong already.
    const std::size_t last = layout.words - 1;
    std::uint64_t wrong = 0;
    for (std::size_t k = 0; k < last; ++k) {
        const std::uint64_t x = word(p + 8 * k) ^ layout.expected[k];
        wrong |= (x + layout.add[k]) | x;
    }
    const std::uint64_t x = word(p + layout.length - 8) ^ layout.expected[last];
    wrong |= (x + layout.add[last]) | x;
    if ((wrong & high_bits) != 0)
        return nullptr;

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
            const auto v = static_cast<std::int32_t>(value(layout.number[i], p));
            *time[i] = layout.negative[i] ? -v : v;
        }
    }
    std::array<std::uint64_t, channel_count> mantissa{};
    for (std::size_t c = 0; c < channel_count; ++c)
        mantissa[c] = value(layout.number[3 + c], p);
    if (!layout.exponents) {
        // One division of an exact double by an exact power of ten, then
        // to float: rounding twice never changes a result here (a search of
        // every decimal of up to eight digits found the quotient at a
        // midpoint of two floats only where the decimal is that midpoint).
        // The divisor has the channel's sign, which gives -0 for a zero.
        for (std::size_t c = 0; c < channel_count; ++c)
            record.channel[c] = static_cast<float>(static_cast<double>(mantissa[c]) / layout.by[c]);
        return p + layout.length;
    }
    // With exponents, the mantissa times or divided by an exact power of
    // ten is still one correct rounding, and rounding it to float again
    // never changes a result: a search of every mantissa of up to eight
    // digits and every power from -22 to 22 found the double right between
    // two floats, where the decimal is not, only for the mantissas 28874659
    // and 57749318 times 10^15 (2.8874659e22 is one), whose decimals lie on
    // the side of the even float, to which the double rounds
    // (bench/rounding_search repeats the search).  An
    // exponent's two digits, in the top two bytes, are 10 times the first
    // plus the second in the top byte of the product; nothing carries into
    // it.
    for (std::size_t c = 0; c < channel_count; ++c) {
        const Exponent& place = layout.exponent[c];
        std::uint32_t digits = 0;
        std::memcpy(&digits, p + place.at, sizeof digits);
        const std::uint32_t exponent = ((digits & place.mask) * 0x0A01u) >> 24;
        if (exponent > place.limit)
            return nullptr;
        const layout::Scale& scale = place.scale[exponent];
        record.channel[c] = static_cast<float>(static_cast<double>(mantissa[c]) * scale.times / scale.by);
    }
    return p + layout.length;
}

// A hash of the record at `p` up to the first line feed after its leading
// white space (the record's end, in a file of one record a line), at most
// max_length bytes: of the top half of each byte, which is 3 for every
// digit (and ':' to '?') and tells most other bytes apart, so that where
// the digits stand and much of what stands between them count.  The
// leading white space counts by its length.
std::size_t key(const char* p, const char* end)
{
    constexpr std::uint64_t mix = 0x9E3779B97F4A7C15ull;
    constexpr std::uint64_t top_halves = 0xF0F0F0F0F0F0F0F0;
    static_assert(parse_padding >= 8 - 1, "the last word reaches into the padding");
    const char* q = p;
    while (is_space(*q))
        ++q;
    const std::size_t most = std::min<std::size_t>(LayoutAccelerator::max_length, static_cast<std::size_t>(end - q));
    const void* line_feed = std::memchr(q, '\n', most);
    const std::size_t length = line_feed != nullptr ? static_cast<std::size_t>(static_cast<const char*>(line_feed) - q)
                                                    : most;
    std::uint64_t hash = static_cast<std::uint64_t>(q - p) * mix;
    // Two words at a time, the second times an odd number of its own.
    std::size_t at = 0;
    for (; at + 16 <= length; at += 16)
        hash = (hash + (word(q + at) & top_halves) + (word(q + at + 8) & top_halves) * 0xC2B2AE3D27D4EB4Full) * mix;
    if (at + 8 <= length) {
        hash = (hash + (word(q + at) & top_halves)) * mix;
        at += 8;
    }
    // The last bytes, before the line feed; the word reaches at most 7
    // bytes past the data, into the padding.
    const auto rest = static_cast<unsigned>(length - at);
    const std::uint64_t kept = rest == 0 ? 0 : word(q + at) & top_halves & (~std::uint64_t{0} >> (64 - 8 * rest));
    return static_cast<std::size_t>(((hash + kept) * mix) >> 32);
}

struct State {
    layout::Table<Layout> table;
};

} // namespace

namespace layout {

const Variant portable_variant =
    variant_over<State, read_matching<State, match, key, read_long_values>, learn, key>(AcceleratorPath::portable);

} // namespace layout
} // namespace varnel
