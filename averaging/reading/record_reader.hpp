#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "reading/accelerators/layout_accelerator.hpp"
#include "reading/buffered_records.hpp"
#include "reading/number_parse.hpp"
#include "reading/record_grammar.hpp"
#include "record/sample_record.hpp"

namespace varnel {

// Where a RecordReader gets its bytes.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads up to `size` bytes into `buffer`.  Returns how many were read,
    // 0 at the end of the data, or -1 with errno set.
    virtual long read(char* buffer, std::size_t size) = 0;

    // True when restart() can go back to the first byte (a file can, a
    // pipe cannot).
    virtual bool restartable() const { return false; }

    // Goes back to the first byte for a second pass; false when it cannot.
    virtual bool restart() { return false; }
};

// Serves bytes held in memory, at most `chunk` bytes a read, so that tests
// can make records straddle the reader's refills; like a pipe, it may
// refuse to restart.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::string_view data, std::size_t chunk = 1 << 20, bool restartable = true)
        : data_(data), unread_(data), chunk_(chunk), restartable_(restartable)
    {
    }
    long read(char* buffer, std::size_t size) override;
    bool restartable() const override { return restartable_; }
    bool restart() override
    {
        unread_ = data_;
        return restartable_;
    }

private:
    std::string_view data_;
    std::string_view unread_;
    std::size_t chunk_;
    bool restartable_;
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
// values (the grammar is parse_record's); white space (tab, line feed,
// vertical tab, form feed, carriage return, blank) may stand before each
// number, and line ends are white space like any other.  A Ctrl-Z byte ends
// the data.
//
// The reader streams its source through a fixed buffer and allocates
// nothing but a malformed record's description, once its Space is made.  A
// single number longer than max_number_length is reported as malformed.
class RecordReader {
public:
    static constexpr std::size_t max_number_length = 256 * 1024;
    // The longest number and the byte after it, which tells that it ended.
    static constexpr std::size_t buffer_size = max_number_length + 1;

    // Whether the layout accelerator may read records; without it every
    // record takes the general parse, which reads exactly the same.
    enum class Acceleration { on, off };

    // The buffer and the accelerator's layouts, some 700 KiB: made once (it
    // may throw std::bad_alloc) and lent to one reader after another, so
    // that a run allocates them once a worker and never on a stack.
    class Space {
    public:
        Space();
        Space(const Space&) = delete;
        Space& operator=(const Space&) = delete;

    private:
        friend class RecordReader;
        std::unique_ptr<char[]> buffer_;
        LayoutAccelerator accelerator_;
    };

    // Reads in `space`, which it has to itself for its life; reads as a
    // reader with a Space of its own does.
    RecordReader(ByteSource& source, Space& space, Acceleration acceleration = Acceleration::on);
    // Reads in a Space of its own (it may throw std::bad_alloc).
    explicit RecordReader(ByteSource& source, Acceleration acceleration = Acceleration::on);
    RecordReader(const RecordReader&) = delete;
    RecordReader& operator=(const RecordReader&) = delete;

    // Reads the next record into `record`.  After anything but
    // ReadStatus::record the reader must not be used again.
    ReadStatus read(SampleRecord& record);

    // How many records read_some() reads at most.
    static constexpr std::size_t batch_size = 64;

    // Reads the next records, at least one and at most batch_size, into
    // `records`, and sets `got` to how many; returns ReadStatus::record.
    // When no record can be read, sets `got` to 0 and returns what read()
    // would.  A batch ends before a record that the next call reports.
    ReadStatus read_some(SampleRecord* records, std::size_t& got);

    // What was wrong, after read() returned ReadStatus::malformed.
    const MalformedRecord& malformed() const { return malformed_; }

    // The errno of the failed read, after read() returned ReadStatus::failed.
    int error() const { return error_; }

    // The path that the reader's accelerator takes.
    AcceleratorPath accelerator_path() const { return space_.accelerator_.path(); }

    // How many records the accelerator has read, for tests.
    std::uint64_t accelerated_records() const { return space_.accelerator_.records_read(); }

private:
    class Streaming;
    enum class Fill { more, end, failed, full };

    RecordReader(ByteSource& source, Space* lent, Acceleration acceleration);
    ReadStatus read_up_to(SampleRecord* records, std::size_t count, std::size_t& got);
    ReadStatus read_streaming(SampleRecord& record);
    Fill fill();
    char* data() { return space_.buffer_.get() + front_padding; }
    const char* data() const { return space_.buffer_.get() + front_padding; }
    std::uint64_t offset_of(const char* p) const { return dropped_ + static_cast<std::uint64_t>(p - data()); }
    std::uint64_t line_at(std::uint64_t offset);
    void report_end(Field field);
    void report(Field field, std::string_view problem);

    ByteSource& source_;
    std::unique_ptr<Space> own_space_; // when none was lent
    Space& space_;
    const bool accelerate_;
    char* pos_ = nullptr;
    char* end_ = nullptr;
    bool at_end_ = false;
    ReadStatus status_ = ReadStatus::record;
    int error_ = 0;
    // A source that can restart has the line ends of a message counted in
    // a second pass; any other has them counted as its bytes are dropped.
    const bool count_later_;
    std::uint64_t dropped_ = 0;      // bytes dropped from the buffer's front
    std::uint64_t lines_before_ = 0; // line ends in them, when counted now
    const char* last_ = nullptr;     // last byte of the record so far, while buffered
    std::uint64_t last_offset_ = 0;  // its offset, once it has been dropped
    std::uint64_t last_line_ = 0;    // and its line, when counted now
    MalformedRecord malformed_;
    // The padding rule, which every reader of the buffer relies on: the
    // data starts front_padding bytes into the buffer, after bytes of no
    // meaning (zeros at first) that the accelerator may read and ignore.
    // Behind the data, at end_, stand parse_padding zero bytes, which
    // fill() writes anew after every read.  The first NUL ends every scan
    // (it is neither white space nor part of a number); the rest let the
    // number parsers read eight bytes at a time and the accelerator
    // sixteen, and nothing reads further.  So a parse may run past end_ by
    // at most the padding, and must check against end_ only where a number
    // could go on in bytes not read yet.
    static constexpr std::size_t front_padding = LayoutAccelerator::reach_before;
    static constexpr std::size_t space_size = front_padding + buffer_size + parse_padding;
};

} // namespace varnel
