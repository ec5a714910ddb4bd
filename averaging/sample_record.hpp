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

inline constexpr auto space_table = [] {
    std::array<bool, 256> table{};
    for (const char c : {'\t', '\n', '\v', '\f', '\r', ' '})
        table[static_cast<unsigned char>(c)] = true;
    return table;
}();

// The white space that may stand before each number of a record: tab, line
// feed, vertical tab, form feed, carriage return and blank.
constexpr bool is_space(char c)
{
    return space_table[static_cast<unsigned char>(c)];
}

} // namespace varnel
