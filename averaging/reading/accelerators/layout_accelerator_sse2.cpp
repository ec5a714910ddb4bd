// The accelerator with SSE2, which every x86-64 processor has.
#include "reading/accelerators/layout_accelerator.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include <emmintrin.h>

#include "reading/accelerators/decimal_sse2.hpp"
#include "reading/accelerators/layout_table.hpp"
#include "reading/accelerators/layout_variants.hpp"
#include "reading/accelerators/record_sse41.hpp"
#include "reading/buffered_records.hpp"
#include "reading/number_parse.hpp"
#include "reading/record_grammar.hpp"

namespace varnel {
namespace {

// Where a record's eleven numbers take their digits, two numbers to a
// 16-byte register, one to each 64-bit lane: lanes 0 to 2 the hour,
// minute and second, lane 3 none, lanes 4 to 11 the channels.  Where every
// number, its point included, spans at most eight bytes, its lane holds the
// eight bytes that end at its last digit (`last`, counted from the record's
// start), and the weights of four_values() skip what is no digit.  Where
// one spans more (the layout is `joined`), the lanes close up the digits
// over the point: the eight bytes that end at the last digit give the
// fraction digits, or all the digits without a fraction; the eight before
// them, one byte further back, the whole digits.  `low` and `high` keep the
// digit values of each and clear the rest.
constexpr std::size_t lanes = 12;
constexpr std::size_t max_chunks = LayoutAccelerator::max_length / 16;

// The weights by which four_values() works out the values of four numbers'
// lanes: of the digits in pairs, of the pairs in fours, of the fours.
struct Weights {
    alignas(16) std::array<std::int16_t, 4 * 8> pairs;
    alignas(16) std::array<std::int16_t, 4 * 4> fours;
    alignas(16) std::array<std::int16_t, 4 * 2> eights;
};

// The weights of a lane whose bytes are the digits that `digit` tells, in
// a tree of pairs: each pair's, four's and lane's weight is that of its
// last digit, so that no weight is above 10000 and no sum above 9999 but
// the lane's.
void learn_weights(Weights& weights, std::size_t number, const std::array<bool, 8>& digit)
{
    // Each digit's power, and that of the last digit of each pair and
    // four, 0 for none.
    std::array<std::int32_t, 8> power{};
    std::array<std::int32_t, 4> pair_power{};
    std::array<std::int32_t, 2> four_power{};
    std::int32_t next = 1;
    for (std::size_t j = 8; j-- > 0;) {
        if (!digit[j])
            continue;
        power[j] = next;
        next *= 10;
        if (pair_power[j / 2] == 0)
            pair_power[j / 2] = power[j];
        if (four_power[j / 4] == 0)
            four_power[j / 4] = power[j];
    }
    const auto ratio = [](std::int32_t top, std::int32_t bottom) {
        return static_cast<std::int16_t>(bottom == 0 ? 0 : top / bottom);
    };
    for (std::size_t j = 0; j < 8; ++j)
        weights.pairs[8 * number + j] = ratio(power[j], pair_power[j / 2]);
    for (std::size_t k = 0; k < 4; ++k)
        weights.fours[4 * number + k] = ratio(pair_power[k], four_power[k / 2]);
    for (std::size_t k = 0; k < 2; ++k)
        weights.eights[2 * number + k] = ratio(four_power[k], 1);
}

// Left unset until learnt (see layout::Table), so that a new table costs
// no time and no memory it does not use.
struct Layout {
    std::size_t length; // 0 while nothing is learnt
    std::size_t chunks;
    // A record fits when no byte of it has the top bit set in
    // (byte ^ expected) + add, saturated: the bytes that are no digit are
    // those learnt, and the digits are digits.
    alignas(16) std::array<std::array<unsigned char, 16>, max_chunks> expected;
    alignas(16) std::array<std::array<unsigned char, 16>, max_chunks> add;
    alignas(16) std::array<std::array<unsigned char, 16>, max_chunks> inside; // 0xFF within the record
    std::array<std::uint8_t, lanes> last;
    bool joined;
    std::array<Weights, lanes / 4> weights;
    alignas(16) std::array<std::array<std::uint64_t, 2>, lanes / 2> low;
    alignas(16) std::array<std::array<std::uint64_t, 2>, lanes / 2> high;
    alignas(16) std::array<std::int32_t, 4> time_sign; // -1 for a negative hour, minute or second
    // Whether the time has the form hh:mm:ss (any separators), its hour's
    // first digit at `time_at`, so that two loads give all three.
    bool short_time;
    std::uint8_t time_at;
    alignas(16) std::array<double, channel_count> power;       // 10 to the number of fraction digits
    alignas(16) std::array<float, channel_count> float_power;  // the same
    alignas(16) std::array<std::uint32_t, channel_count> sign; // the sign bit of a negative channel
    // Whether every channel has at most max_float_digits digits, so that
    // its value is worked out in floats.
    bool floats;
    // Where the layout has exponents: the four bytes that end at each
    // channel's last exponent digit, four channels to a register, `mask`
    // keeping the digits; their weights in 16 bits (1000, 100, 10, 1 from
    // the first byte, negated for a negative exponent); and
    // max_exact_float_power less the number of fraction digits, which with
    // the exponent added gives the number of the power's float scale.
    bool exponents;
    std::array<std::uint8_t, channel_count> exponent_at;
    alignas(16) std::array<std::array<std::uint32_t, 4>, 2> exponent_mask;
    alignas(16) std::array<std::int16_t, 4 * channel_count> exponent_weight;
    alignas(16) std::array<std::int16_t, channel_count> float_base;
    // The exponents' bytes of the record read last with float scales, and
    // their scales, since a day's exponents mostly stay as they were; until
    // then, bytes that no record has.
    alignas(16) mutable std::array<std::array<std::uint32_t, 4>, 2> seen_exponents;
    alignas(16) mutable std::array<float, channel_count> seen_times;
    alignas(16) mutable std::array<float, channel_count> seen_by;
};

void learn(Layout& layout, const layout::RecordShape& shape, const char* p)
{
    layout = {};
    layout.last.fill(8); // the unused lane reads the record's first bytes, and keeps none
    bool floats = true;
    bool joined = false;
    for (const layout::NumberShape& place : shape.number)
        joined = joined || place.last() - place.first >= 8;
    layout.joined = joined;
    for (std::size_t i = 0; i < layout::numbers; ++i) {
        const layout::NumberShape& place = shape.number[i];
        const std::size_t lane = i < 3 ? i : i + 1;
        const unsigned fraction = place.fraction;
        layout.last[lane] = static_cast<std::uint8_t>(place.last());
        const std::uint64_t fraction_digits = layout::top_bytes(fraction);
        const std::uint64_t whole_digits = layout::top_bytes(fraction + place.whole) & ~layout::top_bytes(fraction);
        layout.low[lane / 2][lane % 2] = fraction > 0 ? fraction_digits : whole_digits;
        layout.high[lane / 2][lane % 2] = fraction > 0 ? whole_digits : 0;
        std::array<bool, 8> digit{};
        for (std::size_t j = 0; j < 8; ++j) {
            const std::size_t back = 7 - j; // bytes before the last digit
            digit[j] = joined ? j + place.whole + fraction >= 8
                              : back <= place.last() - place.first && is_digit(p[place.last() - back]);
        }
        learn_weights(layout.weights[lane / 4], lane % 4, digit);
        if (i < 3) {
            layout.time_sign[i] = place.negative ? -1 : 0;
        } else {
            const std::size_t c = i - 3;
            const layout::FloatScale& scale =
                layout::float_scales[static_cast<std::size_t>(layout::max_exact_float_power) - fraction];
            layout.power[c] = static_cast<double>(scale.by);
            layout.float_power[c] = scale.by;
            floats = floats && fraction + place.whole <= layout::max_float_digits;
            layout.sign[c] = place.negative ? 0x80000000u : 0u;
            const layout::ExponentPlace exponent = layout::exponent_place(place);
            layout.exponent_at[c] = static_cast<std::uint8_t>(exponent.at);
            layout.exponent_mask[c / 4][c % 4] = exponent.mask;
            constexpr std::int16_t weights[] = {1000, 100, 10, 1};
            for (std::size_t k = 0; k < 4; ++k)
                layout.exponent_weight[4 * c + k] = static_cast<std::int16_t>(place.exponent_negative ? -weights[k]
                                                                                                      : weights[k]);
            layout.float_base[c] =
                static_cast<std::int16_t>(layout::max_exact_float_power - static_cast<int>(fraction));
        }
    }
    layout.floats = floats;
    layout.exponents = shape.exponents;
    layout.short_time = layout::short_time(shape);
    layout.time_at = static_cast<std::uint8_t>(shape.number[0].first);
    for (auto& half : layout.seen_exponents)
        half.fill(~std::uint32_t{0});

    // Sixteen bytes at a time: the chunks reach at most 15 bytes past the
    // record, into the data that follows it or the padding.
    const std::size_t length = shape.length;
    layout.chunks = (length + 15) / 16;
    const __m128i places = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    for (std::size_t chunk = 0; chunk < layout.chunks; ++chunk) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * chunk));
        const __m128i values = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
        const __m128i digits = _mm_cmpeq_epi8(_mm_min_epu8(values, _mm_set1_epi8(9)), values);
        const auto within = static_cast<char>(std::min<std::size_t>(16, length - 16 * chunk));
        const __m128i inside = _mm_cmpgt_epi8(_mm_set1_epi8(within), places);
        const auto either = [&](__m128i digit, __m128i other) {
            return _mm_and_si128(inside, _mm_or_si128(_mm_and_si128(digits, digit), _mm_andnot_si128(digits, other)));
        };
        const auto store = [](std::array<unsigned char, 16>& row, __m128i value) {
            _mm_store_si128(reinterpret_cast<__m128i*>(row.data()), value);
        };
        store(layout.expected[chunk], either(_mm_set1_epi8('0'), bytes));
        store(layout.add[chunk], either(_mm_set1_epi8(0x76), _mm_set1_epi8(0x7F)));
        store(layout.inside[chunk], inside);
    }
    layout.length = length;
}

// The float scales of two channels at once, {times, times, by, by}, found
// by the numbers of their float scales, the first times
// pair_scales_across plus the second.
constexpr int pair_scales_across = 2 * layout::max_exact_float_power + 1;
alignas(16) constexpr auto pair_scales = [] {
    std::array<std::array<float, 4>, pair_scales_across * pair_scales_across> table{};
    for (std::size_t a = 0; a < pair_scales_across; ++a)
        for (std::size_t b = 0; b < pair_scales_across; ++b) {
            const layout::FloatScale& first = layout::float_scales[a];
            const layout::FloatScale& second = layout::float_scales[b];
            table[a * pair_scales_across + b] = {first.times, second.times, first.by, second.by};
        }
    return table;
}();

// Inlined into read_many(), the loop the program spends most of its time in.
[[gnu::always_inline]] inline const char* match(const Layout& layout, const char* p, const char* end,
                                                SampleRecord& record)
{
    // The byte after the record is the NUL at `end` at the latest, which is
    // not white space.  The chunks reach at most 15 bytes past the record,
    // into the padding, and the digits' loads at most 8 bytes before it.
    static_assert(parse_padding >= 16 - 1 && LayoutAccelerator::reach_before >= 8,
                  "the loads below reach into the padding around the data");
    if (layout.length == 0 || static_cast<std::size_t>(end - p) < layout.length || !is_space(p[layout.length]))
        return nullptr;
    const auto load = [](const auto* row) { return _mm_load_si128(reinterpret_cast<const __m128i*>(row)); };
    const auto wrong_bytes = [&](__m128i bytes, std::size_t chunk) {
        return _mm_adds_epu8(_mm_xor_si128(bytes, load(layout.expected[chunk].data())), load(layout.add[chunk].data()));
    };
    const auto chunk_at = [p](std::size_t chunk) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * chunk));
    };
    // The bytes past the record, in the last chunk, are cleared before the
    // check, so that they never count.
    const std::size_t last_chunk = layout.chunks - 1;
    __m128i wrong = wrong_bytes(_mm_and_si128(chunk_at(last_chunk), load(layout.inside[last_chunk].data())),
                                last_chunk);
    const auto check = [&](std::size_t chunk) { wrong = _mm_or_si128(wrong, wrong_bytes(chunk_at(chunk), chunk)); };
    switch (last_chunk) {
    case 7:
        check(6);
        [[fallthrough]];
    case 6:
        check(5);
        [[fallthrough]];
    case 5:
        check(4);
        [[fallthrough]];
    case 4:
        check(3);
        [[fallthrough]];
    case 3:
        check(2);
        [[fallthrough]];
    case 2:
        check(1);
        [[fallthrough]];
    case 1:
        check(0);
        [[fallthrough]];
    default:
        break;
    }
    if (_mm_movemask_epi8(wrong) != 0)
        return nullptr;

    // Each number's digit values in a 64-bit lane, the first digit lowest.
    const auto eight = [p](std::size_t at) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + at - 8)); };
    const __m128i zeros = _mm_set1_epi8('0');
    __m128i digits[lanes / 2];
    const auto gather = [&](std::size_t from) {
        if (!layout.joined) {
            // The bytes less '0', digits or not: the weights of what is no
            // digit are 0.
#pragma GCC unroll 6
            for (std::size_t i = from; i < lanes / 2; ++i)
                digits[i] = _mm_sub_epi8(
                    _mm_unpacklo_epi64(eight(layout.last[2 * i] + 1), eight(layout.last[2 * i + 1] + 1)), zeros);
        } else {
#pragma GCC unroll 6
            for (std::size_t i = from; i < lanes / 2; ++i) {
                const std::size_t a = layout.last[2 * i];
                const std::size_t b = layout.last[2 * i + 1];
                const __m128i fractions = _mm_unpacklo_epi64(eight(a + 1), eight(b + 1));
                const __m128i wholes = _mm_unpacklo_epi64(eight(a), eight(b));
                digits[i] = _mm_or_si128(_mm_and_si128(fractions, load(layout.low[i].data())),
                                         _mm_and_si128(wholes, load(layout.high[i].data())));
            }
        }
    };
    if (layout.short_time)
        gather(2);
    else
        gather(0);
    // The values of the four numbers in two such registers, in 32 bits:
    // pairs of digits, then fours, then eights, each step multiplying each
    // of two by its weight and adding them.
    const __m128i zero = _mm_setzero_si128();
    const auto four_values = [&](__m128i first, __m128i second, std::size_t group) {
        const Weights& weights = layout.weights[group];
        const auto pairs = [&](__m128i bytes, std::size_t number) {
            const __m128i words = number % 2 == 0 ? _mm_unpacklo_epi8(bytes, zero) : _mm_unpackhi_epi8(bytes, zero);
            return _mm_madd_epi16(words, load(weights.pairs.data() + 8 * number));
        };
        const __m128i fours_1 = _mm_madd_epi16(_mm_packs_epi32(pairs(first, 0), pairs(first, 1)),
                                               load(weights.fours.data()));
        const __m128i fours_2 = _mm_madd_epi16(_mm_packs_epi32(pairs(second, 2), pairs(second, 3)),
                                               load(weights.fours.data() + 8));
        return _mm_madd_epi16(_mm_packs_epi32(fours_1, fours_2), load(weights.eights.data()));
    };

    // The time parts, with their signs, stored with a fourth lane that the
    // first channel's value then overwrites.
    static_assert(offsetof(SampleRecord, minute) == 4 && offsetof(SampleRecord, second) == 8
                  && offsetof(SampleRecord, channel) == 12);
    __m128i times;
    if (layout.short_time) {
        // "hh:mm:ss" gives the hour's and the second's pairs of digits, and
        // the same one byte on the minute's.
        const __m128i bytes = _mm_sub_epi8(_mm_unpacklo_epi64(eight(layout.time_at + 8), eight(layout.time_at + 9)),
                                           zeros);
        const __m128i hour_second = _mm_madd_epi16(_mm_unpacklo_epi8(bytes, zero),
                                                   _mm_setr_epi16(10, 1, 0, 0, 0, 0, 10, 1));
        const __m128i minute = _mm_madd_epi16(_mm_unpackhi_epi8(bytes, zero), _mm_setr_epi16(0, 0, 10, 1, 0, 0, 0, 0));
        times = _mm_shuffle_epi32(_mm_add_epi32(hour_second, minute), _MM_SHUFFLE(3, 3, 1, 0));
    } else {
        // The time parts have no fraction, and lane 3 holds nothing.
        const __m128i negative = load(layout.time_sign.data());
        times = _mm_sub_epi32(_mm_xor_si128(four_values(digits[0], digits[1], 0), negative), negative);
    }

    const __m128i values[2] = {four_values(digits[2], digits[3], 1), four_values(digits[4], digits[5], 2)};
    const auto signed_values = [&](__m128 magnitudes, std::size_t half) {
        return _mm_xor_ps(magnitudes, _mm_castsi128_ps(load(layout.sign.data() + 4 * half)));
    };
    __m128 channels[2];
    if (!layout.exponents) {
        if (layout.floats) {
            // An exact float over an exact power of ten: one correct
            // rounding.
            for (std::size_t half = 0; half < 2; ++half)
                channels[half] = signed_values(
                    _mm_div_ps(_mm_cvtepi32_ps(values[half]), _mm_load_ps(layout.float_power.data() + 4 * half)), half);
        } else {
            // Each value, an exact double, is divided by its power of ten,
            // correctly rounded, and rounded to float.  Rounding twice never
            // changes a result here: a search of every decimal of up to eight
            // digits found the quotient at a midpoint of two floats only where
            // the decimal is that midpoint, which both roundings send to even.
            for (std::size_t half = 0; half < 2; ++half) {
                const double* power = layout.power.data() + 4 * half;
                const __m128d low = _mm_div_pd(_mm_cvtepi32_pd(values[half]), _mm_load_pd(power));
                const __m128d high = _mm_div_pd(_mm_cvtepi32_pd(_mm_unpackhi_epi64(values[half], values[half])),
                                                _mm_load_pd(power + 2));
                channels[half] = signed_values(_mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high)), half);
            }
        }
    } else {
        // Each channel's exponent, from its digits in 16-bit lanes, plus
        // its float base: the number of its power's float scale, in 16 bits.
        const auto word = [p](std::size_t at) {
            std::int32_t bytes = 0;
            std::memcpy(&bytes, p + at, sizeof bytes);
            return _mm_cvtsi32_si128(bytes);
        };
        __m128i bytes[2];
        for (std::size_t half = 0; half < 2; ++half) {
            const std::uint8_t* at = layout.exponent_at.data() + 4 * half;
            bytes[half] = _mm_and_si128(_mm_unpacklo_epi64(_mm_unpacklo_epi32(word(at[0]), word(at[1])),
                                                           _mm_unpacklo_epi32(word(at[2]), word(at[3]))),
                                        load(layout.exponent_mask[half].data()));
        }
        const auto float_channels = [&](__m128 times_0, __m128 times_1, __m128 by_0, __m128 by_1) {
            // A mantissa times or divided by an exact power of ten, both
            // exact floats: one correct rounding.
            channels[0] = signed_values(_mm_div_ps(_mm_mul_ps(_mm_cvtepi32_ps(values[0]), times_0), by_0), 0);
            channels[1] = signed_values(_mm_div_ps(_mm_mul_ps(_mm_cvtepi32_ps(values[1]), times_1), by_1), 1);
        };
        const __m128i ones = _mm_set1_epi16(1);
        const auto exponents_of = [&](std::size_t half) {
            const std::int16_t* weight = layout.exponent_weight.data() + 16 * half;
            // Two sums of two digits a channel, then one.
            const __m128i first = _mm_madd_epi16(_mm_unpacklo_epi8(bytes[half], zero), load(weight));
            const __m128i second = _mm_madd_epi16(_mm_unpackhi_epi8(bytes[half], zero), load(weight + 8));
            return _mm_madd_epi16(_mm_packs_epi32(first, second), ones);
        };
        // Every number from 0 to twice the most, unsigned.
        const auto within = [&](__m128i index, int most) {
            return _mm_movemask_epi8(_mm_cmpeq_epi16(
                       _mm_subs_epu16(index, _mm_set1_epi16(static_cast<std::int16_t>(2 * most))), zero))
                   == 0xFFFF;
        };
        // The float scales of four channels, those of the record read last
        // where their exponents are the same.
        const auto half_scales = [&](std::size_t half, __m128& times_of, __m128& by_of) {
            float* const seen_times = layout.seen_times.data() + 4 * half;
            float* const seen_by = layout.seen_by.data() + 4 * half;
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(bytes[half], load(layout.seen_exponents[half].data()))) == 0xFFFF) {
                times_of = _mm_load_ps(seen_times);
                by_of = _mm_load_ps(seen_by);
                return true;
            }
            if (!layout.floats)
                return false;
            // The numbers of their scales in 16 bits, four lanes of 0 after them.
            const __m128i index =
                _mm_add_epi16(_mm_packs_epi32(exponents_of(half), zero),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(layout.float_base.data() + 4 * half)));
            if (!within(index, layout::max_exact_float_power))
                return false;
            // Two channels' scales at a time, found by their two numbers.
            const __m128i pair = _mm_madd_epi16(index, _mm_set1_epi32(0x00010000 | pair_scales_across));
            const auto scales = [](__m128i numbers) {
                return _mm_load_ps(pair_scales[static_cast<std::uint32_t>(_mm_cvtsi128_si32(numbers))].data());
            };
            const __m128 first = scales(pair);
            const __m128 second = scales(_mm_shuffle_epi32(pair, _MM_SHUFFLE(1, 1, 1, 1)));
            times_of = _mm_movelh_ps(first, second);
            by_of = _mm_movehl_ps(second, first);
            _mm_store_si128(reinterpret_cast<__m128i*>(layout.seen_exponents[half].data()), bytes[half]);
            _mm_store_ps(seen_times, times_of);
            _mm_store_ps(seen_by, by_of);
            return true;
        };
        __m128 times_0;
        __m128 times_1;
        __m128 by_0;
        __m128 by_1;
        if (_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi32(bytes[0], load(layout.seen_exponents[0].data())),
                                            _mm_cmpeq_epi32(bytes[1], load(layout.seen_exponents[1].data()))))
            == 0xFFFF) {
            float_channels(_mm_load_ps(layout.seen_times.data()), _mm_load_ps(layout.seen_times.data() + 4),
                           _mm_load_ps(layout.seen_by.data()), _mm_load_ps(layout.seen_by.data() + 4));
        } else if (half_scales(0, times_0, by_0) && half_scales(1, times_1, by_1)) {
            float_channels(times_0, times_1, by_0, by_1);
        } else {
            const __m128i scale_index = _mm_add_epi16(_mm_packs_epi32(exponents_of(0), exponents_of(1)),
                                                      load(layout.float_base.data()));
            // In doubles, a mantissa times or divided by an exact power of
            // ten is still one correct rounding, but the search above does
            // not reach such quotients: one that lies right between two
            // floats is left to the general parse.
            const __m128i doubled = _mm_add_epi16(
                scale_index,
                _mm_set1_epi16(static_cast<std::int16_t>(layout::max_exact_power - layout::max_exact_float_power)));
            if (!within(doubled, layout::max_exact_power))
                return nullptr;
            alignas(16) std::uint16_t power[channel_count];
            _mm_store_si128(reinterpret_cast<__m128i*>(power), doubled);
            const auto scaled = [&](__m128i pair, std::size_t c) {
                const auto scale = [&](std::size_t k) { return _mm_load_pd(&layout::scales[power[k]].times); };
                const __m128d first = scale(c);
                const __m128d second = scale(c + 1);
                return _mm_div_pd(_mm_mul_pd(_mm_cvtepi32_pd(pair), _mm_unpacklo_pd(first, second)),
                                  _mm_unpackhi_pd(first, second));
            };
            __m128i halfway = _mm_setzero_si128();
            for (std::size_t half = 0; half < 2; ++half) {
                const __m128d low = scaled(values[half], 4 * half);
                const __m128d high = scaled(_mm_unpackhi_epi64(values[half], values[half]), 4 * half + 2);
                const __m128i low_words =
                    _mm_castps_si128(_mm_shuffle_ps(_mm_castpd_ps(low), _mm_castpd_ps(high), _MM_SHUFFLE(2, 0, 2, 0)));
                halfway = _mm_or_si128(halfway, _mm_cmpeq_epi32(_mm_and_si128(low_words, _mm_set1_epi32(0x1FFFFFFF)),
                                                                _mm_set1_epi32(0x10000000)));
                channels[half] = signed_values(_mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high)), half);
            }
            if (_mm_movemask_epi8(halfway) != 0)
                return nullptr;
        }
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&record), times);
    _mm_storeu_ps(record.channel.data(), channels[0]);
    _mm_storeu_ps(record.channel.data() + 4, channels[1]);
    return p + layout.length;
}

// A hash of where the digits of the record at `p` stand, up to the first
// line feed after its first digit (the record's end, in a file of one
// record a line).  Records of two layouts seldom have the same, and a
// layout of the same key is matched before it is taken.  Two chunks of 16
// bytes make one step of the hash; the second is taken as zeros (which the
// padding behind the data is, and which are no digits) where it starts at
// the end.
std::size_t key(const char* p, const char* end)
{
    const __m128i zero = _mm_set1_epi8('0');
    const __m128i nine = _mm_set1_epi8(9);
    const __m128i line_feed = _mm_set1_epi8('\n');
    const auto masks = [&](const char* q, std::uint32_t& lines) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        const __m128i values = _mm_sub_epi8(bytes, zero);
        lines = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, line_feed)));
        return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(values, nine), values)));
    };
    std::uint64_t hash = 0;
    bool seen_digit = false;
    for (std::size_t pair = 0; pair < max_chunks / 2 && p + 32 * pair < end; ++pair) {
        const char* const q = p + 32 * pair;
        std::uint32_t lines = 0;
        std::uint32_t digits = masks(q, lines);
        if (q + 16 < end) {
            std::uint32_t more_lines = 0;
            digits |= masks(q + 16, more_lines) << 16;
            lines |= more_lines << 16;
        }
        if (!seen_digit) {
            if (digits == 0)
                continue;
            // Line feeds before the first digit lead the record.
            lines &= ~((digits & (0u - digits)) - 1);
            seen_digit = true;
        }
        // The digits before the line feed, and where it stands.
        const std::uint32_t line_end = lines & (0u - lines);
        if (line_end != 0)
            digits &= line_end - 1;
        hash = (hash + digits + (std::uint64_t{line_end} << 32) + pair) * 0x9E3779B97F4A7C15ull;
        if (line_end != 0)
            break;
    }
    return static_cast<std::size_t>(hash >> 32);
}

// Whether the processor has SSE4.1, with which the records that the table
// declines are read whole where they fit (see record_sse41.hpp).
bool sse41_runs()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.1") != 0;
}

const bool reads_records_whole = sse41_runs();

// Whether read_general() reads the record at `p` whole.
[[gnu::target("sse4.1")]] bool reads_whole(const char* p, const char* end)
{
    while (is_space(*p))
        ++p;
    SampleRecord record;
    const char* next = nullptr;
    return layout::short_record_sse41(layout::whole_record_constants(), p, end, record, next) != nullptr;
}

struct State {
    State()
    {
        if (reads_records_whole)
            table.reads_whole = reads_whole;
    }
    layout::Table<Layout> table;
};

// A long value of a layout whose bytes the record at `p` fits: its digits
// closed up as sse2_decimal closes them, at the places the layout has.
[[gnu::always_inline]] inline bool sse2_long_value(const char* p, const layout::LongNumbers& longs, std::size_t c,
                                                   float& value)
{
    const __m128i digits = layout::closed_up_digits(p + longs.first[c], longs.whole[c], longs.fraction[c]);
    return layout::long_value(layout::sixteen_digits(digits), longs, c, value);
}

// The records that the table declines: read whole where the processor
// has SSE4.1 and they fit, else number by number.
std::size_t read_general(const char*& from, const char* end, SampleRecord* records, std::size_t count)
{
    const auto middle = [](const char* p, float& number) { return layout::sse2_decimal(p, number); };
    if (!reads_records_whole)
        return read_records_with(from, end, records, count, middle);
    return layout::read_whole_or_by_number(from, end, records, count, layout::read_short_records_sse41, middle);
}
static_assert(sizeof(State) < 1024 * 1024);

} // namespace

namespace layout {

const Variant sse2_variant =
    variant_over<State, read_matching<State, match, key, each_long_value<Layout, sse2_long_value>>, learn, key>(
        AcceleratorPath::sse2, read_general);

std::uint64_t sse2_count_line_ends(const char* p, const char* end)
{
    std::uint64_t total = 0;
    const __m128i line_feed = _mm_set1_epi8('\n');
    while (end - p >= 16) {
        // Up to 255 blocks in byte-wide counters, then summed.
        const std::ptrdiff_t blocks = std::min<std::ptrdiff_t>((end - p) / 16, 255);
        __m128i counts = _mm_setzero_si128();
        for (std::ptrdiff_t block = 0; block < blocks; ++block) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * block));
            counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(bytes, line_feed));
        }
        p += 16 * blocks;
        // Two sums of eight counters each, in 16-bit lanes 0 and 4.
        const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
        total += static_cast<std::uint64_t>(_mm_extract_epi16(sums, 0) + _mm_extract_epi16(sums, 4));
    }
    for (; p != end; ++p)
        total += *p == '\n';
    return total;
}

} // namespace layout
} // namespace varnel
