// The accelerator with SSE2, which every x86-64 processor has.
#include "layout_accelerator.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>

#include <emmintrin.h>

#include "number_parse.hpp"
#include "record_grammar.hpp"

namespace varnel {
namespace {

// Where the numbers of a record stand, found with the record grammar.  It
// is given a record that the general parse has just read, so it only notes
// where each number is and how many digits it has; a number of a form
// that is not learnt (more than seven whole or eight digits in all, an
// exponent) ends the parse.
struct NumberPlace {
    const char* first; // the first digit
    unsigned whole;
    unsigned digits;
    bool point;
    bool negative;
};

class LearningCursor : public BufferedScan {
public:
    using BufferedScan::BufferedScan;

    bool integer(Field, std::int32_t&) { return number(false); }
    bool real(Field, float&) { return number(true); }

    const NumberPlace& place(std::size_t i) const { return places_[i]; }

private:
    bool number(bool channel)
    {
        NumberPlace& place = places_[count_++];
        place.negative = *p_ == '-';
        if (*p_ == '-' || *p_ == '+')
            ++p_;
        place.first = p_;
        while (detail::is_digit(*p_))
            ++p_;
        place.whole = static_cast<unsigned>(p_ - place.first);
        place.digits = place.whole;
        place.point = channel && *p_ == '.';
        if (place.point) {
            const char* fraction = ++p_;
            while (detail::is_digit(*p_))
                ++p_;
            place.digits += static_cast<unsigned>(p_ - fraction);
        }
        return place.digits > 0 && place.whole <= 7 && place.digits <= (channel ? 8u : 7u) && *p_ != 'e' && *p_ != 'E';
    }

    std::size_t count_ = 0;
    std::array<NumberPlace, 3 + channel_count> places_{};
};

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

struct Layout {
    std::size_t length = 0; // 0 while nothing is learnt
    std::size_t chunks = 0;
    // A record fits when no byte of it has the top bit set in
    // (byte ^ expected) + add, saturated: the bytes that are no digit are
    // those learnt, and the digits are digits.
    alignas(16) std::array<std::array<unsigned char, 16>, max_chunks> expected{};
    alignas(16) std::array<std::array<unsigned char, 16>, max_chunks> add{};
    alignas(16) std::array<std::array<unsigned char, 16>, max_chunks> inside{}; // 0xFF within the record
    std::array<std::uint8_t, lanes> last{};
    alignas(16) std::array<std::array<std::uint64_t, 2>, lanes / 2> low{};
    alignas(16) std::array<std::array<std::uint64_t, 2>, lanes / 2> high{};
    alignas(16) std::array<std::int32_t, 4> time_sign{};         // -1 for a negative hour, minute or second
    alignas(16) std::array<double, channel_count> power{};       // 10 to the number of fraction digits
    alignas(16) std::array<std::uint32_t, channel_count> sign{}; // the sign bit of a negative channel
};

bool learn(Layout& layout, const char* p, const char* end);
// Inlined into read_many(), the loop the program spends most of its time in.
[[gnu::always_inline]] inline const char* match(const Layout& layout, const char* p, const char* end,
                                                SampleRecord& record);

} // namespace

// The layouts learnt last: a value that wavers around zero, or around a
// power of ten, switches a record between two.
struct LayoutAccelerator::State {
    std::array<Layout, 2> layouts{};
    std::size_t newest = 0;
    std::uint32_t misses = 0;
};

LayoutAccelerator::LayoutAccelerator() : state_(std::make_unique<State>())
{
}

LayoutAccelerator::~LayoutAccelerator() = default;

namespace {

bool learn(Layout& layout, const char* p, const char* end)
{
    layout = {};
    LearningCursor cursor(p);
    SampleRecord ignored;
    if (!parse_record(cursor, ignored))
        return false;
    const char* const q = cursor.end();
    if (q >= end || static_cast<std::size_t>(q - p) > LayoutAccelerator::max_length || !is_space(*q))
        return false;
    const auto length = static_cast<std::size_t>(q - p);

    // The top `count` bytes of a lane, as digit values.
    const auto top_bytes = [](unsigned count) {
        return count == 0 ? std::uint64_t{0} : (~std::uint64_t{0} << (64 - 8 * count)) & 0x0F0F0F0F0F0F0F0F;
    };
    layout.last.fill(8); // the unused lane reads the record's first bytes, and keeps none
    for (std::size_t i = 0; i < 3 + channel_count; ++i) {
        const NumberPlace& place = cursor.place(i);
        const std::size_t lane = i < 3 ? i : i + 1;
        const unsigned fraction = place.digits - place.whole;
        const auto first = static_cast<std::size_t>(place.first - p);
        // A fraction's digits stand one byte further on, behind the point.
        layout.last[lane] = static_cast<std::uint8_t>(first + place.whole + fraction - 1 + (fraction > 0 ? 1 : 0));
        const std::uint64_t fraction_digits = top_bytes(fraction);
        const std::uint64_t whole_digits = top_bytes(fraction + place.whole) & ~top_bytes(fraction);
        layout.low[lane / 2][lane % 2] = fraction > 0 ? fraction_digits : whole_digits;
        layout.high[lane / 2][lane % 2] = fraction > 0 ? whole_digits : 0;
        if (i < 3) {
            layout.time_sign[i] = place.negative ? -1 : 0;
        } else {
            layout.power[i - 3] = static_cast<double>(detail::small_powers_of_ten[fraction]);
            layout.sign[i - 3] = place.negative ? 0x80000000u : 0u;
        }
    }

    layout.chunks = (length + 15) / 16;
    for (std::size_t k = 0; k < length; ++k) {
        const bool digit = detail::is_digit(p[k]);
        layout.expected[k / 16][k % 16] = digit ? '0' : static_cast<unsigned char>(p[k]);
        layout.add[k / 16][k % 16] = digit ? 0x76 : 0x7F;
        layout.inside[k / 16][k % 16] = 0xFF;
    }
    layout.length = length;
    return true;
}

const char* match(const Layout& layout, const char* p, const char* end, SampleRecord& record)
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
    for (std::size_t half = 0; half < 2; ++half) {
        const __m128i values = four_values(digits[2 + 2 * half], digits[3 + 2 * half]);
        const double* power = layout.power.data() + 4 * half;
        const __m128d low = _mm_div_pd(_mm_cvtepi32_pd(values), _mm_load_pd(power));
        const __m128d high = _mm_div_pd(_mm_cvtepi32_pd(_mm_unpackhi_epi64(values, values)), _mm_load_pd(power + 2));
        const __m128 magnitudes = _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high));
        channels[half] = _mm_xor_ps(magnitudes, _mm_castsi128_ps(load(layout.sign.data() + 4 * half)));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&record), times);
    _mm_storeu_ps(record.channel.data(), channels[0]);
    _mm_storeu_ps(record.channel.data() + 4, channels[1]);
    return p + layout.length;
}

} // namespace

std::size_t LayoutAccelerator::read_many(const char*& p, const char* end, SampleRecord* records, std::size_t count)
{
    State& s = *state_;
    std::size_t got = 0;
    while (got < count) {
        const char* next = match(s.layouts[s.newest], p, end, records[got]);
        if (next == nullptr) {
            next = match(s.layouts[1 - s.newest], p, end, records[got]);
            if (next == nullptr)
                break;
            s.newest = 1 - s.newest;
        }
        p = next;
        ++got;
    }
    if (got > 0)
        s.misses = 0;
    records_read_ += got;
    return got;
}

void LayoutAccelerator::declined(const char* p, const char* end)
{
    // Learn the new layout in place of the older one, but not on every
    // record when the layouts keep changing.
    State& s = *state_;
    ++s.misses;
    if ((s.misses <= 4 || s.misses % 64 == 0) && learn(s.layouts[1 - s.newest], p, end))
        s.newest = 1 - s.newest;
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
