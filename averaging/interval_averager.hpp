#pragma once

#include <string_view>

#include "console.hpp"
#include "interval_kind.hpp"
#include "record_reader.hpp"
#include "result_writer.hpp"

namespace varnel {

enum class AverageOutcome {
    done,       // every group was written and flushed
    malformed,  // a record did not fit the format; see the reader
    read_failed,
    write_failed, // the writer's sink failed; errno says why
};

// Reads every record and writes one result line for each group: each
// maximal run of consecutive records that fall in the same interval.  A
// line holds the interval's label and the channel averages over its
// records.  Channel sums are single-precision sums in file order, so the
// results match the programs these replace bit for bit; channels 1 to 7 are
// averaged in single precision, channel 8 in double.  A group may hold any
// number of records, and memory stays the same whatever the file's size.
//
// When `notice` is not empty it is said on `console` right after the first
// record has been read, whatever the read yielded.  Stops at the first
// malformed record or failed read or write.
AverageOutcome average_intervals(RecordReader& reader, ResultWriter& writer, IntervalKind kind,
                                 Console* console = nullptr, std::string_view notice = {});

} // namespace varnel
