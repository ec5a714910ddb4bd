#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace varnel {

constexpr std::size_t channel_count = 8;

// One record of a day file: a time of day and eight sampled values.
struct SampleRecord {
    std::int32_t hour = 0;
    std::int32_t minute = 0;
    std::int32_t second = 0;
    std::array<float, channel_count> channel{};
};

} // namespace varnel
