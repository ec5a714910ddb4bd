#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.hpp"
#include "writing/result_writer.hpp"

namespace varnel {

// Compares what is written to it with an existing result file, line by
// line, a carriage return before a line end not counting on either side,
// so that a result with CR LF line ends is the same as one with LF.  Reads
// the file as it goes, through a buffer lent to it: memory stays the same
// whatever its size.
class ResultComparison final : public ByteSink {
public:
    using Buffer = std::array<char, 64 * 1024>;

    // Compares with the file `path`, reading it into `buffer`, which it has
    // to itself for its life.
    // Compares with the result open as `file`, which stays the caller's,
    // or with none where `missing` says that nothing stands at its name.
    ResultComparison(platform::Handle file, bool missing, Buffer& buffer);
    ResultComparison(const ResultComparison&) = delete;
    ResultComparison& operator=(const ResultComparison&) = delete;

    bool missing() const { return missing_; }

    // Returns false, with errno set, when reading the file fails.
    bool write(const char* data, std::size_t size) override;

    // Compares what is left once the last line has been written.  Returns
    // false when reading the file fails.
    bool finish();

    bool same() const { return !missing_ && differs_at_ == 0; }
    // The first line that differs, counted from 1; 0 when none does.
    std::uint64_t first_different_line() const { return differs_at_; }
    int error() const { return error_; }

private:
    // The file's next byte with "\r\n" read as "\n"; -1 at its end, -2
    // when the read failed.
    int next_earlier();
    int raw_earlier();
    bool compare(int byte);

    platform::Handle file_ = platform::no_handle;
    bool missing_ = false;
    int error_ = 0;
    Buffer& buffer_;
    std::size_t at_ = 0;
    std::size_t end_ = 0;
    bool ended_ = false;
    int looked_ahead_ = -3;        // a raw byte read past a carriage return, or -3 for none
    bool carriage_return_ = false; // ours: a carriage return waits for what follows
    std::uint64_t line_ = 1;
    std::uint64_t differs_at_ = 0;
};

} // namespace varnel
