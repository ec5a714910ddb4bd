/*
 * Formats result lines straight into the buffer and passes them to the sink in blocks. The last
 * lines reach the sink only through a final flush().
 */
#include "writing/result_writer.hpp"

#include <cerrno>
#include <charconv>

namespace varnel {

bool ResultWriter::write_line(std::int64_t label, const std::array<double, channel_count>& averages)
{
    if (buffer_size - used_ < line_max && !flush())
        return false;
    char* out = buffer_.data() + used_;
    out = std::to_chars(out, out + 20, label).ptr;
    for (const double average : averages) {
        *out++ = '\t';
        out = format_fixed6(out, average);
    }
    for (const char c : line_end_)
        *out++ = c;
    used_ = static_cast<std::size_t>(out - buffer_.data());
    return true;
}

bool ResultWriter::flush()
{
    // A failure is final: the block is not offered again, and later calls report the first errno.
    if (failed_) {
        errno = error_;
        return false;
    }
    if (used_ > 0 && !sink_.write(buffer_.data(), used_)) {
        failed_ = true;
        error_ = errno;
        return false;
    }
    used_ = 0;
    return true;
}

} // namespace varnel
