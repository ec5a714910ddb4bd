// The channel sums with AVX: a record's eight floats added to the eight
// single sums in one instruction, and to the double sums in two.  Only
// taken where the reader takes AVX2, which implies AVX.

#include <cstring>

#include <immintrin.h>

#include "averager/channel_sums.hpp"

namespace varnel::detail {

[[gnu::target("avx")]] std::size_t add_same_time_avx(ChannelSums& sums, const SampleRecord* records, std::size_t count,
                                                     std::uint64_t time, std::uint64_t mask)
{
    __m256 s = _mm256_loadu_ps(sums.sum.data());
    __m256d low = _mm256_loadu_pd(sums.wide.data());
    __m256d high = _mm256_loadu_pd(sums.wide.data() + 4);
    const std::size_t added = for_same_time(
        records, count, time, mask, [&](const SampleRecord& record) __attribute__((target("avx"))) {
            const float* values = record.channel.data();
            s = _mm256_add_ps(s, _mm256_loadu_ps(values));
            low = _mm256_add_pd(low, _mm256_cvtps_pd(_mm_loadu_ps(values)));
            high = _mm256_add_pd(high, _mm256_cvtps_pd(_mm_loadu_ps(values + 4)));
        });
    _mm256_storeu_ps(sums.sum.data(), s);
    _mm256_storeu_pd(sums.wide.data(), low);
    _mm256_storeu_pd(sums.wide.data() + 4, high);
    return added;
}

} // namespace varnel::detail
