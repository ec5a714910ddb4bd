#pragma once

#include <cstdio>
#include <string_view>

#include "platform/platform.hpp"
#include "platform/result_file.hpp"
#include "record/interval_kind.hpp"

namespace varnel {

// What sets one program's day run apart from the other's.
struct DayRunChoices {
    std::string_view program; // the program's name, for console failures
    IntervalKind kind;
    std::string_view confirmation; // said once the names are known; "%s" is the day file's name
    std::string_view notice;       // said after the first read of the day file
};

struct ConsoleStreams {
    std::FILE* in = stdin;
    std::FILE* out = stdout;
    std::FILE* err = stderr; // only for failures of `out` itself
};

// One run of a program: asks for the date, shows both file names, reads the
// day file and replaces the result file with its interval averages.
// Returns the exit status: 0 on success, 1 after a failure, which is
// reported by one message and leaves every existing file as it was.
int run_day(const DayRunChoices& choices, const ConsoleStreams& streams = {},
            const platform::SystemCalls& calls = platform::system_calls());

} // namespace varnel
