/*
 * Compares new output, as it is handed to write(), with the earlier result, which is read from its
 * file in blocks, so that neither is held whole. CR LF counts as LF on both sides: write() folds
 * it in the new bytes, next_earlier() in the file's. The first difference is kept as a line number
 * in differs_at_, which is 0 until then, and ends the comparing. finish() must follow the last
 * write(), since it settles a CR still held back and finds out whether the earlier result goes on.
 */
#include "result_check.hpp"

#include <cerrno>

#include "folder.hpp"

namespace varnel {

ResultComparison::ResultComparison(const std::string& path) : buffer_(64 * 1024)
{
    platform::FileInfo info;
    if (!platform::file_info(path, info, error_))
        return;
    if (!info.exists) {
        missing_ = true;
        opened_ = true;
        return;
    }
    if (info.folder) {
        error_ = EISDIR;
        return;
    }
    // A FIFO or a device is no result: reading it would wait, or take
    // from it what is not the earlier result's.
    if (!info.regular) {
        not_regular_ = true;
        return;
    }
    // Cleared so that an older errno cannot pass for the open's own: zero after a failed open is
    // taken to mean a file that is not regular.
    errno = 0;
    file_ = platform::open_for_reading(path, true);
    opened_ = file_ != platform::no_handle;
    // What was swapped in since it was looked at is refused as well.
    if (!opened_ && errno == 0)
        not_regular_ = true;
    else if (!opened_)
        error_ = errno;
}

std::string ResultComparison::reason() const
{
    return not_regular_ ? "it is not a regular file" : platform::describe_error(error_);
}

ResultComparison::~ResultComparison()
{
    if (file_ != platform::no_handle)
        platform::close(file_);
}

int ResultComparison::raw_earlier()
{
    // The slot can hold -1 (end) or -2 (read error) as well as a byte, so -3 marks it empty.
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
    // Only a CR directly before LF is dropped: CR CR LF comes out as CR, then LF.
    const int after = raw_earlier();
    if (after == '\n')
        return '\n';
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
    // At the end of the earlier result this is -1, which no byte equals, so a shorter earlier
    // result differs here.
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
        // The LF may come only with the next call, so a CR waits across calls until the byte after
        // it is known.
        if (carriage_return_) {
            carriage_return_ = false;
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
