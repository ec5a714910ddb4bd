// The accelerator with SSE2, which every x86-64 processor has.
#include "layout_accelerator.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include <emmintrin.h>

#include "layout_table.hpp"
#ifdef VARNEL_AVX2
#include "layout_accelerator_avx2.hpp"
#endif
#include "number_parse.hpp"
#include "record_grammar.hpp"

namespace varnel {
namespace {

// Where a record's eleven numbers take their digits, two numbers to a
// 16-byte register, one to each 64-bit lane: lanes 0 to 2 the hour,
// minute and second, lane 3 none, lanes 4 to 11 the channels.  The eight
// bytes that end at a number's last digit (`last`, counted from the
// record's start) give its fraction digits, or all its digits when it has
// no fraction; the eight before them, one byte further back, its whole
// digits, so that the digits close up over the point.  `low` and `high`
// keep the digit values of each and clear the rest.
constexpr std::size_t lanes = 12;
constexpr std::size_t max_chunks = LayoutAccelerator::max_length / 16;

// Left unset until learnt, but for its length, so that a new table costs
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
    alignas(16) std::array<std::array<std::uint64_t, 2>, lanes / 2> low;
    alignas(16) std::array<std::array<std::uint64_t, 2>, lanes / 2> high;
    alignas(16) std::array<std::int32_t, 4> time_sign;         // -1 for a negative hour, minute or second
    alignas(16) std::array<double, channel_count> power;       // 10 to the number of fraction digits
    alignas(16) std::array<std::uint32_t, channel_count> sign; // the sign bit of a negative channel
    // Where the layout has exponents: the four bytes that end at each
    // channel's last exponent digit, four channels to a register, `mask`
    // keeping the digits; their weights in 16 bits (1000, 100, 10, 1 from
    // the first byte, negated for a negative exponent); and the number of
    // the power's scale less the exponent (max_exact_power less the
    // channel's fraction digits).
    bool exponents;
    std::array<std::uint8_t, channel_count> exponent_at;
    alignas(16) std::array<std::array<std::uint32_t, 4>, 2> exponent_mask;
    alignas(16) std::array<std::int16_t, 4 * channel_count> exponent_weight;
    alignas(16) std::array<std::int32_t, channel_count> scale_base;
};

void learn(Layout& layout, const layout::RecordShape& shape, const char* p)
{
    layout = {};
    layout.last.fill(8); // the unused lane reads the record's first bytes, and keeps none
    for (std::size_t i = 0; i < layout::numbers; ++i) {
        const layout::NumberShape& place = shape.number[i];
        const std::size_t lane = i < 3 ? i : i + 1;
        const unsigned fraction = place.fraction;
        layout.last[lane] = static_cast<std::uint8_t>(place.last());
        const std::uint64_t fraction_digits = layout::top_bytes(fraction);
        const std::uint64_t whole_digits = layout::top_bytes(fraction + place.whole) & ~layout::top_bytes(fraction);
        layout.low[lane / 2][lane % 2] = fraction > 0 ? fraction_digits : whole_digits;
        layout.high[lane / 2][lane % 2] = fraction > 0 ? whole_digits : 0;
        if (i < 3) {
            layout.time_sign[i] = place.negative ? -1 : 0;
        } else {
            const std::size_t c = i - 3;
            layout.power[c] = static_cast<double>(detail::small_powers_of_ten[fraction]);
            layout.sign[c] = place.negative ? 0x80000000u : 0u;
            const layout::ExponentPlace exponent = layout::exponent_place(place);
            layout.exponent_at[c] = static_cast<std::uint8_t>(exponent.at);
            layout.exponent_mask[c / 4][c % 4] = exponent.mask;
            constexpr std::int16_t weights[] = {1000, 100, 10, 1};
            for (std::size_t k = 0; k < 4; ++k)
                layout.exponent_weight[4 * c + k] = static_cast<std::int16_t>(place.exponent_negative ? -weights[k]
                                                                                                      : weights[k]);
            layout.scale_base[c] = layout::max_exact_power - static_cast<std::int32_t>(fraction);
        }
    }
    layout.exponents = shape.exponents;

    const std::size_t length = shape.length;
    layout.chunks = (length + 15) / 16;
    for (std::size_t k = 0; k < length; ++k) {
        const bool digit = detail::is_digit(p[k]);
        layout.expected[k / 16][k % 16] = digit ? '0' : static_cast<unsigned char>(p[k]);
        layout.add[k / 16][k % 16] = digit ? 0x76 : 0x7F;
        layout.inside[k / 16][k % 16] = 0xFF;
    }
    layout.length = length;
}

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
    // The bytes past the record are cleared before the check, so that
    // they never count.
    __m128i wrong = _mm_setzero_si128();
    const auto check = [&](std::size_t chunk) {
        const __m128i bytes = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * chunk)),
                                            load(layout.inside[chunk].data()));
        const __m128i differs = _mm_xor_si128(bytes, load(layout.expected[chunk].data()));
        wrong = _mm_or_si128(wrong, _mm_adds_epu8(differs, load(layout.add[chunk].data())));
    };
    switch (layout.chunks) {
    case 8:
        check(7);
        [[fallthrough]];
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
    default:
        check(0);
    }
    if (_mm_movemask_epi8(wrong) != 0)
        return nullptr;

    // Each number's digit values in a 64-bit lane, the first digit lowest.
    // The time parts have no fraction, and lane 3 holds nothing.
    const auto eight = [p](std::size_t at) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + at - 8)); };
    __m128i digits[lanes / 2];
    digits[0] = _mm_and_si128(_mm_unpacklo_epi64(eight(layout.last[0] + 1), eight(layout.last[1] + 1)),
                              load(layout.low[0].data()));
    digits[1] = _mm_and_si128(eight(layout.last[2] + 1), load(layout.low[1].data()));
    for (std::size_t i = 2; i < lanes / 2; ++i) {
        const std::size_t a = layout.last[2 * i];
        const std::size_t b = layout.last[2 * i + 1];
        const __m128i fractions = _mm_unpacklo_epi64(eight(a + 1), eight(b + 1));
        const __m128i wholes = _mm_unpacklo_epi64(eight(a), eight(b));
        digits[i] = _mm_or_si128(_mm_and_si128(fractions, load(layout.low[i].data())),
                                 _mm_and_si128(wholes, load(layout.high[i].data())));
    }
    // The values of the four numbers in two such registers, in 32 bits:
    // pairs of digits, then fours, then eights, each step multiplying the
    // first of two by 10, 100 or 10000 and adding the second.
    const auto four_values = [](__m128i first, __m128i second) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i by_10 = _mm_set1_epi32(0x0001000A);
        const auto pairs = [&](__m128i bytes, bool high) {
            return _mm_madd_epi16(high ? _mm_unpackhi_epi8(bytes, zero) : _mm_unpacklo_epi8(bytes, zero), by_10);
        };
        const __m128i by_100 = _mm_set1_epi32(0x00010064);
        const __m128i fours_1 = _mm_madd_epi16(_mm_packs_epi32(pairs(first, false), pairs(first, true)), by_100);
        const __m128i fours_2 = _mm_madd_epi16(_mm_packs_epi32(pairs(second, false), pairs(second, true)), by_100);
        return _mm_madd_epi16(_mm_packs_epi32(fours_1, fours_2), _mm_set1_epi32(0x00012710));
    };

    // The time parts, with their signs, stored with a fourth lane that the
    // first channel's value then overwrites.
    static_assert(offsetof(SampleRecord, minute) == 4 && offsetof(SampleRecord, second) == 8
                  && offsetof(SampleRecord, channel) == 12);
    const __m128i negative = load(layout.time_sign.data());
    const __m128i times = _mm_sub_epi32(_mm_xor_si128(four_values(digits[0], digits[1]), negative), negative);

    // The channels: each value, an exact double, is divided by its power
    // of ten, correctly rounded, and rounded to float.  Rounding twice never
    // changes a result here: a search of every decimal of up to eight
    // digits found the quotient at a midpoint of two floats only where the
    // decimal is that midpoint, which both roundings send to even.
    __m128 channels[2];
    if (!layout.exponents) {
        for (std::size_t half = 0; half < 2; ++half) {
            const __m128i values = four_values(digits[2 + 2 * half], digits[3 + 2 * half]);
            const double* power = layout.power.data() + 4 * half;
            const __m128d low = _mm_div_pd(_mm_cvtepi32_pd(values), _mm_load_pd(power));
            const __m128d high = _mm_div_pd(_mm_cvtepi32_pd(_mm_unpackhi_epi64(values, values)),
                                            _mm_load_pd(power + 2));
            const __m128 magnitudes = _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high));
            channels[half] = _mm_xor_ps(magnitudes, _mm_castsi128_ps(load(layout.sign.data() + 4 * half)));
        }
    } else {
        // With exponents, a mantissa times or divided by an exact power of
        // ten is still one correct rounding, but the search above does not
        // reach such quotients: one that lies right between two floats is
        // left to the general parse.  Each channel's exponent, from its
        // digits in 16-bit lanes, gives the number of its scale.
        const auto word = [p](std::size_t at) {
            std::int32_t bytes = 0;
            std::memcpy(&bytes, p + at, sizeof bytes);
            return _mm_cvtsi32_si128(bytes);
        };
        const __m128i zero = _mm_setzero_si128();
        alignas(16) std::int32_t scale_index[channel_count];
        __m128i beyond = zero;
        for (std::size_t half = 0; half < 2; ++half) {
            const std::uint8_t* at = layout.exponent_at.data() + 4 * half;
            const __m128i bytes = _mm_and_si128(_mm_unpacklo_epi64(_mm_unpacklo_epi32(word(at[0]), word(at[1])),
                                                                   _mm_unpacklo_epi32(word(at[2]), word(at[3]))),
                                                load(layout.exponent_mask[half].data()));
            const std::int16_t* weight = layout.exponent_weight.data() + 16 * half;
            const __m128 first = _mm_castsi128_ps(_mm_madd_epi16(_mm_unpacklo_epi8(bytes, zero), load(weight)));
            const __m128 second = _mm_castsi128_ps(_mm_madd_epi16(_mm_unpackhi_epi8(bytes, zero), load(weight + 8)));
            const __m128i exponents =
                _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0))),
                              _mm_castps_si128(_mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1))));
            const __m128i index = _mm_add_epi32(exponents, load(layout.scale_base.data() + 4 * half));
            beyond = _mm_or_si128(beyond,
                                  _mm_or_si128(_mm_cmplt_epi32(index, zero),
                                               _mm_cmpgt_epi32(index, _mm_set1_epi32(2 * layout::max_exact_power))));
            _mm_store_si128(reinterpret_cast<__m128i*>(scale_index + 4 * half), index);
        }
        if (_mm_movemask_epi8(beyond) != 0)
            return nullptr;
        const auto scaled = [&](__m128i values, std::size_t at) {
            const auto scale = [&](std::size_t c) {
                return _mm_load_pd(&layout::scales[static_cast<std::size_t>(scale_index[c])].times);
            };
            const __m128d first = scale(at);
            const __m128d second = scale(at + 1);
            return _mm_div_pd(_mm_mul_pd(_mm_cvtepi32_pd(values), _mm_unpacklo_pd(first, second)),
                              _mm_unpackhi_pd(first, second));
        };
        __m128i halfway = _mm_setzero_si128();
        for (std::size_t half = 0; half < 2; ++half) {
            const __m128i values = four_values(digits[2 + 2 * half], digits[3 + 2 * half]);
            const __m128d low = scaled(values, 4 * half);
            const __m128d high = scaled(_mm_unpackhi_epi64(values, values), 4 * half + 2);
            const __m128i low_words =
                _mm_castps_si128(_mm_shuffle_ps(_mm_castpd_ps(low), _mm_castpd_ps(high), _MM_SHUFFLE(2, 0, 2, 0)));
            halfway = _mm_or_si128(halfway, _mm_cmpeq_epi32(_mm_and_si128(low_words, _mm_set1_epi32(0x1FFFFFFF)),
                                                            _mm_set1_epi32(0x10000000)));
            const __m128 magnitudes = _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high));
            channels[half] = _mm_xor_ps(magnitudes, _mm_castsi128_ps(load(layout.sign.data() + 4 * half)));
        }
        if (_mm_movemask_epi8(halfway) != 0)
            return nullptr;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&record), times);
    _mm_storeu_ps(record.channel.data(), channels[0]);
    _mm_storeu_ps(record.channel.data() + 4, channels[1]);
    return p + layout.length;
}

// A hash of the record at `p` with its digits cleared, up to the first
// line feed after its first digit (the record's end, in a file of one
// record a line): where its digits stand and what stands between them.
std::size_t key(const char* p, const char* end)
{
    const __m128i zero = _mm_set1_epi8('0');
    const __m128i nine = _mm_set1_epi8(9);
    const __m128i line_feed = _mm_set1_epi8('\n');
    std::uint64_t hash = 0;
    bool seen_digit = false;
    for (std::size_t chunk = 0; chunk < max_chunks && p + 16 * chunk < end; ++chunk) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * chunk));
        const __m128i values = _mm_sub_epi8(bytes, zero);
        const __m128i digits = _mm_cmpeq_epi8(_mm_min_epu8(values, nine), values);
        auto lines = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, line_feed)));
        if (!seen_digit) {
            const auto digit_bits = static_cast<unsigned>(_mm_movemask_epi8(digits));
            if (digit_bits == 0)
                continue;
            // Line feeds before the first digit lead the record.
            lines &= ~((digit_bits & (0u - digit_bits)) - 1);
            seen_digit = true;
        }
        const __m128i kept = _mm_andnot_si128(digits, bytes);
        auto low = static_cast<std::uint64_t>(_mm_cvtsi128_si64(kept));
        auto high = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(kept, kept)));
        if (lines != 0) {
            // Only the bytes before the line feed.
            const auto at = static_cast<unsigned>(std::countr_zero(lines));
            const auto before = [](unsigned bytes_kept) {
                return bytes_kept >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * bytes_kept)) - 1;
            };
            low &= before(at);
            high &= at > 8 ? before(at - 8) : 0;
        }
        hash = (hash + low + chunk) * 0x9E3779B97F4A7C15ull;
        hash = (hash + high) * 0x9E3779B97F4A7C15ull;
        if (lines != 0)
            break;
    }
    return static_cast<std::size_t>(hash >> 32);
}

} // namespace

// Where the build has the AVX2 variant and the processor runs it, the
// variant's table, else this one's.
struct LayoutAccelerator::State {
#ifdef VARNEL_AVX2
    std::unique_ptr<avx2::State, avx2::StateDeleter> wide;
#endif
    std::unique_ptr<layout::Table<Layout>> table;
};
static_assert(sizeof(layout::Table<Layout>) < 1024 * 1024);

// Default-initialised: the table sets what it needs (see Layout).
LayoutAccelerator::LayoutAccelerator() : state_(new State)
{
#ifdef VARNEL_AVX2
    if (variant_.load() == Variant::fastest && avx2::supported()) {
        state_->wide = avx2::make_state();
        beyond_baseline_ = true;
        return;
    }
#endif
    state_->table.reset(new layout::Table<Layout>);
}

LayoutAccelerator::~LayoutAccelerator() = default;

std::size_t LayoutAccelerator::read_many(const char*& p, const char* end, SampleRecord* records, std::size_t count)
{
    const auto matcher = [](const Layout& layout, const char* at, const char* data_end, SampleRecord& record)
        __attribute__((always_inline))
    {
        return match(layout, at, data_end, record);
    };
#ifdef VARNEL_AVX2
    if (state_->wide) {
        const std::size_t got = avx2::read_many(*state_->wide, p, end, records, count);
        records_read_ += got;
        return got;
    }
#endif
    const std::size_t got = layout::read_many(*state_->table, p, end, records, count, matcher, key);
    records_read_ += got;
    return got;
}

void LayoutAccelerator::declined(const char* p, const char* end)
{
#ifdef VARNEL_AVX2
    if (state_->wide) {
        avx2::declined(*state_->wide, p, end);
        return;
    }
#endif
    layout::declined(*state_->table, p, end, learn, key);
}

std::uint64_t LayoutAccelerator::count_line_ends(const char* p, const char* end)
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

bool LayoutAccelerator::built()
{
    return true;
}

} // namespace varnel
