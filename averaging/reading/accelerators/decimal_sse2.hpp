#pragma once

// A channel value's parse with SSE2, for the paths that have it: only
// layout_accelerator_sse2.cpp and _avx2.cpp include this.

#include <bit>
#include <cstddef>
#include <cstdint>

#include <emmintrin.h>

#include "reading/number_parse.hpp"

namespace varnel::layout {

// Sixteen zero bytes and sixteen of all ones: the sixteen from the k-th
// on have ones in their last k.
alignas(32) inline constexpr unsigned char last_bytes_window[32] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Ones in the last `k` bytes (0 to 16).
inline __m128i last_bytes(unsigned k)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(last_bytes_window + k));
}

// The number that sixteen digit values spell, one a byte (0 to 9), the
// first digit in the lowest byte: pairs, fours and eights in 16- and 32-bit
// lanes, then the two eights in one 64-bit number.
inline std::uint64_t sixteen_digits(__m128i digits)
{
    const __m128i pairs = _mm_add_epi16(
        _mm_mullo_epi16(_mm_and_si128(digits, _mm_set1_epi16(0xFF)), _mm_set1_epi16(10)), _mm_srli_epi16(digits, 8));
    const __m128i fours = _mm_madd_epi16(pairs, _mm_set1_epi32(1 << 16 | 100));
    const __m128i eights = _mm_madd_epi16(_mm_packs_epi32(fours, fours), _mm_set1_epi32(1 << 16 | 10000));
    const auto both = static_cast<std::uint64_t>(_mm_cvtsi128_si64(eights));
    constexpr std::uint64_t eight_digits = 100'000'000;
    return (both & 0xFFFFFFFF) * eight_digits + (both >> 32);
}

// The digit values of a decimal at `p`, its first digit (or point), of
// `whole` digits before the point and `fraction` after it (1 to 15 in all,
// with its point where it has a fraction), closed up over the point: the
// last in byte 15, the bytes before them cleared.  Reads the sixteen bytes
// that end with the point, or with the byte after the digits where it has
// no fraction: the whole digits move up one byte, over it.  So it needs
// reach_before readable bytes before the data.
[[gnu::always_inline]] inline __m128i closed_up_digits(const char* p, unsigned whole, unsigned fraction)
{
    const unsigned span = whole + 1 + fraction;
    const __m128i tail = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + span - 16)),
                                      _mm_set1_epi8('0'));
    const __m128i fraction_bytes = last_bytes(fraction);
    return _mm_or_si128(_mm_and_si128(tail, fraction_bytes),
                        _mm_andnot_si128(fraction_bytes, _mm_and_si128(_mm_slli_si128(tail, 1), last_bytes(span - 1))));
}

// A decimal at `p`, its sign included, as parse_float reads it, where its
// digits and point span at most fifteen bytes and an exponent of at most
// three digits may follow: sets `value` and returns its end, or returns
// nullptr for every other form and for a value that the general parse's
// careful conversion would be needed for.  Reads sixteen bytes from `p`
// and the sixteen that end with the number's last digit, so it needs the
// reader's padding after the data and reach_before bytes before it.
[[gnu::always_inline]] inline const char* sse2_decimal(const char* p, float& value)
{
    const auto sign = static_cast<unsigned char>(*p);
    p += detail::byte_tables.sign_length[sign];
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i values = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
    const __m128i digits = _mm_cmpeq_epi8(_mm_min_epu8(values, _mm_set1_epi8(9)), values);
    // A bit for each byte that is no digit, and for each beyond the sixteen.
    const unsigned stops = ~static_cast<unsigned>(_mm_movemask_epi8(digits));
    const auto whole = static_cast<unsigned>(std::countr_zero(stops));
    unsigned end = whole;
    unsigned fraction = 0;
    // The point, or the byte after the whole digits, as if it were one,
    // stands at `span` - 1: the digits lie in the bytes before `span`.
    unsigned span = whole + 1;
    if (p[whole] == '.') {
        end = static_cast<unsigned>(std::countr_zero(stops & (stops - 1)));
        fraction = end - whole - 1;
        span = end;
    }
    // No digit, or a number that may go on past the sixteen bytes.
    if (span - 2 >= 15 || end >= 16)
        return nullptr;
    float magnitude = 0;
    const char* const after = detail::scaled_decimal(p + end, sixteen_digits(closed_up_digits(p, whole, fraction)),
                                                     fraction, magnitude);
    value = magnitude * detail::byte_tables.sign_factor[sign];
    return after;
}

} // namespace varnel::layout
