#pragma once

// What the paths that read a record whole share: where its runs of bytes
// that are no white space stand, how each run's digits are taken out, and
// which runs make a record that the general parse must read.  A record of
// short decimals set apart by white space is read whole, whatever the
// lengths of its numbers: for the days whose records seldom repeat a
// layout (decimals that vary from value to value, trailing zeros
// dropped).  The masks of 64 bytes find the numbers; one shuffle each
// takes out their digits, and the eight are converted together.  In
// functions compiled for SSE4.1 (and inlined into those for AVX2): only
// the x86-64 paths' files include this, through record_avx2.hpp and
// record_sse41.hpp.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include <immintrin.h>

#include "reading/buffered_records.hpp"
#include "record/byte_classes.hpp"
#include "record/sample_record.hpp"

namespace varnel::layout {

// Ten to the counts of digits after a short decimal's point.
alignas(32) inline constexpr std::array<float, 8> short_powers = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f};

// How many bytes after a record's time the masks look at: its channel
// values must end, and the byte after them be white space, within the
// first 63 of them.
constexpr std::size_t short_record_reach = 64;

// What a run of bytes that are no white space takes, found by its key
// (see Runs::next): the bits, from the run's first byte, of its points and
// of the white space after it, up to that white space, and bit 10 for a
// run of ten bytes or more.  The shuffle moves the run's digits from the
// 16 bytes at its start to the last bytes of a register, in order, the
// point left out; the count is that of its digits after the point.  A
// minus sign is taken as a digit: the subtraction of '0' that saturates
// makes it a leading zero.  The divisor is ten to the count.  At most
// eight such digits, seven after the point and one point, or the count is
// `no_short_decimal` and the divisor -1.
struct RunShapes {
    static constexpr std::uint8_t no_short_decimal = 0x80;
    static constexpr std::uint64_t long_run = 1u << 10;
    static constexpr std::size_t keys = 2 * long_run;
    std::array<std::array<std::uint8_t, 16>, keys> shuffle;
    std::array<std::uint8_t, keys> fraction;
    std::array<float, keys> divisor;
};

alignas(16) inline constexpr auto run_shapes = [] {
    RunShapes table{};
    for (unsigned key = 0; key < RunShapes::keys; ++key) {
        table.shuffle[key].fill(0x80);
        table.fraction[key] = RunShapes::no_short_decimal;
        table.divisor[key] = -1;
        if (key == 0)
            continue;
        // The top bit is the end (bit 10 that of a run of ten bytes or
        // more, which has too many digits); the bits below it, the points.
        const auto length = static_cast<unsigned>(std::bit_width(key)) - 1;
        const unsigned points = key ^ 1u << length;
        if (std::popcount(points) > 1)
            continue;
        const bool has_point = points != 0;
        const auto point = static_cast<unsigned>(std::countr_zero(points));
        const unsigned digits = length - (has_point ? 1 : 0);
        const unsigned fraction = has_point ? length - point - 1 : 0;
        if (digits < 1 || digits > 8 || fraction > 7)
            continue;
        unsigned to = 15;
        for (unsigned from = length; from-- > 0;)
            if (!has_point || from != point)
                table.shuffle[key][to--] = static_cast<std::uint8_t>(from);
        table.fraction[key] = static_cast<std::uint8_t>(fraction);
        table.divisor[key] = short_powers[fraction];
    }
    return table;
}();

// A shuffle's white space, by its low four bits, twice: blank for 0, tab
// to carriage return for 9 to 13, and 0 for the others, which no byte of
// those low bits is.  A byte is white space where its entry is itself (a
// shuffle gives 0 for a byte of 0x80 or more).
alignas(32) inline constexpr auto space_entries = [] {
    std::array<std::uint8_t, 32> entries{};
    for (const char c : white_space_bytes) {
        const auto byte = static_cast<unsigned char>(c);
        entries[byte & 15] = byte;
        entries[16 + (byte & 15)] = byte;
    }
    return entries;
}();

// The digits in the same way: '0' to '9' for 0 to 9, and 0 for the others.
alignas(32) inline constexpr auto digit_entries = [] {
    std::array<std::uint8_t, 32> entries{};
    for (unsigned d = 0; d < 10; ++d) {
        entries[d] = static_cast<std::uint8_t>('0' + d);
        entries[16 + d] = static_cast<std::uint8_t>('0' + d);
    }
    return entries;
}();

// Whether `entries` tell the bytes that `is` is true for, in both halves.
constexpr bool tell(const std::array<std::uint8_t, 32>& entries, bool (*is)(char))
{
    for (unsigned byte = 0; byte < 256; ++byte)
        for (const unsigned half : {0u, 16u})
            if (is(static_cast<char>(byte)) != (byte < 0x80 && entries[half + (byte & 15)] == byte))
                return false;
    return true;
}
static_assert(tell(space_entries, is_space) && tell(digit_entries, is_digit));

// The constants of the loops, 32 bits eight times.
template <std::uint32_t word>
alignas(32) inline constexpr std::array<std::uint32_t, 8> eight_words = {word, word, word, word,
                                                                         word, word, word, word};

// Which of 64 bytes are white space, digits, points and minus signs, bit
// i for byte i.
struct ByteMasks {
    std::uint64_t space;
    std::uint64_t digit;
    std::uint64_t point;
    std::uint64_t minus;
};

// The runs of bytes that are no white space, taken one by one.
struct Runs {
    std::uint64_t starts; // the first byte of each
    std::uint64_t ends;   // the white space after each
    std::uint64_t marks;  // the ends and the points

    // The runs of the 64 bytes that `masks` describe.
    static Runs of(const ByteMasks& masks)
    {
        const std::uint64_t others = ~masks.space;
        const std::uint64_t ends = masks.space & others << 1;
        return {others & masks.space << 1, ends, ends | masks.point};
    }

    // `tzcnt`: whether the processor counts the zeros of no bits in one
    // instruction; where it does not, the top bit, which no record that
    // fits has, stands in for the missing ones.
    template <bool tzcnt> static std::uint64_t first(std::uint64_t bits)
    {
        if constexpr (tzcnt)
            return static_cast<std::uint64_t>(std::countr_zero(bits));
        else
            return static_cast<std::uint64_t>(__builtin_ctzll(bits | std::uint64_t{1} << 63));
    }

    // The next run's key, and its start in `start`.  Past the last run,
    // the start is 63 or more: the loads below stay within the padding,
    // and end_of() tells.
    template <bool tzcnt> [[gnu::always_inline]] std::uint64_t next_key(std::uint64_t& start)
    {
        start = first<tzcnt>(starts);
        starts &= starts - 1;
        // The bits up to the first end, that of a run's eleventh byte at
        // the latest: so every key is below 2^11, and one of ten bytes or
        // more has bit 10.
        const std::uint64_t after = ends >> (start & 63) | RunShapes::long_run;
        return (marks >> (start & 63) | RunShapes::long_run) & (after ^ (after - 1));
    }

    // The digits of the run with `key` at `start`, out of the 16 bytes there.
    [[gnu::target("sse4.1"), gnu::always_inline]] static __m128i digits_of(const char* p, std::uint64_t start,
                                                                           std::uint64_t key)
    {
        return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + start)),
                                _mm_load_si128(reinterpret_cast<const __m128i*>(run_shapes.shuffle[key].data())));
    }

    // The next run's digits, out of the 16 bytes at `p` plus its start,
    // and the count of them after the point in byte `c` of `fractions`;
    // sets `start` to its start.
    template <int c, bool tzcnt>
    [[gnu::target("sse4.1"), gnu::always_inline]] __m128i next(const char* p, __m128i& fractions, std::uint64_t& start)
    {
        const std::uint64_t key = next_key<tzcnt>(start);
        fractions = _mm_insert_epi8(fractions, run_shapes.fraction[key], c);
        __m128i digits = digits_of(p, start, key);
        // Taken here, so that the compiler keeps no start nor key past the
        // checks that follow the runs.
        __asm__("" : "+x"(digits), "+x"(fractions));
        return digits;
    }

    // The same, with the run's divisor in lane `c` of `divisors` in place
    // of its count.
    template <int c, bool tzcnt>
    [[gnu::target("sse4.1"), gnu::always_inline]] __m128i next_divided(const char* p, __m128& divisors,
                                                                       std::uint64_t& start)
    {
        const std::uint64_t key = next_key<tzcnt>(start);
        divisors = _mm_insert_ps(divisors, _mm_load_ss(&run_shapes.divisor[key]), c << 4);
        __m128i digits = digits_of(p, start, key);
        __asm__("" : "+x"(digits), "+x"(divisors));
        return digits;
    }

    // The end of the run that starts at `start`: 63 or more where it does
    // not end within the masks, or `start` is past the last run.
    template <bool tzcnt> std::uint64_t end_of(std::uint64_t start) const
    {
        return start + first<tzcnt>(ends >> (start & 63));
    }
};

// Reads the short time at `p` (see detail::short_time_digits) into
// `record`, in one store of sixteen bytes that also writes the first
// channel value, which the caller writes after it; false, having set
// nothing, where the eight bytes have another form.  `zero_digit` is '0'
// in every byte, `digits` digit_entries.
[[gnu::target("sse4.1"), gnu::always_inline]] inline bool short_time(const char* p, __m128i zero_digit, __m128i digits,
                                                                     SampleRecord& record)
{
    static_assert(offsetof(SampleRecord, minute) == 4 && offsetof(SampleRecord, second) == 8
                  && offsetof(SampleRecord, channel) == 12);
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    // Digits but for the two separators, of the eight bytes.
    constexpr unsigned short_form = 0b11011011;
    if ((static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_shuffle_epi8(digits, bytes), bytes))) & 0xFF)
        != short_form)
        return false;
    // The separators' bytes are left out; each pair of digits in the low
    // half of its 32 bits, its value there after the multiplication.
    const __m128i pairs = _mm_shuffle_epi8(_mm_subs_epu8(bytes, zero_digit),
                                           _mm_setr_epi8(0, 1, -1, -1, 3, 4, -1, -1, 6, 7, -1, -1, -1, -1, -1, -1));
    const __m128i values = _mm_maddubs_epi16(pairs, _mm_setr_epi8(10, 1, 0, 0, 10, 1, 0, 0, 10, 1, 0, 0, 0, 0, 0, 0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&record.hour), values);
    return true;
}

// The bytes of the channel values that make a record not fit, given its
// masks and its runs: a byte of another kind; a minus sign but first; a
// run that ends in a minus sign or in a point after no digit ("-", "-."),
// which has no digit.  And the first, where white space is missing after
// the time.  Taken before the runs, so that the masks need no registers
// while the runs are read.
[[gnu::always_inline]] inline std::uint64_t bad_bytes(const ByteMasks& masks, std::uint64_t starts, std::uint64_t ends)
{
    const std::uint64_t other_kinds = ~(masks.space | masks.digit | masks.point | masks.minus);
    const std::uint64_t no_digit = (masks.minus | (masks.point & ~(masks.digit << 1))) & ends >> 1;
    std::uint64_t bad = other_kinds | (masks.minus & ~starts) | no_digit | (~masks.space & 1);
    __asm__("" : "+r"(bad));
    return bad;
}

// Whether a record read whole fits, given its bad bytes, the end of its
// eighth run and `refused`, which is not 0 where a run is no short decimal
// (see RunShapes).
[[gnu::always_inline]] inline bool fits(std::uint64_t bad, std::uint64_t last, std::uint64_t refused)
{
    if (last >= short_record_reach - 1)
        return false;
    const std::uint64_t span = (std::uint64_t{1} << last) - 1;
    return ((bad & span) | refused) == 0;
}

// fits() for the runs' counts of digits after the point.
[[gnu::target("sse4.1"), gnu::always_inline]] inline bool fits(std::uint64_t bad, std::uint64_t last, __m128i fractions)
{
    return fits(bad, last, static_cast<std::uint64_t>(_mm_cvtsi128_si64(fractions)) & 0x8080808080808080);
}

// fits() for the runs' divisors (see Runs::next_divided): a run of no
// short decimal has a negative one.
[[gnu::target("sse4.1"), gnu::always_inline]] inline bool fits(std::uint64_t bad, std::uint64_t last, __m128 low,
                                                               __m128 high)
{
    return fits(bad, last, static_cast<unsigned>(_mm_movemask_ps(_mm_or_ps(low, high))));
}

// The loop of a path's records read whole: `read_one(start, record, next)`
// reads the record at `start` as short_record_avx2 does, or returns
// nullptr.  Reads up to `count`, while it takes them; moves `from` past
// them and returns how many.
template <typename ReadOne>
[[gnu::always_inline]] inline std::size_t read_whole_records(const char*& from, SampleRecord* records,
                                                             std::size_t count, ReadOne read_one)
{
    const char* p = from;
    // The next record's first byte, where the last one's masks saw it.
    const char* next = nullptr;
    std::size_t got = 0;
    for (; got < count; ++got) {
        const char* start = next;
        if (start == nullptr) {
            start = p;
            while (is_space(*start))
                ++start;
        }
        const char* const after = read_one(start, records[got], next);
        if (after == nullptr)
            break;
        p = after;
    }
    from = p;
    return got;
}

// After a record that is not read whole, the next `short_pause` are read
// number by number, so that days of other forms lose little to trying.
constexpr std::size_t short_pause = 16;

// The records that a path's table declines: read whole with
// `read_whole(from, end, records, count)` (the path's loop of whole
// records) where they fit, else number by number with the path's
// `middle` (see read_records_with).
template <typename ReadWhole, typename Middle>
std::size_t read_whole_or_by_number(const char*& from, const char* end, SampleRecord* records, std::size_t count,
                                    ReadWhole read_whole, Middle middle)
{
    std::size_t got = 0;
    while (got < count) {
        got += read_whole(from, end, records + got, count - got);
        if (got == count)
            break;
        const std::size_t slow = std::min(count - got, short_pause);
        const std::size_t read = read_records_with(from, end, records + got, slow, middle);
        got += read;
        if (read < slow)
            break;
    }
    return got;
}

} // namespace varnel::layout
