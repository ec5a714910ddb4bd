#pragma once

// What the accelerators share: the shape of a record that they learn, and
// the table of learnt layouts with the loop that reads from it.  Each
// accelerator has its own Layout, built from a shape, its own matcher and
// its own key: a hash of where a record's digits stand, up to its line end.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "reading/accelerators/layout_accelerator.hpp"
#include "reading/accelerators/layout_variants.hpp"
#include "reading/number_parse.hpp"
#include "reading/record_grammar.hpp"

namespace varnel::layout {

constexpr std::size_t numbers = 3 + channel_count;

// Where one number of a record stands, counted from the record's start.
struct NumberShape {
    std::size_t first = 0;    // the first digit
    unsigned whole = 0;       // digits before the point (all of them without one)
    unsigned fraction = 0;    // digits after it
    bool negative = false;    // a '-' stands before the first digit
    std::size_t exponent = 0; // the exponent's first digit, 0 without an exponent
    unsigned exponent_digits = 0;
    bool exponent_negative = false;

    bool long_number = false; // a channel value that its layout leaves to LongNumbers

    // The mantissa's last digit, behind the point where there is a fraction.
    std::size_t last() const { return first + whole + fraction - 1 + (fraction > 0 ? 1 : 0); }
};

// The most digits of a channel value that a layout's lanes hold, and of
// one that it leaves to LongNumbers.
constexpr unsigned max_lane_digits = 8;
constexpr unsigned max_long_digits = 14;

// The channel values of a layout of more than max_lane_digits digits (up to
// max_long_digits, with no exponent), which its lanes do not hold: the
// layout reads one digit in each one's place (a path may read more of it
// there), and the table then has the value read at its place by the
// path's parse of one long value (see read_many).  The record's bytes have
// been checked against the layout by then, so each reads as the number it
// learnt.  Aligned to make its size a power of two, which the table's loop
// scales an index by in one shift.  No member has a default, so that a
// table leaves its own unset until it learns them (see Table);
// LongNumbers{} has no long value.
struct alignas(64) LongNumbers {
    std::uint8_t channels;                         // a bit for each
    std::array<std::uint8_t, channel_count> first; // its first digit (or point), from the record's start
    std::array<std::uint8_t, channel_count> whole;
    std::array<std::uint8_t, channel_count> fraction;
    std::array<std::uint8_t, channel_count> shape; // whole * 16 + fraction, which finds its digits' shuffle
    std::array<double, channel_count> divisor;     // ten to its fraction, with its sign
    // A bit for each whose fraction is longer than
    // detail::max_fraction_rounded_twice, which needs narrow_exactly.
    std::uint8_t careful;
};

// The value of a long value's mantissa, given its digits: the nearest
// float, or false where the careful conversion is needed.  What
// detail::scaled_value computes, without the check of the power, which is
// 0 to -max_long_digits (doubles hold those powers exactly), and with the
// check for a double right between two floats only where the fraction is
// longer than detail::max_fraction_rounded_twice.
inline bool long_value(std::uint64_t mantissa, const LongNumbers& longs, std::size_t c, float& value)
{
    const double quotient = static_cast<double>(static_cast<std::int64_t>(mantissa)) / longs.divisor[c];
    if ((longs.careful >> c & 1) != 0)
        return detail::narrow_exactly(quotient, value);
    value = static_cast<float>(quotient);
    return true;
}

struct RecordShape {
    std::size_t length = 0; // leading white space included
    std::array<NumberShape, numbers> number{};
    bool exponents = false;
    LongNumbers long_numbers{};
};

// The longest exponent learnt, in digits.
constexpr unsigned max_exponent_digits = 3;

// Notes where each number of a record stands, with the record grammar.  It
// is given a record that the general parse has just read, so it only notes
// places and digits; a number of a form that is not learnt (a time part of
// more than seven digits, a channel value of more than max_long_digits or
// of more than max_lane_digits with an exponent, an exponent of more than
// three digits) ends the parse.
class ShapeCursor : public BufferedScan {
public:
    ShapeCursor(const char* p, RecordShape& shape) : BufferedScan(p), start_(p), shape_(shape) {}

    bool integer(Field, std::int32_t&) { return number(false); }
    bool real(Field, float&) { return number(true); }

private:
    std::size_t at() const { return static_cast<std::size_t>(p_ - start_); }

    unsigned digits()
    {
        const char* const from = p_;
        while (is_digit(*p_))
            ++p_;
        return static_cast<unsigned>(p_ - from);
    }

    bool number(bool channel)
    {
        NumberShape& n = shape_.number[count_++];
        n.negative = *p_ == '-';
        if (*p_ == '-' || *p_ == '+')
            ++p_;
        n.first = at();
        n.whole = digits();
        if (channel && *p_ == '.') {
            ++p_;
            n.fraction = digits();
        }
        const unsigned all = n.whole + n.fraction;
        if (all == 0 || (!channel && all > 7))
            return false;
        // So is an integer of more than seven digits, which no lane takes.
        n.long_number = channel && (n.whole > 7 || all > max_lane_digits);
        if (n.long_number && (all > max_long_digits || *p_ == 'e' || *p_ == 'E'))
            return false;
        if (channel && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            n.exponent_negative = *p_ == '-';
            if (*p_ == '-' || *p_ == '+')
                ++p_;
            n.exponent = at();
            n.exponent_digits = digits();
            shape_.exponents = true;
            return n.exponent_digits > 0 && n.exponent_digits <= max_exponent_digits;
        }
        return !channel || (*p_ != 'e' && *p_ != 'E');
    }

    const char* start_;
    RecordShape& shape_;
    std::size_t count_ = 0;
};

// The shape of the record at `p`, which the general parse has just read:
// false where it is not learnt (a form above, longer than max_length, or
// not followed by white space before `end`).
inline bool learn_shape(const char* p, const char* end, RecordShape& shape)
{
    shape = {};
    ShapeCursor cursor(p, shape);
    SampleRecord ignored;
    if (!parse_record(cursor, ignored))
        return false;
    const char* const q = cursor.end();
    if (q >= end || static_cast<std::size_t>(q - p) > LayoutAccelerator::max_length || !is_space(*q))
        return false;
    shape.length = static_cast<std::size_t>(q - p);
    // A long value's place in the lanes takes its last digit alone.
    for (std::size_t c = 0; c < channel_count; ++c) {
        NumberShape& n = shape.number[3 + c];
        if (!n.long_number)
            continue;
        LongNumbers& longs = shape.long_numbers;
        longs.channels = static_cast<std::uint8_t>(longs.channels | 1u << c);
        longs.first[c] = static_cast<std::uint8_t>(n.first);
        longs.whole[c] = static_cast<std::uint8_t>(n.whole);
        longs.fraction[c] = static_cast<std::uint8_t>(n.fraction);
        static_assert(max_long_digits < 16);
        longs.shape[c] = static_cast<std::uint8_t>(n.whole * 16 + n.fraction);
        static_assert(std::size(detail::exact_powers_of_ten) > max_long_digits);
        const double power = detail::exact_powers_of_ten[n.fraction];
        longs.divisor[c] = n.negative ? -power : power;
        if (n.fraction > detail::max_fraction_rounded_twice)
            longs.careful = static_cast<std::uint8_t>(longs.careful | 1u << c);
        NumberShape digit;
        digit.first = n.last();
        digit.whole = 1;
        n = digit;
    }
    return true;
}

// Whether a learnt record's time has the commonest form, hh:mm:ss with any
// separators and no signs, so that one word at its first digit gives all
// three parts.
inline bool short_time(const RecordShape& shape)
{
    const auto two_digits = [&](std::size_t i) {
        const NumberShape& n = shape.number[i];
        return n.whole == 2 && n.fraction == 0 && !n.negative;
    };
    const std::size_t hour_at = shape.number[0].first;
    return two_digits(0) && two_digits(1) && two_digits(2) && shape.number[1].first == hour_at + 3
           && shape.number[2].first == hour_at + 6;
}

// The digit values of the top `count` bytes of a 64-bit lane.
constexpr std::uint64_t top_bytes(unsigned count)
{
    return count == 0 ? std::uint64_t{0} : (~std::uint64_t{0} << (64 - 8 * count)) & 0x0F0F0F0F0F0F0F0F;
}

// Where a channel's exponent stands: the four bytes that end at its last
// digit, `at` counted from the record's start, hold its digits in their
// top `digits` bytes (none for a channel without one).
struct ExponentPlace {
    std::size_t at = 0;
    std::uint32_t mask = 0; // 0x0F in the bytes of the digits
};

inline ExponentPlace exponent_place(const NumberShape& number)
{
    if (number.exponent_digits == 0)
        return {};
    const auto digits = number.exponent_digits;
    return {number.exponent + digits - 4, static_cast<std::uint32_t>(top_bytes(digits) >> 32)};
}

// Powers of ten that doubles hold exactly, so that a mantissa times or
// divided by one is a correctly rounded double.
constexpr int max_exact_power = 22;

// A learnt channel value's scale: the mantissa's digits read as a whole
// number are multiplied by `times` and divided by `by`, one of which is 1.
using Scale = detail::PowerScale<double>;

// The scales of the powers -22 to 22, found by the power plus
// max_exact_power.
inline constexpr auto scales = detail::scales_of_powers<double, max_exact_power>();

// The float scales of the number parse: a mantissa of at most seven
// digits, an exact float too, times or divided by one is a correctly
// rounded float, the float nearest the decimal, as the general parse gives.
constexpr int max_exact_float_power = detail::max_exact_float_power;
constexpr unsigned max_float_digits = 7;

using FloatScale = detail::FloatScale;

// The float scales of the powers -10 to 10, found by the power plus
// max_exact_float_power.
inline constexpr const auto& float_scales = detail::float_scales;

// Learnt layouts, found by a record's key: sets of a few ways each, the
// oldest way of a set replaced.  Bounded: sets * ways layouts at most.
constexpr std::size_t sets = 32;
constexpr std::size_t ways = 16;

template <typename Layout> struct Table {
    // Left unset when a table is made, so that it touches the pages of no
    // layout but the current one until it learns them (see forget).
    static_assert(
        std::is_trivially_default_constructible_v<Layout> && std::is_trivially_default_constructible_v<LongNumbers>);
    using LayoutType = Layout;

    Table() { forget(); }

    // Back to no layout learnt, in place: a table is made once and may
    // serve one day after another.  Only what a lookup reads before any
    // layout is learnt is set: each way's key, to one that no record looked
    // up in its set has (a record's set is its key modulo sets), and the
    // current layout, which has no length and so matches no record.  So a
    // new table touches none of its other layouts, and a day that learns
    // few pays for few of their pages.
    void forget()
    {
        for (std::size_t s = 0; s < sets; ++s)
            keys[s].fill((s + 1) % sets);
        oldest.fill(0);
        layouts[0][0] = {};
        longs[0][0] = {};
        current = &layouts[0][0];
        start_stretch(first_stretch);
        rest = 0;
        left = 0;
    }

    // A stretch of `length` records from here, nothing counted of it yet.
    void start_stretch(std::uint64_t length)
    {
        asked = 0;
        hits = 0;
        lookups = 0;
        stretch = length;
    }

    // A rest twice as long as the last, within its bounds.
    void lengthen_rest() { rest = std::clamp(2 * rest, shortest_rest, longest_rest); }

    std::array<std::array<Layout, ways>, sets> layouts;
    // Each layout's key, so that only a layout of the record's key is
    // matched against it.
    std::array<std::array<std::size_t, ways>, sets> keys;
    std::array<std::uint8_t, sets> oldest;
    std::array<std::array<LongNumbers, ways>, sets> longs; // each layout's, in its place
    const Layout* current;                                 // the layout of the record read last

    // The long values of a layout of the table.
    const LongNumbers& longs_of(const Layout& layout) const
    {
        const auto place = static_cast<std::size_t>(&layout - &layouts[0][0]);
        return longs[place / ways][place % ways];
    }

    // Where layouts do not come back (values whose digits vary in number,
    // so that nearly every record has a layout of its own), looking them up
    // and learning them costs more than the general parse alone: where
    // fewer than half the records were the table's over a stretch
    // (the first first_stretch records asked about, which gives a day of
    // many layouts the time to learn them, unless nearly none of the first
    // first_look were; then probe records), it rests
    // for longer and longer (twice as long each time, shortest_rest to
    // longest_rest), and the general parse reads the records of a rest in
    // runs without asking it.  So a day of no layouts pays for a probe of
    // a few records in some thousands, each learnt.  Where the path's general
    // parse reads records whole, it also rests where more than half the
    // records were read by a layout found by their key, not the one
    // before, and the general parse reads the record that ends the stretch
    // whole: that search costs more than such a parse (a day of many
    // layouts in no order, as values with trailing zeros dropped).
    bool rests = true; // false only for tests, which compare the table's reads with the general parse
    // Whether the general parse reads the record at `p` whole; nullptr
    // where it reads none so.
    bool (*reads_whole)(const char* p, const char* end) = nullptr;
    std::uint64_t asked;   // records read_many() was asked about in this stretch
    std::uint64_t hits;    // of them, records it read
    std::uint64_t lookups; // of those, records read by a layout found by their key
    std::uint64_t stretch;
    std::uint32_t rest; // the length of the last rest, 0 after a good stretch
    std::uint32_t left; // records of the current rest still to come
    static constexpr std::uint64_t first_stretch = 256;
    static constexpr std::uint64_t first_look = 16;
    static constexpr std::uint64_t probe = 8;
    static constexpr std::uint32_t shortest_rest = 512;
    static constexpr std::uint32_t longest_rest = 131072;

    std::size_t general_run() const { return left > 0 ? left : 1; }
};

// Reads the long values of a record at `p` that its layout has read, each
// with `read_long(p, longs, c, value)`, which reads channel c's as
// parse_float does; false where one is not read.
template <typename ReadLong>
[[gnu::always_inline]] inline bool read_long_numbers(const LongNumbers& longs, const char* p, SampleRecord& record,
                                                     ReadLong read_long)
{
    for (unsigned left = longs.channels; left != 0; left &= left - 1) {
        const auto c = static_cast<std::size_t>(std::countr_zero(left));
        if (!read_long(p, longs, c, record.channel[c]))
            return false;
    }
    return true;
}

// Ends a stretch of more lookups than records read by the layout before
// them: a rest begins with the record at `p` where the general parse reads
// it whole.  Out of line, as it is seldom called.
template <typename Layout> [[gnu::noinline]] void rest_for_lookups(Table<Layout>& table, const char* p, const char* end)
{
    const bool whole = table.rests && table.reads_whole(p, end);
    if (whole) {
        table.lengthen_rest();
        table.left = table.rest;
    }
    // Where it does not, the next stretch is a long one, so that it is
    // seldom asked.
    table.start_stretch(whole ? Table<Layout>::probe : Table<Layout>::first_stretch);
}

// The loop every accelerator reads with: the current layout first, then
// those of the record's key.  `read_longs(layout, longs, p, record)` reads
// the long values of a record that `layout` has read, as
// read_long_numbers does.
template <typename Layout, typename Match, typename Key, typename ReadLongs>
std::size_t read_many(Table<Layout>& table, const char*& p, const char* end, SampleRecord* records, std::size_t count,
                      Match match, Key key, ReadLongs read_longs)
{
    if (table.left > 0)
        return 0;
    std::size_t got = 0;
    // The position and the current layout in locals, which the compiler
    // keeps in registers where the stores of the records might touch
    // them; written back at the end.
    const char* at = p;
    const Layout* current = table.current;
    // The current layout's long values, and whether it has any, known
    // while it stays.
    const LongNumbers* longs = &table.longs_of(*current);
    bool any_long = longs->channels != 0;
    std::size_t looked_up = 0;
    while (got < count) {
        const char* next = match(*current, at, end, records[got]);
        if (next == nullptr) {
            const std::size_t k = key(at, end);
            const std::size_t s = k % sets;
            for (std::size_t w = 0; w < ways; ++w) {
                const Layout& layout = table.layouts[s][w];
                if (table.keys[s][w] == k && &layout != current
                    && (next = match(layout, at, end, records[got])) != nullptr) {
                    current = &layout;
                    longs = &table.longs[s][w];
                    any_long = longs->channels != 0;
                    ++looked_up;
                    break;
                }
            }
            if (next == nullptr)
                break;
        }
        if (any_long && !read_longs(*current, *longs, at, records[got])) [[unlikely]]
            break;
        at = next;
        ++got;
    }
    p = at;
    table.current = current;
    table.asked += got;
    table.hits += got;
    table.lookups += looked_up;
    // A stretch may end with no record declined.
    if (table.reads_whole != nullptr && table.asked >= table.stretch && 2 * table.lookups > table.asked)
        rest_for_lookups(table, p, end);
    return got;
}

// Learns the layout of the first of `count` records that the general
// parse has read, unless the table rests.
template <typename Layout, typename Learn, typename Key>
void declined(Table<Layout>& table, const char* p, const char* end, std::size_t count, Learn learn, Key key)
{
    if (table.left > 0) {
        table.left -= static_cast<std::uint32_t>(std::min<std::size_t>(table.left, count));
        return;
    }
    // A stretch whose first records have nearly all been new layouts ends
    // early: a day whose layouts never come back learns only those.
    ++table.asked;
    const bool hopeless = table.asked == Table<Layout>::first_look && 8 * table.hits < table.asked;
    if (table.rests && (table.asked >= table.stretch || hopeless)) {
        // This record is a rest's first.
        if (2 * table.hits < table.asked
            || (table.reads_whole != nullptr && 2 * table.lookups > table.asked && table.reads_whole(p, end))) {
            table.lengthen_rest();
            table.left = table.rest - static_cast<std::uint32_t>(std::min<std::size_t>(table.rest, count));
        } else {
            table.rest = 0;
        }
        table.start_stretch(Table<Layout>::probe);
        if (table.rest > 0)
            return;
    }
    RecordShape shape;
    if (!learn_shape(p, end, shape))
        return;
    const std::size_t k = key(p, end);
    const std::size_t s = k % sets;
    table.keys[s][table.oldest[s]] = k;
    Layout& layout = table.layouts[s][table.oldest[s]];
    table.longs[s][table.oldest[s]] = shape.long_numbers;
    table.oldest[s] = static_cast<std::uint8_t>((table.oldest[s] + 1) % ways);
    learn(layout, shape, p);
    table.current = &layout;
}

// read_many over a path's State for a matcher and a reader of a record's
// long values (`read_longs(layout, longs, p, record)`, see read_many),
// each one function, inlined into the table's loop.
template <typename State, auto match, auto key, auto read_longs>
std::size_t read_matching(void* state, const char*& p, const char* end, SampleRecord* records, std::size_t count)
{
    using Layout = typename decltype(State::table)::LayoutType;
    const auto matcher = [](const Layout& layout, const char* at, const char* data_end, SampleRecord& record)
        __attribute__((always_inline))
    {
        return match(layout, at, data_end, record);
    };
    const auto longs_reader = [](const Layout& layout, const LongNumbers& longs, const char* at, SampleRecord& record)
        __attribute__((always_inline))
    {
        return read_longs(layout, longs, at, record);
    };
    return read_many(static_cast<State*>(state)->table, p, end, records, count, matcher, key, longs_reader);
}

// read_matching's reader of long values for a path that parses each one
// alone, with `read_number` (see read_long_numbers).
template <typename Layout, auto read_number>
[[gnu::always_inline]] inline bool each_long_value(const Layout&, const LongNumbers& longs, const char* at,
                                                   SampleRecord& record)
{
    return read_long_numbers(longs, at, record, read_number);
}

// A path's Variant over its State, which holds its Table as `table`:
// `read` is its read_many (read_matching or one of its own), `learn` and
// `key` what declined() takes, `general` its read_general.
template <typename State, auto read, auto learn, auto key>
constexpr Variant variant_over(AcceleratorPath path, decltype(Variant::read_general) general = nullptr)
{
    return {
        path,
        // Default-initialised: the table sets what it needs (see Layout).
        [](bool rests) {
            auto* state = new State;
            state->table.rests = rests;
            return static_cast<void*>(state);
        },
        [](void* state) { delete static_cast<State*>(state); },
        read,
        [](const void* state) { return static_cast<const State*>(state)->table.general_run(); },
        [](void* state, const char* p, const char* end, std::size_t count) {
            declined(static_cast<State*>(state)->table, p, end, count, learn, key);
        },
        [](void* state) { static_cast<State*>(state)->table.forget(); },
        general,
    };
}

} // namespace varnel::layout
