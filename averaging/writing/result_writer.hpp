#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "record/sample_record.hpp"
#include "writing/number_format.hpp"

namespace varnel {

// Where a ResultWriter's bytes go.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Writes all `size` bytes, or returns false with errno set.
    virtual bool write(const char* data, std::size_t size) = 0;
};

// Writes result lines, "%d\t%f\t%f\t%f\t%f\t%f\t%f\t%f\t%f\n": the
// interval label, then each average in fixed notation with six decimals as
// format_fixed6 writes them.  Each line ends with `line_end` ("\n" or
// "\r\n"), which the caller takes from the platform.  Lines are gathered
// in a fixed buffer and handed to the sink in large blocks; nothing is
// allocated but a buffer of its own, when none is lent.
class ResultWriter {
public:
    static constexpr std::size_t buffer_size = 64 * 1024;
    // Made once and lent to one writer after another, off the stack.
    using Buffer = std::array<char, buffer_size>;

    // Gathers lines in `buffer`, which it has to itself for its life.
    ResultWriter(ByteSink& sink, Buffer& buffer, std::string_view line_end)
        : sink_(sink), line_end_(line_end.substr(0, line_end_max)), buffer_(buffer)
    {
    }
    // Gathers lines in a buffer of its own (it may throw std::bad_alloc).
    explicit ResultWriter(ByteSink& sink, std::string_view line_end)
        : sink_(sink), line_end_(line_end.substr(0, line_end_max)),
          own_buffer_(std::make_unique_for_overwrite<Buffer>()), buffer_(*own_buffer_)
    {
    }
    ResultWriter(const ResultWriter&) = delete;
    ResultWriter& operator=(const ResultWriter&) = delete;

    // Adds one line.  Returns false when the sink has failed (now or on an
    // earlier block); errno then tells why.
    bool write_line(std::int64_t label, const std::array<double, channel_count>& averages);

    // Hands what is buffered to the sink.  Returns false as write_line does.
    bool flush();

private:
    static constexpr std::size_t line_end_max = 2;
    static constexpr std::size_t line_max = 20 + channel_count * (1 + fixed6_max_chars) + line_end_max;

    ByteSink& sink_;
    std::string_view line_end_;
    std::unique_ptr<Buffer> own_buffer_; // when none was lent
    Buffer& buffer_;
    std::size_t used_ = 0;
    bool failed_ = false;
    int error_ = 0;
};

} // namespace varnel
