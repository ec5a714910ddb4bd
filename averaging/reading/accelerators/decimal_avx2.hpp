#pragma once

// A channel value's parse with the byte shuffles and byte multiplications
// that every processor with AVX2 has, in functions compiled for AVX2
// alone: only layout_accelerator_avx2.cpp includes this.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include <immintrin.h>

#include "reading/number_parse.hpp"

namespace varnel::layout {

// The shuffles that take the digits of a number of `whole` digits before
// the point and `fraction` after it (found by whole * 16 + fraction) from
// the sixteen bytes at its first digit to the last bytes of a register, in
// order, the point left out; the rest of the register is cleared.
alignas(16) inline constexpr auto digit_shuffles = [] {
    std::array<std::array<std::uint8_t, 16>, 16 * 16> table{};
    for (unsigned whole = 0; whole < 16; ++whole)
        for (unsigned fraction = 0; fraction < 16; ++fraction) {
            auto& shuffle = table[whole * 16 + fraction];
            shuffle.fill(0x80);
            if (whole + fraction > 15)
                continue;
            for (unsigned k = 0; k < fraction; ++k)
                shuffle[15 - k] = static_cast<std::uint8_t>(whole + fraction - k);
            for (unsigned k = 0; k < whole; ++k)
                shuffle[15 - fraction - k] = static_cast<std::uint8_t>(whole - 1 - k);
        }
    return table;
}();

// The number that sixteen digit values spell, one a byte (0 to 9), the
// first digit in the lowest byte.
[[gnu::target("avx2")]] inline std::uint64_t sixteen_digits_avx2(__m128i digits)
{
    const __m128i pairs = _mm_maddubs_epi16(digits, _mm_set1_epi16(1 << 8 | 10));
    const __m128i fours = _mm_madd_epi16(pairs, _mm_set1_epi32(1 << 16 | 100));
    const __m128i eights = _mm_madd_epi16(_mm_packus_epi32(fours, fours), _mm_set1_epi32(1 << 16 | 10000));
    const auto both = static_cast<std::uint64_t>(_mm_cvtsi128_si64(eights));
    constexpr std::uint64_t eight_digits = 100'000'000;
    return (both & 0xFFFFFFFF) * eight_digits + (both >> 32);
}

// The mantissa of a decimal of `whole` digits before the point and
// `fraction` after it (1 to 15 in all), whose shape is whole * 16 +
// fraction, given its sixteen bytes from its first digit (or point) less
// '0': its digits taken by one shuffle.
[[gnu::target("avx2")]] inline std::uint64_t mantissa_avx2(__m128i values, unsigned shape)
{
    return sixteen_digits_avx2(
        _mm_shuffle_epi8(values, _mm_load_si128(reinterpret_cast<const __m128i*>(digit_shuffles[shape].data()))));
}

// The same, given the digits before the point and after it.
[[gnu::target("avx2")]] inline std::uint64_t mantissa_avx2(__m128i values, unsigned whole, unsigned fraction)
{
    return mantissa_avx2(values, whole * 16 + fraction);
}

// What sse2_decimal reads, read the same, with one shuffle where it
// closes up the digits with masks and a second load.
[[gnu::target("avx2"), gnu::always_inline]] inline const char* avx2_decimal(const char* p, float& value)
{
    const auto sign = static_cast<unsigned char>(*p);
    p += detail::byte_tables.sign_length[sign];
    const __m128i values = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi8('0'));
    const __m128i digits = _mm_cmpeq_epi8(_mm_min_epu8(values, _mm_set1_epi8(9)), values);
    const unsigned stops = ~static_cast<unsigned>(_mm_movemask_epi8(digits));
    const auto whole = static_cast<unsigned>(std::countr_zero(stops));
    unsigned end = whole;
    unsigned fraction = 0;
    if (p[whole] == '.') {
        end = static_cast<unsigned>(std::countr_zero(stops & (stops - 1)));
        fraction = end - whole - 1;
    }
    // No digit, or a number that may go on past the sixteen bytes.
    if (whole + fraction - 1 >= 15 || end >= 16)
        return nullptr;
    float magnitude = 0;
    const char* const after = detail::scaled_decimal(p + end, mantissa_avx2(values, whole, fraction), fraction,
                                                     magnitude);
    value = magnitude * detail::byte_tables.sign_factor[sign];
    return after;
}

} // namespace varnel::layout
