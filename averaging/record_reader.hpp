#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "number_parse.hpp"
#include "platform.hpp"
#include "record_shape.hpp"
#include "sample_record.hpp"

namespace varnel {

// Where a RecordReader gets its bytes.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads up to `size` bytes into `buffer`.  Returns how many were read,
    // 0 at the end of the data, or -1 with errno set.
    virtual long read(char* buffer, std::size_t size) = 0;
};

// Reads a file the platform has opened.
class FileSource final : public ByteSource {
public:
    explicit FileSource(platform::Handle file) : file_(file) {}
    long read(char* buffer, std::size_t size) override;

private:
    platform::Handle file_;
};

// Serves bytes held in memory, at most `chunk` bytes a read, so that tests
// can make records straddle the reader's refills.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::string_view data, std::size_t chunk = 1 << 20) : data_(data), chunk_(chunk) {}
    long read(char* buffer, std::size_t size) override;

private:
    std::string_view data_;
    std::size_t chunk_;
};

enum class ReadStatus {
    record,    // a complete record was read
    end,       // the data ended before the record's first field
    malformed, // the data stopped fitting the record format; see malformed()
    failed,    // the source failed; see error()
};

struct MalformedRecord {
    std::uint64_t line = 0; // counted from 1
    std::string what;       // "expected a channel value, found 'x'"
};

// Reads sample records from a day file.  A record is an hour, one
// separator character, a minute, one separator, a second, and eight channel
// values; white space (tab, line feed, vertical tab, form feed, carriage
// return, blank) may stand before each number, and line ends are white space
// like any other.  A Ctrl-Z byte ends the data.
//
// The reader streams its source through a fixed buffer and never allocates,
// except to describe a malformed record.  A single number longer than the
// buffer is reported as malformed.
class RecordReader {
public:
    static constexpr std::size_t buffer_size = 256 * 1024;

    explicit RecordReader(ByteSource& source);
    RecordReader(const RecordReader&) = delete;
    RecordReader& operator=(const RecordReader&) = delete;

    // Reads the next record into `record`.  After anything but
    // ReadStatus::record the reader must not be used again.
    ReadStatus read(SampleRecord& record);

    // What was wrong, after read() returned ReadStatus::malformed.
    const MalformedRecord& malformed() const { return malformed_; }

    // The errno of the failed read, after read() returned ReadStatus::failed.
    int error() const { return error_; }

private:
    enum class Field { hour, hour_separator, minute, minute_separator, second, channel };
    enum class Fill { more, end, failed, full };

    const char* parse_buffered(const char* p, SampleRecord& record) const;
    ReadStatus read_carefully(SampleRecord& record);
    Fill fill();
    bool skip_space();
    bool skip_space_in(Field field);
    bool separator(Field field);
    template <typename T, typename Parse>
    bool number(Field field, T& out, Parse parse);
    std::uint64_t line_of(const char* p) const;
    void report_end(Field field);
    void report(Field field, std::string_view problem, std::size_t at_offset);

    ByteSource& source_;
    char* pos_ = nullptr;
    char* end_ = nullptr;
    bool at_end_ = false;
    ReadStatus status_ = ReadStatus::record;
    int error_ = 0;
    std::uint64_t lines_before_ = 0; // line ends in the bytes already dropped
    const char* last_ = nullptr;     // last byte of the record so far, while buffered
    std::uint64_t last_line_ = 0;    // its line, once it has been dropped
    MalformedRecord malformed_;
    std::array<RecordShape, 2> shapes_;
    std::size_t newest_shape_ = 0;
    std::uint32_t shape_misses_ = 0;
    // Room behind the data for the NUL that stops every scan and for the
    // parsers' padding, which each fill zeroes: nothing further is read.
    std::array<char, buffer_size + parse_padding> buffer_;
};

} // namespace varnel
