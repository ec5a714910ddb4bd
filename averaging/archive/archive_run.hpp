#pragma once

#include <cstddef>
#include <cstdio>

#include "archive/archive_options.hpp"
#include "dialog/day_run.hpp"
#include "platform/platform.hpp"

namespace varnel {

// The stack of a thread that does days: a few times what a day's work
// was measured to need (the Limits tests), reserved, not used.
inline constexpr std::size_t day_thread_stack_size = 1024 * 1024;

struct ArchiveStreams {
    std::FILE* out = stdout; // what each day came to: --check's findings, --verbose's lines
    std::FILE* err = stderr; // failures, notices and the progress line
};

// The archive form: every day that `options.paths` stand for, each exactly
// the day run for its date in its day file's folder, `options.jobs` days at
// once.  The lines come whole and in the order of the days, whatever the
// number of jobs.  Returns the exit status: 0 when every day succeeded, 1
// when any failed; with --check, 0 when every result is the same, 1 when
// any differs or is missing, 2 when a day could not be checked.
int run_archive(const DayRunChoices& choices, const ArchiveOptions& options, const ArchiveStreams& streams = {},
                const platform::SystemCalls& calls = platform::system_calls());

} // namespace varnel
