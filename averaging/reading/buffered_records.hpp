#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "reading/number_parse.hpp"
#include "record/byte_classes.hpp"
#include "record/sample_record.hpp"

namespace varnel {

// Reads the records at `from` as parse_record reads them, as many as lie
// whole before `end`, up to `count`: each must be followed by a byte before
// `end`, which tells that its last number has ended.  Moves `from` past
// them and returns how many; the first record that does not fit is left
// where it is.  The data must be followed by parse_padding zero bytes (see
// RecordReader).
std::size_t read_buffered_records(const char*& from, const char* end, SampleRecord* records, std::size_t count);

namespace detail {

// Two digits, a separator, two digits, a separator and two digits: the
// time at `p` read at once where it has that form; false, having set
// nothing, for any other.  What follows is the caller's to judge.
inline bool short_time_digits(const char*& p, SampleRecord& record)
{
    if constexpr (std::endian::native != std::endian::little)
        return false;
    // Which bytes are digits, as the short forms of the channel values tell
    // them: a digit may be marked wrongly only after a byte that is no
    // digit, which can only refuse a time.
    const std::uint64_t values = load8(p) ^ 0x3030303030303030;
    const std::uint64_t stops = ((values + 0x7676767676767676) | values) & 0x8080808080808080;
    if ((stops * digit_combining[top_bits_gatherer]) >> 56 != 0b00100100)
        return false;
    // Each pair's value in its first byte: at most 99, so nothing carries.
    const std::uint64_t pairs = ((values & 0xFFFF00FFFF00FFFF) * digit_combining[pairs_combiner]) >> 8;
    record.hour = static_cast<std::int32_t>(pairs & 0xFF);
    record.minute = static_cast<std::int32_t>((pairs >> 24) & 0xFF);
    record.second = static_cast<std::int32_t>((pairs >> 48) & 0xFF);
    p += 8;
    return true;
}

// The short time, and then no digit: what the three fields read one by
// one, since no white space or sign stands before a digit and a separator
// that is no digit ends the number before it.
inline bool short_time(const char*& p, SampleRecord& record)
{
    return !is_digit(p[8]) && short_time_digits(p, record);
}

inline const char* skip_space(const char* p)
{
    while (is_space(*p))
        ++p;
    return p;
}

} // namespace detail

// read_buffered_records' loop, with a parse of the caller's for the
// channel values that the short forms leave: `middle(p, value)` reads the
// value at `p`, its sign included, as parse_float would, and returns its
// end, or nullptr to leave it to the long decimals and then the general
// parse.  So every caller reads what the general parse reads, as long as
// its `middle` does.  The loop parses with the record grammar's rules,
// restated here with the position in a register, and a test holds it to
// parse_record.  It reads without a refill and without a check against
// the end (the padding rule), and stops at the first byte that does not
// fit, leaving that record to the streaming cursor, which then reads it
// afresh and says what went wrong.  A field that reaches the NUL at the
// end makes a later field fail, or ends the record at or past the end,
// where the record is not taken.
template <typename Middle>
[[gnu::always_inline]] inline std::size_t read_records_with(const char*& from, const char* end, SampleRecord* records,
                                                            std::size_t count, Middle middle)
{
    // Counted by the record's address, so that no count need be kept.
    SampleRecord* const last = records + count;
    SampleRecord* next = records;
    for (const char* p = from; next != last; from = p, ++next) {
        SampleRecord& record = *next;
        auto c = static_cast<unsigned char>(*p);
        while (detail::byte_tables.classes[c] & detail::white_space)
            c = static_cast<unsigned char>(*++p);
        if (!detail::short_time(p, record)) {
            std::int32_t* const fields[] = {&record.hour, &record.minute, &record.second};
            for (std::size_t i = 0; i < 3; ++i) {
                if (i > 0)
                    p = detail::skip_space(p + 1);
                const auto parsed = parse_int32(p);
                if (parsed.status != ParseStatus::ok)
                    return static_cast<std::size_t>(next - records);
                *fields[i] = parsed.value;
                p = parsed.end;
            }
        }
        c = static_cast<unsigned char>(*p);
#pragma GCC unroll 8
        for (float& value : record.channel) {
            while (detail::byte_tables.classes[c] & detail::white_space)
                c = static_cast<unsigned char>(*++p);
            float number = 0;
            const char* after = nullptr;
            if constexpr (std::endian::native == std::endian::little) {
                after = detail::short_decimal(p, number);
                if (after == nullptr) [[unlikely]]
                    after = middle(p, number);
                if (after == nullptr) [[unlikely]] {
                    // Through a value of its own, so that only this path
                    // keeps the number in memory.
                    float long_number = 0;
                    after = detail::long_decimal(p, long_number);
                    number = long_number;
                }
            }
            if (after == nullptr) {
                const auto parsed = detail::parse_float_long(p);
                if (parsed.status != ParseStatus::ok)
                    return static_cast<std::size_t>(next - records);
                number = parsed.value;
                after = parsed.end;
            }
            // The byte after the number before the value is stored, which
            // it might alias.
            c = static_cast<unsigned char>(*after);
            value = number;
            p = after;
        }
        if (p >= end)
            return static_cast<std::size_t>(next - records);
    }
    return static_cast<std::size_t>(next - records);
}

} // namespace varnel
