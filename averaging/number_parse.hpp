#pragma once

#include <cstdint>

namespace varnel {

enum class ParseStatus {
    ok,
    bad_syntax,   // the text does not have the number's form
    out_of_range, // the form is right but the value does not fit
};

// Where a parse stopped and what it found.  On bad_syntax, `end` is the
// first byte that does not fit the number's form; otherwise it is the byte
// after the number.
template <typename T>
struct Parsed {
    const char* end;
    ParseStatus status;
    T value;
};

// Reads a signed decimal integer at `p`: an optional '+' or '-' directly
// followed by decimal digits (leading zeros are still decimal).  The byte
// that ends the number must be readable: callers keep a byte that is not a
// digit after their data.  Values beyond 32 bits are out_of_range.  Never
// allocates.
Parsed<std::int32_t> parse_int32(const char* p);

// Reads a decimal real number at `p`: an optional sign, digits with an
// optional '.' and fraction (at least one digit in all), and an optional
// exponent ('e' or 'E', an optional sign, digits).  Names of infinities and
// not-a-number, and hexadecimal forms, are bad_syntax; so is an 'e' that no
// digit follows.  The value is the nearest float (ties to even); one beyond
// the float range is out_of_range, one below it reads as zero of its sign.
// The byte that ends the number must be readable, as for parse_int32.
// Never allocates.
Parsed<float> parse_float(const char* p);

} // namespace varnel
