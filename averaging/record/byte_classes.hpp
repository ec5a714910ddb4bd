#pragma once

#include <array>

namespace varnel {

// A decimal digit, '0' to '9', in any locale.
constexpr bool is_digit(char c)
{
    return static_cast<unsigned char>(c - '0') < 10;
}

// The same for getc's answer, where EOF is no digit.
constexpr bool is_digit(int c)
{
    return c >= '0' && c <= '9';
}

// The white space that may stand before each number of a record: tab, line
// feed, vertical tab, form feed, carriage return and blank.
inline constexpr char white_space_bytes[] = {'\t', '\n', '\v', '\f', '\r', ' '};

inline constexpr auto space_table = [] {
    std::array<bool, 256> table{};
    for (const char c : white_space_bytes)
        table[static_cast<unsigned char>(c)] = true;
    return table;
}();

constexpr bool is_space(char c)
{
    return space_table[static_cast<unsigned char>(c)];
}

} // namespace varnel
