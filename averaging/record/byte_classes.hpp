#pragma once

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

} // namespace varnel
