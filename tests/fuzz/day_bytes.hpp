#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "averager/interval_averager.hpp"
#include "reading/record_reader.hpp"

namespace varnel::test {

// What a run in memory gave.
struct Averaged {
    AverageOutcome outcome = AverageOutcome::done;
    std::string lines;      // with "\n" line ends
    std::uint64_t line = 0; // of a malformed record
    std::string what;       // what was wrong with it

    bool operator==(const Averaged&) const = default;
};

// Runs `data` as a day file through the record reader, the interval
// averager and the result writer, in memory, the reader's source serving
// at most `chunk` bytes a read and, unless `restartable` is false, able to
// restart as a file can.
Averaged average_in_memory(std::string_view data, IntervalKind kind, std::size_t chunk = 1 << 20,
                           RecordReader::Acceleration acceleration = RecordReader::Acceleration::on,
                           const std::function<void()>& after_first_read = {}, bool restartable = true);

// Reads what read_buffered_records reads, as simply as the grammar puts
// it: parse_record with each number read by the general parse's long
// paths, byte by byte.  The reference the reader's loop is held to.
std::size_t read_plain_records(const char*& from, const char* end, SampleRecord* records, std::size_t count);

// Runs `data` as a day file through the record reader, the interval
// averager and the result writer, in memory and for both interval kinds,
// and checks what must hold for any bytes: a run either writes its lines or
// reports a malformed record on a line that lies within the data, and
// reading the same bytes in pieces of another size, without the reader's
// accelerator or with the build's baseline one, or from a source that
// cannot restart, gives the same answer, and that the reader's loop of
// whole records reads them as read_plain_records does.
// Returns the first rule broken, with what broke it, or an empty string
// when all hold.  The readers and buffers are made on the first call and
// serve every later one (which makes a call cheap for a fuzzer), so calls
// must not overlap.
std::string broken_day_rule(std::string_view data);

} // namespace varnel::test
