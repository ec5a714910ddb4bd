/*
 * Holds new result bytes against an existing file as they are written, storing neither whole. Each
 * written byte meets the file's next one, and on both sides a carriage return is held until the
 * following byte shows whether it belongs to a line end. The first mismatch fixes the line number
 * and ends comparing and reading. finish must follow the last write, since it settles a trailing
 * carriage return and looks for file bytes left over.
 */
#include "averager/result_check.hpp"

#include <cerrno>

namespace varnel {

ResultComparison::ResultComparison(platform::Handle file, bool missing, Buffer& buffer)
    : file_(file), missing_(missing), buffer_(buffer)
{
}

int ResultComparison::raw_earlier()
{
    if (looked_ahead_ != -3) {
        const int c = looked_ahead_;
        looked_ahead_ = -3;
        return c;
    }
    if (at_ == end_) {
        if (ended_ || file_ == platform::no_handle)
            return -1;
        const long n = platform::read(file_, buffer_.data(), buffer_.size());
        if (n < 0) {
            error_ = errno;
            return -2;
        }
        if (n == 0) {
            ended_ = true;
            return -1;
        }
        at_ = 0;
        end_ = static_cast<std::size_t>(n);
    }
    return static_cast<unsigned char>(buffer_[at_++]);
}

int ResultComparison::next_earlier()
{
    const int c = raw_earlier();
    if (c != '\r')
        return c;
    const int after = raw_earlier();
    if (after == '\n')
        return '\n';
    // Given out by the next raw_earlier, even when it is -1 or -2, so that an end or a failure is
    // not lost.
    looked_ahead_ = after;
    return '\r';
}

// Compares one byte of ours, after line ends are made alike.
bool ResultComparison::compare(int byte)
{
    if (differs_at_ != 0)
        return true;
    const int earlier = next_earlier();
    if (earlier == -2)
        return false;
    if (earlier != byte)
        differs_at_ = line_;
    else if (byte == '\n')
        ++line_;
    return true;
}

bool ResultComparison::write(const char* data, std::size_t size)
{
    for (std::size_t i = 0; i < size && differs_at_ == 0; ++i) {
        const int c = static_cast<unsigned char>(data[i]);
        if (carriage_return_) {
            carriage_return_ = false;
            // A held carriage return counts as a byte only when no line end follows: "\r\n"
            // compares one byte, "\rx" two.
            if (c != '\n' && !compare('\r')) {
                errno = error_;
                return false;
            }
        }
        if (c == '\r') {
            carriage_return_ = true;
            continue;
        }
        if (!compare(c)) {
            errno = error_;
            return false;
        }
    }
    return true;
}

bool ResultComparison::finish()
{
    if (carriage_return_ && !compare('\r'))
        return false;
    carriage_return_ = false;
    if (missing_ || differs_at_ != 0)
        return true;
    const int more = next_earlier();
    if (more == -2)
        return false;
    if (more != -1)
        differs_at_ = line_;
    return true;
}

} // namespace varnel
