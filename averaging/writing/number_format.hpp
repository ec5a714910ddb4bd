#pragma once

#include <cstddef>

namespace varnel {

// The most characters format_fixed6 writes for any double.
constexpr std::size_t fixed6_max_chars = 1 + 309 + 1 + 6;

// Writes `value` in fixed notation with six decimals, the way the day
// files' original platform wrote "%f": the value is first reduced to 17
// significant digits, then rounded at the sixth decimal with halves away
// from zero (1.0078125 becomes "1.007813").  The point is always '.'.
// Infinities and not-a-number come out as "inf", "-inf" and "nan".
// Writes at most fixed6_max_chars bytes from `out` and returns the end;
// never allocates.
char* format_fixed6(char* out, double value);

} // namespace varnel
