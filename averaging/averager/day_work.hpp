#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "averager/result_check.hpp"
#include "platform/platform.hpp"
#include "reading/record_reader.hpp"
#include "record/interval_kind.hpp"
#include "writing/result_writer.hpp"

namespace varnel {

class LeftoverSweep;

// The two files of one day.
struct DayFiles {
    std::string day_path;           // where the day file is opened
    std::string day_name;           // its name alone, for messages
    std::string result_path;        // where the result file is
    std::string result_name;        // its name alone, for messages
    bool regular_only = false;      // a day file that is not a regular file is refused
    LeftoverSweep* sweep = nullptr; // the run's record of folders looked through for leftovers
};

// What is done with a day's result.
enum class DayMode {
    replace, // the result file is replaced
    check,   // the result file is compared with the result, and left alone
};

// How a day's work ended.
struct DayEnd {
    enum class Kind {
        done,    // the result file was replaced
        failed,  // `message` says why, in the dialog's words
        same,    // check: the result file holds the result
        differs, // check: from `line` on
        missing, // check: there is no result file
    };
    Kind kind = Kind::done;
    std::string message;
    std::uint64_t line = 0;
    std::uint64_t bytes_read = 0; // of the day file
};

// What a day's work streams through, some 850 KiB: the reader's space, the
// writer's buffer and the comparison's (touched only by a check).  Made
// once for a run, or once a worker, and lent to one day after another, so
// that no day allocates it and none of it stands on a thread's stack.
class DayBuffers {
public:
    // Null when the system refuses the memory.
    static std::unique_ptr<DayBuffers> make();

    RecordReader::Space reader;
    ResultWriter::Buffer writer;
    ResultComparison::Buffer comparison;

private:
    DayBuffers() = default;
};

// What the dialog and the archive form say when make() returns null.
std::string day_buffers_refused();

// Averages the day file of `files` over `kind`'s intervals and replaces or
// checks its result file, reading and writing through `buffers`.
// `after_first_read`, when given, is called once the first record has been
// read; `may_replace`, when given, is asked just before the result file is
// replaced, and a false answer fails the day with no message and every
// file as it was.  A check writes, creates and
// removes nothing; it compares line by line, a carriage return before a
// line end not counting.  Memory that the system refuses on the way fails
// the day, every file as it was.
DayEnd work_day(const DayFiles& files, IntervalKind kind, DayMode mode, DayBuffers& buffers,
                const platform::SystemCalls& calls = platform::system_calls(),
                const std::function<void()>& after_first_read = {}, const std::function<bool()>& may_replace = {});

} // namespace varnel
