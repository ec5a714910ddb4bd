#pragma once

#include <functional>

#include "reading/record_reader.hpp"
#include "record/interval_kind.hpp"
#include "writing/result_writer.hpp"

namespace varnel {

enum class AverageOutcome {
    done,      // every group was written and flushed
    malformed, // a record did not fit the format; see the reader
    read_failed,
    write_failed, // the writer's sink failed
};

// Reads every record and writes one result line for each group: each
// maximal run of consecutive records that fall in the same interval.  A
// line holds the interval's label and the channel averages over its
// records.  Channel sums are single-precision sums in file order, so the
// results match those of the programs these replace byte for byte, except
// where a sum overflows the float range (they wrote "inf"): that average
// comes from a double sum instead.
// Channels 1 to 7 are averaged in single precision, channel 8 in double.  A
// group may hold any number of records, and memory stays the same whatever
// the file's size; nothing is allocated.
//
// `after_first_read`, when given, is called once, right after the first
// record has been read, whatever the read yielded.  Stops at the first
// malformed record or failed read or write; the reader or the writer's
// sink then says why.
AverageOutcome average_intervals(RecordReader& reader, ResultWriter& writer, IntervalKind kind,
                                 const std::function<void()>& after_first_read = {});

} // namespace varnel
