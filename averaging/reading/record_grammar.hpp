#pragma once

#include <cstdint>
#include <string_view>

#include "record/byte_classes.hpp"
#include "record/sample_record.hpp"

namespace varnel {

// The parts of a record, in file order.
enum class Field { hour, hour_separator, minute, minute_separator, second, channel };

// What a message says was expected where a field did not fit.
constexpr std::string_view expected(Field field)
{
    constexpr std::string_view names[] = {"an hour",  "a separator after the hour",
                                          "a minute", "a separator after the minute",
                                          "a second", "a channel value"};
    return names[static_cast<int>(field)];
}

// The record format: an hour, one separator character, a minute, one
// separator, a second, and eight channel values, with white space before
// each number.  The streaming reader and the accelerators' learning parse
// with this; read_buffered_records restates it in one loop, held to it by
// the reader's tests and the fuzzer.  What a cursor does with the bytes,
// and with bytes that do not fit, is its own:
//
//   bool start()                          white space before the record; false when no record follows
//   bool space(Field)                     white space before a field's number
//   bool integer(Field, std::int32_t&)    an hour, minute or second
//   bool separator(Field)                 the one character right after a number, whatever it is
//   bool real(Field, float&)              a channel value
//   bool short_time(SampleRecord&)        the time at once, where it has the commonest form (hh:mm:ss, any
//                                         separators); false, having taken nothing, leaves it to the calls above
//
// Each but short_time returns false to stop the parse, having noted why.
template <typename Cursor> bool parse_record(Cursor& in, SampleRecord& record)
{
    if (!in.start())
        return false;
    if (!in.short_time(record)
        && (!in.integer(Field::hour, record.hour) || !in.separator(Field::hour_separator) || !in.space(Field::minute)
            || !in.integer(Field::minute, record.minute) || !in.separator(Field::minute_separator)
            || !in.space(Field::second) || !in.integer(Field::second, record.second)))
        return false;
#pragma GCC unroll 8
    for (float& value : record.channel)
        if (!in.space(Field::channel) || !in.real(Field::channel, value))
            return false;
    return true;
}

// What every cursor over a record that lies whole in the reader's buffer
// does alike: it skips white space and takes a separator with no check
// against the end of the data, which the buffer's padding makes safe (see
// RecordReader).  The numbers are each cursor's own.
class BufferedScan {
public:
    explicit BufferedScan(const char* p) : p_(p) {}

    bool start()
    {
        skip_space();
        return true;
    }
    bool space(Field)
    {
        skip_space();
        return true;
    }
    bool separator(Field)
    {
        ++p_;
        return true;
    }
    bool short_time(SampleRecord&) { return false; }

    // The byte after the last one taken.
    const char* end() const { return p_; }

protected:
    // Through a local, so that the loop keeps the position in a register.
    void skip_space()
    {
        const char* p = p_;
        while (is_space(*p))
            ++p;
        p_ = p;
    }

    const char* p_;
};

} // namespace varnel
