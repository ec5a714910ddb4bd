#pragma once

// A record read whole (see record_runs.hpp) with SSE4.1: the masks of 64
// bytes in four registers, the eight numbers in four.  In functions
// compiled for SSE4.1, which the SSE2 path reads records whole with where
// the processor has it: only layout_accelerator_sse2.cpp and the reader's
// tests include this.

#include <array>
#include <cstddef>
#include <cstdint>

#include <immintrin.h>

#include "reading/accelerators/record_runs.hpp"
#include "reading/buffered_records.hpp"
#include "record/sample_record.hpp"

namespace varnel::layout {

// The constants of the loop, 16 bytes each, kept as the AVX2 ones are.
struct WholeRecordConstants {
    __m128i digits; // digit_entries
    __m128i spaces; // space_entries
    __m128i zero_digit;
    __m128i point;
    __m128i minus;
    __m128i tens;     // bytes 10, 1
    __m128i hundreds; // 16 bits 100, 1
    __m128i myriads;  // 16 bits 10000, 1
    __m128i exact;    // 2^24 - 1, the largest mantissa that a float holds for all below it
};

[[gnu::target("sse4.1")]] inline __m128i held_sse41(const void* at)
{
    __m128i value = _mm_load_si128(static_cast<const __m128i*>(at));
    __asm__("" : "+x"(value));
    return value;
}

[[gnu::target("sse4.1")]] inline WholeRecordConstants whole_record_constants()
{
    return {held_sse41(digit_entries.data()),           held_sse41(space_entries.data()),
            held_sse41(eight_words<0x30303030>.data()), held_sse41(eight_words<0x2E2E2E2E>.data()),
            held_sse41(eight_words<0x2D2D2D2D>.data()), held_sse41(eight_words<0x010A010A>.data()),
            held_sse41(eight_words<0x00010064>.data()), held_sse41(eight_words<0x00012710>.data()),
            held_sse41(eight_words<0x00FFFFFF>.data())};
}

[[gnu::target("sse4.1")]] inline std::uint64_t bits_of(__m128i b0, __m128i b1, __m128i b2, __m128i b3)
{
    const auto bits = [](__m128i set) __attribute__((target("sse4.1")))
    {
        return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(set)));
    };
    return bits(b0) | bits(b1) << 16 | bits(b2) << 32 | bits(b3) << 48;
}

[[gnu::target("sse4.1")]] inline __m128i space_bytes(const WholeRecordConstants& k, __m128i bytes)
{
    return _mm_cmpeq_epi8(_mm_shuffle_epi8(k.spaces, bytes), bytes);
}

[[gnu::target("sse4.1")]] inline __m128i digit_bytes(const WholeRecordConstants& k, __m128i bytes)
{
    return _mm_cmpeq_epi8(_mm_shuffle_epi8(k.digits, bytes), bytes);
}

[[gnu::target("sse4.1")]] inline ByteMasks byte_masks(const WholeRecordConstants& k, const char* at)
{
    __m128i b[4];
    for (std::size_t i = 0; i < 4; ++i)
        b[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * i));
    return {bits_of(space_bytes(k, b[0]), space_bytes(k, b[1]), space_bytes(k, b[2]), space_bytes(k, b[3])),
            bits_of(digit_bytes(k, b[0]), digit_bytes(k, b[1]), digit_bytes(k, b[2]), digit_bytes(k, b[3])),
            bits_of(_mm_cmpeq_epi8(b[0], k.point), _mm_cmpeq_epi8(b[1], k.point), _mm_cmpeq_epi8(b[2], k.point),
                    _mm_cmpeq_epi8(b[3], k.point)),
            bits_of(_mm_cmpeq_epi8(b[0], k.minus), _mm_cmpeq_epi8(b[1], k.minus), _mm_cmpeq_epi8(b[2], k.minus),
                    _mm_cmpeq_epi8(b[3], k.minus))};
}

// The values of two channels, in 32 bits each, from the two fours of
// digits in each 64 bits of two registers of two channels each.
[[gnu::target("sse4.1")]] inline __m128i four_mantissas(const WholeRecordConstants& k, __m128i first, __m128i second)
{
    const auto fours = [&k](__m128i characters) __attribute__((target("sse4.1")))
    {
        return _mm_madd_epi16(_mm_maddubs_epi16(_mm_subs_epu8(characters, k.zero_digit), k.tens), k.hundreds);
    };
    return _mm_madd_epi16(_mm_packs_epi32(fours(first), fours(second)), k.myriads);
}

// Their signs, in the sign bit of each 32 bits: a lane's minus sign, 255
// summed in its 64 bits, packed to 32.
[[gnu::target("sse4.1")]] inline __m128i four_signs(const WholeRecordConstants& k, __m128i first, __m128i second)
{
    const __m128i zero = _mm_setzero_si128();
    return _mm_slli_epi32(_mm_packs_epi32(_mm_sad_epu8(_mm_cmpeq_epi8(first, k.minus), zero),
                                          _mm_sad_epu8(_mm_cmpeq_epi8(second, k.minus), zero)),
                          31);
}

// Four values from their mantissas, their divisors and their signs, as
// short_record_avx2 computes eight.
[[gnu::target("sse4.1")]] inline __m128 four_values(const WholeRecordConstants& k, __m128i mantissas, __m128 divisors,
                                                    __m128i signs)
{
    __m128 values;
    const __m128i long_ones = _mm_cmpgt_epi32(mantissas, k.exact);
    if (_mm_testz_si128(long_ones, long_ones)) {
        values = _mm_div_ps(_mm_cvtepi32_ps(mantissas), divisors);
    } else {
        const __m128d low = _mm_div_pd(_mm_cvtepi32_pd(mantissas), _mm_cvtps_pd(divisors));
        const __m128d high = _mm_div_pd(_mm_cvtepi32_pd(_mm_srli_si128(mantissas, 8)),
                                        _mm_cvtps_pd(_mm_movehl_ps(divisors, divisors)));
        values = _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high));
    }
    return _mm_xor_ps(values, _mm_castsi128_ps(signs));
}

// What short_record_avx2 reads, read the same with SSE4.1.
[[gnu::target("sse4.1"), gnu::always_inline]] inline const char* short_record_sse41(const WholeRecordConstants& k,
                                                                                    const char* p, const char* end,
                                                                                    SampleRecord& record,
                                                                                    const char*& next)
{
    if (end - p < static_cast<std::ptrdiff_t>(8 + short_record_reach) || !short_time(p, k.zero_digit, k.digits, record))
        return nullptr;
    p += 8;
    const ByteMasks masks = byte_masks(k, p);
    Runs runs = Runs::of(masks);
    const std::uint64_t bad = bad_bytes(masks, runs.starts, runs.ends);
    __m128 low_divisors = _mm_setzero_ps();
    __m128 high_divisors = _mm_setzero_ps();
    std::uint64_t start = 0;
    // Two channels to a register, each channel's digits in its high half.
    const __m128i d0 = runs.next_divided<0, false>(p, low_divisors, start);
    const __m128i d1 = runs.next_divided<1, false>(p, low_divisors, start);
    const __m128i d01 = _mm_unpackhi_epi64(d0, d1);
    const __m128i d2 = runs.next_divided<2, false>(p, low_divisors, start);
    const __m128i d3 = runs.next_divided<3, false>(p, low_divisors, start);
    const __m128i d23 = _mm_unpackhi_epi64(d2, d3);
    const __m128i d4 = runs.next_divided<0, false>(p, high_divisors, start);
    const __m128i d5 = runs.next_divided<1, false>(p, high_divisors, start);
    const __m128i d45 = _mm_unpackhi_epi64(d4, d5);
    const __m128i d6 = runs.next_divided<2, false>(p, high_divisors, start);
    const __m128i d7 = runs.next_divided<3, false>(p, high_divisors, start);
    const __m128i d67 = _mm_unpackhi_epi64(d6, d7);
    const std::uint64_t last = runs.end_of<false>(start);
    if (!fits(bad, last, low_divisors, high_divisors))
        return nullptr;
    const __m128 low = four_values(k, four_mantissas(k, d01, d23), low_divisors, four_signs(k, d01, d23));
    const __m128 high = four_values(k, four_mantissas(k, d45, d67), high_divisors, four_signs(k, d45, d67));
    _mm_storeu_ps(record.channel.data(), low);
    _mm_storeu_ps(record.channel.data() + 4, high);
    next = runs.starts != 0 ? p + Runs::first<false>(runs.starts) : nullptr;
    return p + last;
}

// Reads records at `from` with short_record_sse41 (see read_whole_records).
[[gnu::target("sse4.1"), gnu::noinline, gnu::flatten]] inline std::size_t
read_short_records_sse41(const char*& from, const char* end, SampleRecord* records, std::size_t count)
{
    const WholeRecordConstants k = whole_record_constants();
    return read_whole_records(
        from, records,
        count, [&](const char* start, SampleRecord& record, const char*& next) __attribute__((target("sse4.1"))) {
            return short_record_sse41(k, start, end, record, next);
        });
}

} // namespace varnel::layout
