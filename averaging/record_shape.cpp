/*
 * Reads records laid out byte for byte like an earlier one without scanning them. learn walks one
 * record and keeps, for each sixteen-byte chunk, where its digits stand and what the other bytes
 * are, and for each number how to gather its digits. read compares a new record with these masks,
 * then converts the numbers by mask and shift. On any mismatch it returns nullptr, and
 * RecordReader falls back to general parsing. Without SSE2 no layout is learned.
 */
#include "record_shape.hpp"

#include "number_parse.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace varnel {

#if defined(__SSE2__)

namespace {

// One bit for each of the 16 bytes that holds a digit.  The compares are
// signed: bytes from 0x80 up are negative and never digits.
__m128i digit_bytes(__m128i bytes)
{
    return _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(bytes, _mm_set1_epi8('9' + 1)));
}

} // namespace

// The layout starts at p, leading white space included, and ends with the last channel value.
// Memory behind end must be readable, since the last chunk can reach fifteen bytes beyond the
// record.
bool RecordShape::learn(const char* p, const char* end)
{
    // A failed learn leaves the length at zero, which read refuses, so half-filled numbers are
    // never used.
    length_ = 0;
    const char* q = p;
    const auto skip_space = [&q] {
        while (is_space(*q))
            ++q;
    };
    skip_space();
    for (std::size_t field = 0; field < numbers_.size(); ++field) {
        const bool channel = field >= 3;
        if (field == 1 || field == 2)
            ++q; // the separator, whatever it is
        skip_space();
        Number& number = numbers_[field];
        number.negative = *q == '-';
        if (*q == '-' || *q == '+')
            ++q;
        const char* const first = q;
        while (detail::is_digit(*q))
            ++q;
        const auto whole = static_cast<unsigned>(q - first);
        unsigned digits = whole;
        if (channel && *q == '.') {
            const char* fraction = ++q;
            while (detail::is_digit(*q))
                ++q;
            digits += static_cast<unsigned>(q - fraction);
        }
        // Eight digit values fill one 64-bit word, and a time of seven digits always fits in 32
        // bits. A number that touches end may be incomplete.
        if (digits == 0 || whole > 7 || digits > (channel ? 8u : 7u) || *q == 'e' || *q == 'E' || q >= end
            || static_cast<std::size_t>(q - p) > max_length)
            return false;
        number.offset = static_cast<std::uint8_t>(first - p);
        // For "12.5" whole is 2 and the mask is 0xFFFF. A whole of 0 is set apart because shifting
        // by 64 bits is undefined.
        const std::uint64_t whole_bytes = whole == 0 ? 0 : ~std::uint64_t{0} >> (64 - 8 * whole);
        number.whole_values = whole_bytes & 0x0F0F0F0F0F0F0F0F;
        number.fraction_values = ~whole_bytes & 0x0F0F0F0F0F0F0F0F;
        number.digits = static_cast<std::uint8_t>(digits);
        number.shift = static_cast<std::uint8_t>(64 - 8 * digits);
        number.power = detail::small_powers_of_ten[digits - whole];
    }
    if (!is_space(*q))
        return false;

    const auto length = static_cast<std::size_t>(q - p);
    chunks_ = (length + 15) / 16;
    const __m128i ramp = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i last = _mm_set1_epi8(static_cast<char>(length - 1)); // at most 127
    for (std::size_t chunk = 0; chunk < chunks_; ++chunk) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * chunk));
        const __m128i at = _mm_add_epi8(ramp, _mm_set1_epi8(static_cast<char>(16 * chunk)));
        // With a length of 20, the second chunk keeps bytes 16 to 19 and clears the rest.
        const __m128i inside = _mm_andnot_si128(_mm_cmpgt_epi8(at, last), _mm_set1_epi8(-1));
        const __m128i digits = _mm_and_si128(digit_bytes(bytes), inside);
        _mm_store_si128(reinterpret_cast<__m128i*>(inside_[chunk].data()), inside);
        _mm_store_si128(reinterpret_cast<__m128i*>(fixed_[chunk].data()),
                        _mm_and_si128(_mm_andnot_si128(digits, bytes), inside));
        digit_bits_[chunk] = static_cast<std::uint32_t>(_mm_movemask_epi8(digits));
    }
    length_ = length;
    return true;
}

const char* RecordShape::read(const char* p, const char* end, SampleRecord& record) const
{
    // The byte after the record is the NUL at `end` at the latest, which is
    // not white space.
    if (length_ == 0 || static_cast<std::size_t>(end - p) < length_ || !is_space(p[length_]))
        return nullptr;
    for (std::size_t chunk = 0; chunk < chunks_; ++chunk) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * chunk));
        const __m128i inside = _mm_load_si128(reinterpret_cast<const __m128i*>(inside_[chunk].data()));
        const __m128i digits = _mm_and_si128(digit_bytes(bytes), inside);
        const __m128i others = _mm_and_si128(_mm_andnot_si128(digits, bytes), inside);
        const __m128i fixed = _mm_load_si128(reinterpret_cast<const __m128i*>(fixed_[chunk].data()));
        // Digits may differ in value but not in place; signs, separators, white space and points
        // must be the same bytes as before.
        if (static_cast<std::uint32_t>(_mm_movemask_epi8(digits)) != digit_bits_[chunk]
            || _mm_movemask_epi8(_mm_cmpeq_epi8(others, fixed)) != 0xFFFF)
            return nullptr;
    }

    // The whole digits, then the fraction's digits moved down over the point.
    const auto number = [p](const Number& n) {
        const char* first = p + n.offset;
        // "12.5" gives the values 1, 2 and 5 in the low bytes. The shift of 40 drops whatever
        // follows them and puts five zeros in front, which makes 125; n.power accounts for the one
        // fraction digit.
        const std::uint64_t values = (detail::load8(first) & n.whole_values) | (detail::load8(first + 1) & n.fraction_values);
        return detail::eight_digit_values(values << n.shift);
    };
    std::int32_t* const times[] = {&record.hour, &record.minute, &record.second};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto value = static_cast<std::int32_t>(number(numbers_[i]));
        *times[i] = numbers_[i].negative ? -value : value;
    }
    for (std::size_t c = 0; c < channel_count; ++c) {
        const Number& n = numbers_[3 + c];
        float magnitude = 0;
        // The times, and perhaps some channels, are already overwritten here, so after nullptr the
        // caller must fill the record afresh.
        if (!detail::short_value(number(n), n.digits, n.power, magnitude))
            return nullptr;
        record.channel[c] = n.negative ? -magnitude : magnitude;
    }
    return p + length_;
}

#else

bool RecordShape::learn(const char*, const char*)
{
    return false;
}

const char* RecordShape::read(const char*, const char*, SampleRecord&) const
{
    return nullptr;
}

#endif

} // namespace varnel
