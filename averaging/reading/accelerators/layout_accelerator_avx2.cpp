// The SSE2 accelerator's variant for processors with AVX2.  Only the
// functions marked for AVX2 are compiled for it: the unit as a whole is
// not, so that the inline functions of the headers it includes, which other
// units share, keep code that every x86-64 processor runs.
#include "reading/accelerators/layout_accelerator.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include <immintrin.h>

#include "reading/accelerators/decimal_avx2.hpp"
#include "reading/accelerators/layout_table.hpp"
#include "reading/accelerators/layout_variants.hpp"
#include "reading/accelerators/record_avx2.hpp"
#include "reading/buffered_records.hpp"
#include "reading/number_parse.hpp"
#include "reading/record_grammar.hpp"

namespace varnel {
namespace avx2 {
namespace {

// A record is checked in 32-byte chunks, the last of which ends where the
// record ends, so that only a record of up to 32 bytes has bytes before it
// in its chunk, which are not counted.
constexpr std::size_t max_chunks = LayoutAccelerator::max_length / 32;

// Where a record's eleven numbers take their digits: three 32-byte
// registers of four numbers, two to each 16-byte lane and eight bytes to
// each, the first digit lowest and the last one in the top byte.  The
// hour and minute stand in register 0's low lane, the second in its high
// one; channels 0 and 1 in register 1's low lane, 4 and 5 in its high one;
// 2 and 3, 6 and 7 in register 2's, so that the values come out in the
// channels' order.  A lane's two numbers are shuffled out of the 16 bytes
// that start at the first one's first digit; in a split layout, where they
// do not fit in those or have exponents, each out of the 16 bytes that
// start at its own.
struct Place {
    std::size_t reg;
    std::size_t lane;
    std::size_t half;
};

constexpr Place place_of(std::size_t number)
{
    if (number < 3)
        return {0, number / 2, number % 2};
    const std::size_t c = number - 3;
    return {1 + c / 2 % 2, c / 4, c % 2};
}

constexpr std::size_t registers = 3;

// Left unset until learnt (see layout::Table), as the SSE2 one.
struct Layout {
    std::size_t length; // 0 while nothing is learnt
    std::size_t chunks;
    bool split;
    bool wide_time; // the time parts need register 0 (and a split)
    bool exponents;
    // As the SSE2 check: a record fits when no counted byte has the top
    // bit set in (byte ^ expected) + add, saturated.  Chunk 0 ends at the
    // record's end, chunk k > 0 starts 32 * (k - 1) bytes into it.
    alignas(32) std::array<std::array<unsigned char, 32>, max_chunks> expected;
    alignas(32) std::array<std::array<unsigned char, 32>, max_chunks> add;
    alignas(32) std::array<unsigned char, 32> counted; // 0x80 where a byte counts
    // The windows' starts, from the record's start: register r's first
    // (or only) windows at 4 * r, its second ones at 4 * r + 2, the low
    // lane's before the high one's.  The shuffles that take the digits out
    // of them, by 2 * r and 2 * r + 1.
    std::array<std::uint8_t, 4 * registers> window;
    alignas(32) std::array<std::array<std::uint8_t, 32>, 2 * registers> digits;
    // Unless they are wide, the time parts, of up to four digits each and
    // within 16 bytes, are shuffled instead out of the 16 bytes from the
    // hour's first digit, each into a 32-bit lane, ending at its top byte.
    alignas(16) std::array<std::uint8_t, 16> time_digits;
    // Each channel's exponent digits, out of its window, into its 32-bit
    // lane (channel c in lane c), ending at the lane's third byte; with
    // the exponent's sign in 16 bits, twice.
    alignas(32) std::array<std::array<std::uint8_t, 32>, 4> exponent_digits;
    alignas(32) std::array<std::int16_t, 2 * channel_count> exponent_sign;
    // max_exact_power less the channel's fraction digits.
    alignas(32) std::array<std::int32_t, channel_count> scale_base;
    alignas(16) std::array<std::int32_t, 4> time_sign;         // -1 for a negative hour, minute or second
    alignas(16) std::array<std::int16_t, 8> time_weights;      // 100 and 1 for each, negated for a negative one
    alignas(32) std::array<std::uint32_t, channel_count> sign; // the sign bit of a negative channel
    // 10 to minus the fraction digits, rounded, negated for a negative
    // channel (where the layout has no exponents, the sign goes with it).
    alignas(32) std::array<double, channel_count> inverse;
};

// The doubles nearest 10 to the powers -22 to 22, found by the power plus
// max_exact_power; those of the powers from 0 up are exact.
inline constexpr auto multipliers = [] {
    std::array<double, 2 * layout::max_exact_power + 1> table{};
    double power = 1;
    for (int k = 0; k <= layout::max_exact_power; ++k) {
        table[static_cast<std::size_t>(layout::max_exact_power + k)] = power;
        table[static_cast<std::size_t>(layout::max_exact_power - k)] = 1.0 / power;
        power *= 10;
    }
    return table;
}();

void learn(Layout& layout, const layout::RecordShape& shape, const char* p)
{
    layout = {};
    const auto& number = shape.number;
    // The numbers that share a lane: the first, and the second (none for
    // the lane beside the second).
    const auto first_of_lane = [&](const Place& place) {
        for (std::size_t i = 0; i < layout::numbers; ++i) {
            const Place other = place_of(i);
            if (other.reg == place.reg && other.lane == place.lane && other.half == 0)
                return i;
        }
        return std::size_t{0};
    };
    bool wide_time = number[2].last() >= number[0].first + 16;
    bool split = shape.exponents;
    for (std::size_t i = 0; i < layout::numbers; ++i) {
        const Place place = place_of(i);
        if (place.half == 1 && number[i].last() >= number[first_of_lane(place)].first + 16)
            split = true;
        if (i < 3 && number[i].whole > 4)
            wide_time = true;
    }
    split = split || wide_time;
    layout.split = split;
    layout.wide_time = wide_time;
    layout.time_digits.fill(0x80);
    for (std::size_t i = 0; i < 3 && !wide_time; ++i)
        for (std::size_t j = 0; j < number[i].whole; ++j)
            layout.time_digits[4 * i + 4 - number[i].whole + j] =
                static_cast<std::uint8_t>(number[i].first + j - number[0].first);
    for (auto& shuffle : layout.digits)
        shuffle.fill(0x80);
    for (auto& shuffle : layout.exponent_digits)
        shuffle.fill(0x80);
    for (std::size_t i = 0; i < layout::numbers; ++i) {
        const layout::NumberShape& n = number[i];
        const Place place = place_of(i);
        const std::size_t which = split ? place.half : 0;
        const std::size_t start = split ? n.first : number[first_of_lane(place)].first;
        layout.window[4 * place.reg + 2 * which + place.lane] = static_cast<std::uint8_t>(start);
        auto& shuffle = layout.digits[2 * place.reg + which];
        const std::size_t digits = n.whole + n.fraction;
        for (std::size_t j = 0; j < digits; ++j) {
            const std::size_t at = n.first + j + (j >= n.whole ? 1 : 0); // past the point
            shuffle[16 * place.lane + 8 * place.half + 8 - digits + j] = static_cast<std::uint8_t>(at - start);
        }
        if (i < 3) {
            layout.time_sign[i] = n.negative ? -1 : 0;
            layout.time_weights[2 * i] = n.negative ? -100 : 100;
            layout.time_weights[2 * i + 1] = n.negative ? -1 : 1;
            continue;
        }
        const std::size_t c = i - 3;
        layout.sign[c] = n.negative ? 0x80000000u : 0u;
        const double inverse = multipliers[layout::max_exact_power - n.fraction];
        layout.inverse[c] = n.negative ? -inverse : inverse;
        layout.scale_base[c] = layout::max_exact_power - static_cast<std::int32_t>(n.fraction);
        layout.exponent_sign[2 * c] = layout.exponent_sign[2 * c + 1] = n.exponent_negative ? -1 : 1;
        auto& exponent = layout.exponent_digits[2 * (place.reg - 1) + which];
        for (std::size_t j = 0; j < n.exponent_digits; ++j)
            exponent[16 * place.lane + 4 * (c % 4) + 3 - n.exponent_digits + j] =
                static_cast<std::uint8_t>(n.exponent + j - start);
    }
    layout.exponents = shape.exponents;

    const std::size_t length = shape.length;
    layout.chunks = (length + 31) / 32;
    for (std::size_t k = 0; k < layout.chunks; ++k) {
        const std::ptrdiff_t from = k == 0 ? static_cast<std::ptrdiff_t>(length) - 32
                                           : 32 * static_cast<std::ptrdiff_t>(k - 1);
        for (std::size_t j = 0; j < 32; ++j) {
            const std::ptrdiff_t at = from + static_cast<std::ptrdiff_t>(j);
            if (at < 0)
                continue;
            const char byte = p[at];
            const bool digit = is_digit(byte);
            layout.expected[k][j] = digit ? '0' : static_cast<unsigned char>(byte);
            layout.add[k][j] = digit ? 0x76 : 0x7F;
        }
    }
    for (std::size_t j = 0; j < 32; ++j)
        layout.counted[j] = static_cast<std::ptrdiff_t>(length) - 32 + static_cast<std::ptrdiff_t>(j) >= 0 ? 0x80 : 0;
    layout.length = length;
}

[[gnu::target("avx2")]] inline __m256i load(const void* at)
{
    return _mm256_load_si256(static_cast<const __m256i*>(at));
}

// The loop's constants, eight times a 32-bit word.
constexpr std::array<std::uint32_t, 8> eight_times(std::uint32_t word)
{
    return {word, word, word, word, word, word, word, word};
}

alignas(32) constexpr auto low_nibbles = eight_times(0x0F0F0F0F);
alignas(32) constexpr auto tens = eight_times(0x010A010A);             // bytes 10, 1
alignas(32) constexpr auto hundreds = eight_times(0x00010064);         // 16 bits 100, 1
alignas(32) constexpr auto myriads = eight_times(0x00012710);          // 16 bits 10000, 1
alignas(32) constexpr auto exponent_weights = eight_times(0x00010A64); // bytes 100, 10, 1, 0

// A constant loaded once, that the compiler may not build anew, as it
// would for every record, but keeps where it is (in a register, or
// memory).
[[gnu::target("avx2")]] inline __m256i kept(const void* at)
{
    __m256i value = load(at);
    __asm__("" : "+x"(value));
    return value;
}

// The loop's constants, made once a call of read_many().
struct Constants {
    __m256i low_nibbles;
    __m256i tens;
    __m256i hundreds;
    __m256i myriads;
    __m256i exponent_weights;
};

// Register `reg`'s windows: its first ones, or with `second` its second.
[[gnu::target("avx2")]] inline __m256i windows(const Layout& layout, const char* p, std::size_t reg, std::size_t second)
{
    const std::size_t at = 4 * reg + 2 * second;
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + layout.window[at]));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + layout.window[at + 1]));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// The multipliers of four scales.  With a mask of all lanes and a source
// of zeros, which the plain gather leaves undefined.
[[gnu::target("avx2")]] inline __m256d gather(__m128i scale)
{
    const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    return _mm256_mask_i32gather_pd(_mm256_setzero_pd(), multipliers.data(), scale, all, 8);
}

// Chunk `k` of the record checked: its wrong bytes have the top bit set.
[[gnu::target("avx2")]] inline __m256i check(const Layout& layout, const char* at, std::size_t k)
{
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    return _mm256_adds_epu8(_mm256_xor_si256(bytes, load(layout.expected[k].data())), load(layout.add[k].data()));
}

// Eight doubles, four and four, rounded to floats.
[[gnu::target("avx2")]] inline __m256 floats(__m256d low, __m256d high)
{
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(low)), _mm256_cvtpd_ps(high), 1);
}

// The values of the numbers in two registers of their digits, in 32 bits:
// the first's and the second's of each lane, pairs of digits, then fours,
// then eights.
[[gnu::target("avx2")]] inline __m256i fours(const Constants& constants, __m256i digits)
{
    return _mm256_madd_epi16(_mm256_maddubs_epi16(digits, constants.tens), constants.hundreds);
}

[[gnu::target("avx2")]] inline __m256i eights(const Constants& constants, __m256i first, __m256i second)
{
    return _mm256_madd_epi16(_mm256_packs_epi32(fours(constants, first), fours(constants, second)), constants.myriads);
}

// Inlined into read_many(), the loop the program spends most of its time
// in; `layout` is one that is learnt.
template <bool split, bool wide_time>
[[gnu::target("avx2")]] inline const char* match(const Layout& layout, const Constants& constants, const char* p,
                                                 const char* end, SampleRecord& record)
{
    // The last chunk ends at the record's end and the first starts at most
    // 11 bytes before it (a record has 21 bytes at least), and the windows
    // end at most 15 bytes past its last digit, in the padding.
    static_assert(parse_padding >= 16 - 1 && LayoutAccelerator::reach_before >= 32 - 21,
                  "the loads below reach into the padding around the data");
    if (static_cast<std::size_t>(end - p) < layout.length || !is_space(p[layout.length]))
        return nullptr;
    __m256i wrong = check(layout, p + layout.length - 32, 0);
    switch (layout.chunks) {
    case 4:
        wrong = _mm256_or_si256(wrong, check(layout, p + 64, 3));
        [[fallthrough]];
    case 3:
        wrong = _mm256_or_si256(wrong, check(layout, p + 32, 2));
        [[fallthrough]];
    case 2:
        wrong = _mm256_or_si256(wrong, check(layout, p, 1));
        [[fallthrough]];
    default:
        break;
    }
    if (!_mm256_testz_si256(wrong, load(layout.counted.data())))
        return nullptr;

    const __m256i low_digits = constants.low_nibbles;
    __m256i first[registers];
    __m256i digits[registers];
    constexpr std::size_t from = wide_time ? 0 : 1;
    for (std::size_t r = from; r < registers; ++r) {
        first[r] = windows(layout, p, r, 0);
        digits[r] = _mm256_shuffle_epi8(first[r], load(layout.digits[2 * r].data()));
    }
    // Without a split the first windows stand in for the second ones,
    // which are then never used.
    __m256i second[registers];
    for (std::size_t r = from; r < registers; ++r) {
        if constexpr (split) {
            second[r] = windows(layout, p, r, 1);
            digits[r] = _mm256_or_si256(digits[r],
                                        _mm256_shuffle_epi8(second[r], load(layout.digits[2 * r + 1].data())));
        } else {
            second[r] = first[r];
        }
    }
    for (std::size_t r = from; r < registers; ++r)
        digits[r] = _mm256_and_si256(digits[r], low_digits);

    // The time parts with their signs, stored with a fourth lane that the
    // first channel's value then overwrites.  Wide ones come out of
    // register 0 as [hour, minute, hour, minute | second, 0, second, 0].
    static_assert(offsetof(SampleRecord, minute) == 4 && offsetof(SampleRecord, second) == 8
                  && offsetof(SampleRecord, channel) == 12);
    __m128i times;
    if constexpr (wide_time) {
        const __m256i time = eights(constants, digits[0], digits[0]);
        const __m128i negative = _mm_load_si128(reinterpret_cast<const __m128i*>(layout.time_sign.data()));
        times = _mm_sub_epi32(
            _mm_xor_si128(_mm_unpacklo_epi64(_mm256_castsi256_si128(time), _mm256_extracti128_si256(time, 1)),
                          negative),
            negative);
    } else {
        // The signs go with the weights of the last step.
        const __m128i window = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + layout.window[0]));
        const __m128i bytes =
            _mm_shuffle_epi8(window, _mm_load_si128(reinterpret_cast<const __m128i*>(layout.time_digits.data())));
        times = _mm_madd_epi16(_mm_maddubs_epi16(_mm_and_si128(bytes, _mm256_castsi256_si128(low_digits)),
                                                 _mm256_castsi256_si128(constants.tens)),
                               _mm_load_si128(reinterpret_cast<const __m128i*>(layout.time_weights.data())));
    }

    // Each channel's value, an exact double, times the double nearest its
    // power of ten (exact from 1 up), rounded to float: a search of every
    // mantissa of up to eight digits with every power from 10^-22 to 10^22
    // found that float always the one that the quotient, correctly rounded
    // to double, rounds to, and that double right between two floats only
    // where the quotient is, so that it is the float the general parse
    // gives (see the SSE2 accelerator, which divides; bench/rounding_search
    // repeats the search).
    const __m256i values = eights(constants, digits[1], digits[2]);
    const __m256d low = _mm256_cvtepi32_pd(_mm256_castsi256_si128(values));
    const __m256d high = _mm256_cvtepi32_pd(_mm256_extracti128_si256(values, 1));
    __m256 channels;
    if (split && layout.exponents) {
        // Each channel's exponent, from its digits in weights of 100, 10
        // and 1, gives the number of its scale.
        __m256i bytes = _mm256_setzero_si256();
        for (std::size_t r = 1; r < registers; ++r) {
            bytes = _mm256_or_si256(bytes,
                                    _mm256_shuffle_epi8(first[r], load(layout.exponent_digits[2 * (r - 1)].data())));
            bytes = _mm256_or_si256(
                bytes, _mm256_shuffle_epi8(second[r], load(layout.exponent_digits[2 * (r - 1) + 1].data())));
        }
        const __m256i weighed = _mm256_maddubs_epi16(_mm256_and_si256(bytes, low_digits), constants.exponent_weights);
        const __m256i scale = _mm256_add_epi32(_mm256_madd_epi16(weighed, load(layout.exponent_sign.data())),
                                               load(layout.scale_base.data()));
        const __m256i beyond =
            _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), scale),
                            _mm256_cmpgt_epi32(scale, _mm256_set1_epi32(2 * layout::max_exact_power)));
        if (!_mm256_testz_si256(beyond, beyond))
            return nullptr;
        const __m256 magnitudes = floats(_mm256_mul_pd(low, gather(_mm256_castsi256_si128(scale))),
                                         _mm256_mul_pd(high, gather(_mm256_extracti128_si256(scale, 1))));
        channels = _mm256_xor_ps(magnitudes, _mm256_castsi256_ps(load(layout.sign.data())));
    } else {
        channels = floats(_mm256_mul_pd(low, _mm256_load_pd(layout.inverse.data())),
                          _mm256_mul_pd(high, _mm256_load_pd(layout.inverse.data() + 4)));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&record), times);
    _mm256_storeu_ps(record.channel.data(), channels);
    return p + layout.length;
}

// The bytes that key() compares with: '0' (taken from each byte), 9 (the
// most a digit's value is), a line feed and a minus.
alignas(32) constexpr auto key_bytes = [] {
    std::array<std::array<unsigned char, 32>, 4> rows{};
    rows[0].fill('0');
    rows[1].fill(9);
    rows[2].fill('\n');
    rows[3].fill('-');
    return rows;
}();

// A hash of where the digits and minus signs of the record at `p` stand,
// 32 bytes at a time, up to the first line feed after its first digit
// (the record's end, in a file of one record a line).  Records of two
// layouts seldom have the same, and a layout of the same key is matched
// before it is taken.  The bytes stand in the reader's buffer, whose
// padding of zeros behind the data, which are none of these, may end
// within 32 bytes: there the second half is taken as zeros.
[[gnu::target("avx2"), gnu::noinline]] std::size_t key(const char* p, const char* end)
{
    // Kept in registers, which the unrolled loop would otherwise make anew
    // for every chunk.
    const __m256i zero = kept(key_bytes[0].data());
    const __m256i nine = kept(key_bytes[1].data());
    const __m256i line_feed = kept(key_bytes[2].data());
    const __m256i minus = kept(key_bytes[3].data());
    const auto bits = [](__m256i set) __attribute__((target("avx2")))
    {
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(set));
    };
    std::uint64_t hash = 0;
    bool seen_digit = false;
    for (std::size_t chunk = 0; chunk < LayoutAccelerator::max_length / 32 && p + 32 * chunk < end; ++chunk) {
        const char* const q = p + 32 * chunk;
        __m256i bytes;
        if (q + 32 <= end + parse_padding) {
            bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
        } else {
            const __m128i high = q + 16 < end ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16))
                                              : _mm_setzero_si128();
            bytes = _mm256_set_m128i(high, _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)));
        }
        const __m256i values = _mm256_sub_epi8(bytes, zero);
        std::uint32_t digits = bits(_mm256_cmpeq_epi8(_mm256_min_epu8(values, nine), values));
        std::uint32_t lines = bits(_mm256_cmpeq_epi8(bytes, line_feed));
        std::uint32_t signs = bits(_mm256_cmpeq_epi8(bytes, minus));
        if (!seen_digit) {
            if (digits == 0)
                continue;
            // Line feeds before the first digit lead the record.
            lines &= ~((digits & (0u - digits)) - 1);
            seen_digit = true;
        }
        if (lines != 0) {
            // Only the bytes before the line feed, and where it stands.
            const std::uint32_t before = (lines & (0u - lines)) - 1;
            digits &= before;
            signs &= before;
        }
        hash = (hash + digits + (std::uint64_t{signs} << 32) + chunk) * 0x9E3779B97F4A7C15ull;
        if (lines != 0) {
            hash = (hash + static_cast<unsigned>(std::countr_zero(lines))) * 0x9E3779B97F4A7C15ull;
            break;
        }
    }
    return static_cast<std::size_t>(hash >> 32);
}

} // namespace

// Whether read_general() reads the record at `p` whole.
[[gnu::target("avx2,bmi,bmi2")]] bool reads_whole(const char* p, const char* end)
{
    while (is_space(*p))
        ++p;
    SampleRecord record;
    const char* next = nullptr;
    return layout::short_record_avx2(layout::short_record_constants(), p, end, record, next) != nullptr;
}

struct State {
    State() { table.reads_whole = reads_whole; }
    layout::Table<Layout> table;
};
static_assert(sizeof(State) < 1024 * 1024);

// A long value's digits taken by one shuffle, at the places the layout
// has.
[[gnu::target("avx2")]] inline bool read_long_value(const char* at, const layout::LongNumbers& longs, std::size_t c,
                                                    float& value)
{
    const __m128i values = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + longs.first[c])),
                                        _mm_set1_epi8('0'));
    return layout::long_value(layout::mantissa_avx2(values, longs.shape[c]), longs, c, value);
}

// A record's long values, as read_long_value reads each: two at a time,
// one in each half of the registers, and the last alone where their count
// is odd.
[[gnu::target("avx2")]] inline bool read_long_values(const layout::LongNumbers& longs, const char* at,
                                                     SampleRecord& record)
{
    const __m128i zero_digit = _mm_set1_epi8('0');
    const auto half = [&](std::size_t c) __attribute__((target("avx2")))
    {
        return std::array{
            _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + longs.first[c])), zero_digit),
            _mm_load_si128(reinterpret_cast<const __m128i*>(layout::digit_shuffles[longs.shape[c]].data()))};
    };
    unsigned left = longs.channels;
    const auto alone = [&]() __attribute__((target("avx2")))
    {
        const auto c = static_cast<std::size_t>(static_cast<unsigned>(std::countr_zero(left)));
        return read_long_value(at, longs, c, record.channel[c]);
    };
    if ((left & (left - 1)) == 0)
        return alone();
    // The longest fractions, whose quotients long_value checks, one by one.
    if (longs.careful != 0) [[unlikely]] {
        for (; left != 0; left &= left - 1)
            if (!alone())
                return false;
        return true;
    }
    for (; (left & (left - 1)) != 0; left &= left - 1) {
        const auto c0 = static_cast<std::size_t>(static_cast<unsigned>(std::countr_zero(left)));
        left &= left - 1;
        const auto c1 = static_cast<std::size_t>(static_cast<unsigned>(std::countr_zero(left)));
        const auto [bytes0, shuffle0] = half(c0);
        const auto [bytes1, shuffle1] = half(c1);
        const __m256i digits =
            _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(bytes0), bytes1, 1),
                                _mm256_inserti128_si256(_mm256_castsi128_si256(shuffle0), shuffle1, 1));
        // Each half's sixteen digits as two of eight, then as one number:
        // what sixteen_digits_avx2 computes.
        const __m256i fours = _mm256_madd_epi16(_mm256_maddubs_epi16(digits, _mm256_set1_epi16(1 << 8 | 10)),
                                                _mm256_set1_epi32(1 << 16 | 100));
        const __m256i eights = _mm256_madd_epi16(_mm256_packus_epi32(fours, fours), _mm256_set1_epi32(1 << 16 | 10000));
        const __m256i numbers = _mm256_add_epi64(_mm256_mul_epu32(eights, _mm256_set1_epi64x(100'000'000)),
                                                 _mm256_srli_epi64(eights, 32));
        // The two mantissas, below 2^52 (at most max_long_digits digits):
        // each a double exactly, through the bits of 2^52.
        const __m128i both = _mm256_castsi256_si128(_mm256_permute4x64_epi64(numbers, 0b1000));
        constexpr double two_to_52 = 4503599627370496.0;
        static_assert(std::uint64_t{1} << 52 > 99'999'999'999'999 && layout::max_long_digits <= 14);
        const __m128d mantissas = _mm_sub_pd(
            _mm_castsi128_pd(_mm_or_si128(both, _mm_castpd_si128(_mm_set1_pd(two_to_52)))), _mm_set1_pd(two_to_52));
        // long_value's division, and its rounding: no fraction here is
        // long enough to need its check.
        const __m128d quotients = _mm_div_pd(mantissas, _mm_setr_pd(longs.divisor[c0], longs.divisor[c1]));
        const __m128 values = _mm_cvtpd_ps(quotients);
        record.channel[c0] = _mm_cvtss_f32(values);
        record.channel[c1] = _mm_cvtss_f32(_mm_movehdup_ps(values));
    }
    return left == 0 || alone();
}

// Flattened, so that the matcher is inlined into the table's loop, which
// is compiled here for AVX2 as well (and BMI1 and BMI2, which avx2_runs()
// requires).
[[gnu::target("avx2,bmi,bmi2"), gnu::flatten]] std::size_t read_many(void* state, const char*& p, const char* end,
                                                                     SampleRecord* records, std::size_t count)
{
    const Constants constants{kept(low_nibbles.data()), kept(tens.data()), kept(hundreds.data()), kept(myriads.data()),
                              kept(exponent_weights.data())};
    const auto matcher = [&constants](const Layout& layout, const char* at, const char* data_end, SampleRecord& record)
        __attribute__((target("avx2")))
    {
        // The current layout of a table that has learnt none has no
        // length, and nothing else that tells.
        if (layout.length == 0)
            return static_cast<const char*>(nullptr);
        if (!layout.split)
            return match<false, false>(layout, constants, at, data_end, record);
        return layout.wide_time ? match<true, true>(layout, constants, at, data_end, record)
                                : match<true, false>(layout, constants, at, data_end, record);
    };
    const auto read_longs = [](const Layout&, const layout::LongNumbers& longs, const char* at, SampleRecord& record)
        __attribute__((target("avx2")))
    {
        return read_long_values(longs, at, record);
    };
    return layout::read_many(static_cast<State*>(state)->table, p, end, records, count, matcher, key, read_longs);
}

// The records that the table declines: read whole where their numbers
// are short decimals, else number by number.
[[gnu::target("avx2"), gnu::flatten]] std::size_t read_general(const char*& from, const char* end,
                                                               SampleRecord* records, std::size_t count)
{
    return layout::read_whole_or_by_number(
        from, end, records, count, layout::read_short_records_avx2,
        [](const char* p, float& number) __attribute__((target("avx2"))) { return layout::avx2_decimal(p, number); });
}

} // namespace avx2

namespace layout {

bool avx2_runs()
{
    __builtin_cpu_init();
    // The records read whole take BMI1 and BMI2 as well, which processors
    // with AVX2 have, but for some virtual machines that hide them.
    return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("bmi") != 0
           && __builtin_cpu_supports("bmi2") != 0;
}

const Variant avx2_variant = variant_over<avx2::State, avx2::read_many, avx2::learn, avx2::key>(AcceleratorPath::avx2,
                                                                                                avx2::read_general);

} // namespace layout
} // namespace varnel
