// The accelerator with SSE2, which every x86-64 processor has.
#include "layout_accelerator.hpp"

#include <algorithm>

#include <emmintrin.h>

#include "number_parse.hpp"
#include "record_grammar.hpp"

namespace varnel {
namespace {

// One bit for each of the 16 bytes that holds a digit.  The compares are
// signed: bytes from 0x80 up are negative and never digits.
__m128i digit_bytes(__m128i bytes)
{
    return _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(bytes, _mm_set1_epi8('9' + 1)));
}

// Where the numbers of a record stand, found with the record grammar.  It
// is given a record that the general parse has just read, so it only notes
// where each number is and how many digits it has; a number of a form
// that is not learnt (more than seven whole or eight digits in all, an
// exponent) ends the parse.
struct NumberPlace {
    const char* first; // the first digit
    unsigned whole;
    unsigned digits;
    bool negative;
};

class LearningCursor {
public:
    explicit LearningCursor(const char* p) : p_(p) {}

    bool start()
    {
        skip_space();
        return true;
    }
    bool space(Field)
    {
        skip_space();
        return true;
    }
    bool separator(Field)
    {
        ++p_;
        return true;
    }
    bool integer(Field, std::int32_t&) { return number(false); }
    bool real(Field, float&) { return number(true); }

    const char* end() const { return p_; }
    const NumberPlace& place(std::size_t i) const { return places_[i]; }

private:
    void skip_space()
    {
        while (is_space(*p_))
            ++p_;
    }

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
        if (channel && *p_ == '.') {
            const char* fraction = ++p_;
            while (detail::is_digit(*p_))
                ++p_;
            place.digits += static_cast<unsigned>(p_ - fraction);
        }
        return place.digits > 0 && place.whole <= 7 && place.digits <= (channel ? 8u : 7u) && *p_ != 'e' && *p_ != 'E';
    }

    const char* p_;
    std::size_t count_ = 0;
    std::array<NumberPlace, 3 + channel_count> places_{};
};

} // namespace

bool LayoutAccelerator::learn(Layout& layout, const char* p, const char* end)
{
    layout.length = 0;
    LearningCursor cursor(p);
    SampleRecord ignored;
    if (!parse_record(cursor, ignored))
        return false;
    const char* const q = cursor.end();
    if (q >= end || static_cast<std::size_t>(q - p) > max_length || !is_space(*q))
        return false;
    for (std::size_t i = 0; i < layout.numbers.size(); ++i) {
        const NumberPlace& place = cursor.place(i);
        Number& number = layout.numbers[i];
        number.negative = place.negative;
        number.offset = static_cast<std::uint8_t>(place.first - p);
        const std::uint64_t whole_bytes = place.whole == 0 ? 0 : ~std::uint64_t{0} >> (64 - 8 * place.whole);
        number.whole_values = whole_bytes & 0x0F0F0F0F0F0F0F0F;
        number.fraction_values = ~whole_bytes & 0x0F0F0F0F0F0F0F0F;
        number.digits = static_cast<std::uint8_t>(place.digits);
        number.shift = static_cast<std::uint8_t>(64 - 8 * place.digits);
        number.power = detail::small_powers_of_ten[place.digits - place.whole];
    }

    const auto length = static_cast<std::size_t>(q - p);
    layout.chunks = (length + 15) / 16;
    const __m128i ramp = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i last = _mm_set1_epi8(static_cast<char>(length - 1)); // at most 127
    for (std::size_t chunk = 0; chunk < layout.chunks; ++chunk) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * chunk));
        const __m128i at = _mm_add_epi8(ramp, _mm_set1_epi8(static_cast<char>(16 * chunk)));
        const __m128i inside = _mm_andnot_si128(_mm_cmpgt_epi8(at, last), _mm_set1_epi8(-1));
        const __m128i digits = _mm_and_si128(digit_bytes(bytes), inside);
        _mm_store_si128(reinterpret_cast<__m128i*>(layout.inside[chunk].data()), inside);
        _mm_store_si128(reinterpret_cast<__m128i*>(layout.fixed[chunk].data()),
                        _mm_and_si128(_mm_andnot_si128(digits, bytes), inside));
        layout.digit_bits[chunk] = static_cast<std::uint32_t>(_mm_movemask_epi8(digits));
    }
    layout.length = length;
    return true;
}

const char* LayoutAccelerator::match(const Layout& layout, const char* p, const char* end, SampleRecord& record) const
{
    // The byte after the record is the NUL at `end` at the latest, which is
    // not white space.  The chunks reach at most 15 bytes past the record,
    // into the padding.
    if (layout.length == 0 || static_cast<std::size_t>(end - p) < layout.length || !is_space(p[layout.length]))
        return nullptr;
    for (std::size_t chunk = 0; chunk < layout.chunks; ++chunk) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * chunk));
        const __m128i inside = _mm_load_si128(reinterpret_cast<const __m128i*>(layout.inside[chunk].data()));
        const __m128i digits = _mm_and_si128(digit_bytes(bytes), inside);
        const __m128i others = _mm_and_si128(_mm_andnot_si128(digits, bytes), inside);
        const __m128i fixed = _mm_load_si128(reinterpret_cast<const __m128i*>(layout.fixed[chunk].data()));
        if (static_cast<std::uint32_t>(_mm_movemask_epi8(digits)) != layout.digit_bits[chunk]
            || _mm_movemask_epi8(_mm_cmpeq_epi8(others, fixed)) != 0xFFFF)
            return nullptr;
    }

    // The whole digits, then the fraction's digits moved down over the point.
    const auto number = [p](const Number& n) {
        const char* first = p + n.offset;
        const std::uint64_t values = (detail::load8(first) & n.whole_values)
                                     | (detail::load8(first + 1) & n.fraction_values);
        return detail::eight_digit_values(values << n.shift);
    };
    std::int32_t* const times[] = {&record.hour, &record.minute, &record.second};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto value = static_cast<std::int32_t>(number(layout.numbers[i]));
        *times[i] = layout.numbers[i].negative ? -value : value;
    }
    for (std::size_t c = 0; c < channel_count; ++c) {
        const Number& n = layout.numbers[3 + c];
        float magnitude = 0;
        if (!detail::short_value(number(n), n.digits, n.power, magnitude))
            return nullptr;
        record.channel[c] = n.negative ? -magnitude : magnitude;
    }
    return p + layout.length;
}

const char* LayoutAccelerator::read(const char* p, const char* end, SampleRecord& record)
{
    for (const std::size_t which : {newest_, 1 - newest_}) {
        if (const char* next = match(layouts_[which], p, end, record)) {
            newest_ = which;
            misses_ = 0;
            ++records_read_;
            return next;
        }
    }
    return nullptr;
}

void LayoutAccelerator::declined(const char* p, const char* end)
{
    // Learn the new layout in place of the older one, but not on every
    // record when the layouts keep changing.
    ++misses_;
    if ((misses_ <= 4 || misses_ % 64 == 0) && learn(layouts_[1 - newest_], p, end))
        newest_ = 1 - newest_;
}

std::uint64_t LayoutAccelerator::count_line_ends(const char*& p, const char* end)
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
    return total;
}

bool LayoutAccelerator::built()
{
    return true;
}

} // namespace varnel
