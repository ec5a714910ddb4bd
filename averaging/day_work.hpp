#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "interval_kind.hpp"
#include "platform.hpp"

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
};

// Averages the day file of `files` over `kind`'s intervals and replaces or
// checks its result file.  `after_first_read`, when given, is called once
// the first record has been read; `may_replace`, when given, is asked just
// before the result file is replaced, and a false answer fails the day
// with no message and every file as it was.  A check writes, creates and
// removes nothing; it compares line by line, a carriage return before a
// line end not counting.
DayEnd work_day(const DayFiles& files, IntervalKind kind, DayMode mode,
                const platform::SystemCalls& calls = platform::system_calls(),
                const std::function<void()>& after_first_read = {}, const std::function<bool()>& may_replace = {});

} // namespace varnel
