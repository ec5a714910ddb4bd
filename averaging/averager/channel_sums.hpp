#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "reading/accelerators/layout_accelerator.hpp"
#include "record/sample_record.hpp"

namespace varnel {

// A group's sums of its channels: in single precision and in file order,
// as the programs these replace kept them, and the same in double
// precision for where those overflow.
struct ChannelSums {
    std::array<float, channel_count> sum{};
    std::array<double, channel_count> wide{};
};

// Adds to `sums` the records from the first, up to `count`, while the
// eight bytes of a record's hour and minute, of them those that `mask`
// keeps, are `time`'s; returns how many it added.  Every adder adds as
// add_same_time does, bit for bit.
using SameTimeAdder = std::size_t (*)(ChannelSums& sums, const SampleRecord* records, std::size_t count,
                                      std::uint64_t time, std::uint64_t mask);

// Gives `add` each record from the first, up to `count`, while the eight
// bytes of its hour and minute, of them those that `mask` keeps, are
// `time`'s; returns how many it gave.  The loop of every adder.
template <typename Add>
[[gnu::always_inline]] inline std::size_t for_same_time(const SampleRecord* records, std::size_t count,
                                                        std::uint64_t time, std::uint64_t mask, Add add)
{
    static_assert(offsetof(SampleRecord, minute) == offsetof(SampleRecord, hour) + sizeof(std::int32_t));
    // A pointer to the end, so that the loop keeps no count beside it.
    const SampleRecord* record = records;
    for (const SampleRecord* const end = records + count; record != end; ++record) {
        std::uint64_t bytes = 0;
        std::memcpy(&bytes, &record->hour, sizeof bytes);
        if ((bytes & mask) != time)
            break;
        add(*record);
    }
    return static_cast<std::size_t>(record - records);
}

// The plain loop, which defines the others; inline, so that the callers
// that take it keep the sums in registers.
inline std::size_t add_same_time(ChannelSums& sums, const SampleRecord* records, std::size_t count, std::uint64_t time,
                                 std::uint64_t mask)
{
    std::array<float, channel_count> s = sums.sum;
    std::array<double, channel_count> w = sums.wide;
    const std::size_t added = for_same_time(records, count, time, mask, [&](const SampleRecord& record) {
        for (std::size_t c = 0; c < channel_count; ++c) {
            s[c] += record.channel[c];
            w[c] += static_cast<double>(record.channel[c]);
        }
    });
    sums.sum = s;
    sums.wide = w;
    return added;
}

// The adder for a reader that takes `path`: with AVX where the path is
// AVX2's; nullptr where it is the plain loop.
SameTimeAdder same_time_adder(AcceleratorPath path);

namespace detail {
// The AVX loop, where the build has it (for the tests).
std::size_t add_same_time_avx(ChannelSums& sums, const SampleRecord* records, std::size_t count, std::uint64_t time,
                              std::uint64_t mask);
} // namespace detail

} // namespace varnel
