#pragma once

// A record read whole (see record_runs.hpp) with AVX2: the masks of 64
// bytes in two registers, the eight numbers in two.  In functions compiled
// for AVX2 with BMI1 and BMI2, which every processor that avx2_runs()
// accepts has: only layout_accelerator_avx2.cpp and the reader's tests
// include this.

#include <array>
#include <cstddef>
#include <cstdint>

#include <immintrin.h>

#include "reading/accelerators/record_runs.hpp"
#include "reading/buffered_records.hpp"
#include "record/sample_record.hpp"

namespace varnel::layout {

// The constants of the loop, 32 bytes each, read from memory and kept
// where the compiler puts them: in a register, or memory as an operand,
// never built anew for every record.
struct ShortRecordConstants {
    __m256i digits; // digit_entries
    __m256i spaces; // space_entries
    __m256i zero_digit;
    __m256i point;
    __m256i minus;
    __m256i tens;     // bytes 10, 1
    __m256i hundreds; // 16 bits 100, 1
    __m256i myriads;  // 16 bits 10000, 1
    __m256 powers;    // 10 to 0 to 7
    __m256i exact;    // 2^24 - 1, the largest mantissa that a float holds for all below it
};

[[gnu::target("avx2")]] inline __m256i held(const void* at)
{
    __m256i value = _mm256_load_si256(static_cast<const __m256i*>(at));
    __asm__("" : "+x"(value));
    return value;
}

[[gnu::target("avx2")]] inline ShortRecordConstants short_record_constants()
{
    return {held(digit_entries.data()),
            held(space_entries.data()),
            held(eight_words<0x30303030>.data()),
            held(eight_words<0x2E2E2E2E>.data()),
            held(eight_words<0x2D2D2D2D>.data()),
            held(eight_words<0x010A010A>.data()),
            held(eight_words<0x00010064>.data()),
            held(eight_words<0x00012710>.data()),
            _mm256_castsi256_ps(held(short_powers.data())),
            held(eight_words<0x00FFFFFF>.data())};
}

[[gnu::target("avx2")]] inline std::uint64_t bits_of(__m256i low, __m256i high)
{
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(high))) << 32
           | static_cast<std::uint32_t>(_mm256_movemask_epi8(low));
}

[[gnu::target("avx2")]] inline __m256i space_bytes(const ShortRecordConstants& k, __m256i bytes)
{
    return _mm256_cmpeq_epi8(_mm256_shuffle_epi8(k.spaces, bytes), bytes);
}

[[gnu::target("avx2")]] inline __m256i digit_bytes(const ShortRecordConstants& k, __m256i bytes)
{
    return _mm256_cmpeq_epi8(_mm256_shuffle_epi8(k.digits, bytes), bytes);
}

[[gnu::target("avx2")]] inline ByteMasks byte_masks(const ShortRecordConstants& k, const char* at)
{
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32));
    return {bits_of(space_bytes(k, low), space_bytes(k, high)), bits_of(digit_bytes(k, low), digit_bytes(k, high)),
            bits_of(_mm256_cmpeq_epi8(low, k.point), _mm256_cmpeq_epi8(high, k.point)),
            bits_of(_mm256_cmpeq_epi8(low, k.minus), _mm256_cmpeq_epi8(high, k.minus))};
}

// The values of the two fours of digits in each 64 bits, from digit
// characters and zeros.
[[gnu::target("avx2")]] inline __m256i run_fours(const ShortRecordConstants& k, __m256i characters)
{
    return _mm256_madd_epi16(_mm256_maddubs_epi16(_mm256_subs_epu8(characters, k.zero_digit), k.tens), k.hundreds);
}

// Reads the record at `p`, where no white space stands, into `record` as
// parse_record would, where its time has the short form and its channel
// values are each an optional minus sign, at most eight digits and an
// optional point, with white space before each and after the last.
// Returns the record's end, or nullptr, having perhaps set parts of
// `record`, for any other record or where the masks would reach `end`
// (the caller then reads it number by number).  Sets `next` to the first
// byte of the record after it where the masks see one, else to nullptr.
// Reads up to 16 bytes past `end`, within the buffer's padding.
[[gnu::target("avx2,bmi,bmi2"), gnu::always_inline]] inline const char*
short_record_avx2(const ShortRecordConstants& k, const char* p, const char* end, SampleRecord& record,
                  const char*& next)
{
    if (end - p < static_cast<std::ptrdiff_t>(8 + short_record_reach)
        || !short_time(p, _mm256_castsi256_si128(k.zero_digit), _mm256_castsi256_si128(k.digits), record))
        return nullptr;
    p += 8;
    const ByteMasks masks = byte_masks(k, p);
    Runs runs = Runs::of(masks);
    const std::uint64_t bad = bad_bytes(masks, runs.starts, runs.ends);
    __m128i fractions = _mm_setzero_si128();
    std::uint64_t start = 0;
    // Channels 0, 1, 4 and 5 in the first register and 2, 3, 6 and 7 in the
    // second, so that packing their fours puts them in order; each
    // channel's digits in the high half of its 128 bits.
    const __m128i d0 = runs.next<0, true>(p, fractions, start);
    const __m128i d1 = runs.next<1, true>(p, fractions, start);
    __m128i d01 = _mm_unpackhi_epi64(d0, d1);
    __asm__("" : "+x"(d01));
    const __m128i d2 = runs.next<2, true>(p, fractions, start);
    const __m128i d3 = runs.next<3, true>(p, fractions, start);
    __m128i d23 = _mm_unpackhi_epi64(d2, d3);
    __asm__("" : "+x"(d23));
    const __m128i d4 = runs.next<4, true>(p, fractions, start);
    const __m128i d5 = runs.next<5, true>(p, fractions, start);
    __m256i first = _mm256_inserti128_si256(_mm256_castsi128_si256(d01), _mm_unpackhi_epi64(d4, d5), 1);
    __asm__("" : "+x"(first));
    const __m128i d6 = runs.next<6, true>(p, fractions, start);
    const __m128i d7 = runs.next<7, true>(p, fractions, start);
    const __m256i second = _mm256_inserti128_si256(_mm256_castsi128_si256(d23), _mm_unpackhi_epi64(d6, d7), 1);
    const std::uint64_t last = runs.end_of<true>(start);
    if (!fits(bad, last, fractions))
        return nullptr;

    // A lane's minus sign, 255 summed in its 64 bits, packed to 32 bits in
    // the channels' order and moved to the sign bit.
    const __m256i zero = _mm256_setzero_si256();
    const __m256 signs = _mm256_castsi256_ps(
        _mm256_slli_epi32(_mm256_packs_epi32(_mm256_sad_epu8(_mm256_cmpeq_epi8(first, k.minus), zero),
                                             _mm256_sad_epu8(_mm256_cmpeq_epi8(second, k.minus), zero)),
                          31));
    const __m256i mantissas = _mm256_madd_epi16(_mm256_packs_epi32(run_fours(k, first), run_fours(k, second)),
                                                k.myriads);
    const __m256 divisors = _mm256_permutevar8x32_ps(k.powers, _mm256_cvtepu8_epi32(fractions));
    __m256 values;
    if (_mm256_testz_si256(_mm256_cmpgt_epi32(mantissas, k.exact), _mm256_cmpgt_epi32(mantissas, k.exact))) {
        // Mantissa and divisor are exact floats: one division rounds
        // correctly.
        values = _mm256_div_ps(_mm256_cvtepi32_ps(mantissas), divisors);
    } else {
        // In doubles: one division, and the float nearest the quotient.
        // That is the float nearest the decimal, for no quotient of a
        // mantissa below 2^27 by 10 to a power of at most 7 lies right
        // between two floats unless it is exact: the midpoint times the
        // power is a whole number, or it is at least 2^-17 from one, where
        // the double is within 2^-26 of the mantissa.
        const __m256d low = _mm256_div_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(mantissas)),
                                          _mm256_cvtps_pd(_mm256_castps256_ps128(divisors)));
        const __m256d high = _mm256_div_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(mantissas, 1)),
                                           _mm256_cvtps_pd(_mm256_extractf128_ps(divisors, 1)));
        values = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(low)), _mm256_cvtpd_ps(high), 1);
    }
    _mm256_storeu_ps(record.channel.data(), _mm256_xor_ps(values, signs));
    // The first run after the eighth, with only white space before it.
    const std::uint64_t following = Runs::first<true>(runs.starts);
    next = following < short_record_reach ? p + following : nullptr;
    return p + last;
}

// Reads records at `from` with short_record_avx2 (see read_whole_records).
[[gnu::target("avx2,bmi,bmi2"), gnu::noinline, gnu::flatten]] inline std::size_t
read_short_records_avx2(const char*& from, const char* end, SampleRecord* records, std::size_t count)
{
    const ShortRecordConstants k = short_record_constants();
    return read_whole_records(
        from, records, count,
        [&](const char* start, SampleRecord& record, const char*& next)
            __attribute__((target("avx2,bmi,bmi2"))) { return short_record_avx2(k, start, end, record, next); });
}

} // namespace varnel::layout
