#pragma once

// What the programs need of the operating system, behind one interface with
// one implementation for each system, chosen by the build: the day file,
// the console, and the process's set-up.  The result file's own calls are
// the platform's too (see result_file.hpp).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace varnel::platform {

// An open file of the operating system.
using Handle = std::intptr_t;
inline constexpr Handle no_handle = -1;

// The calls a ResultFile makes, gathered so that tests can make any one of
// them fail.  Each system defines it in its own header.
struct SystemCalls;

// The real calls.
const SystemCalls& system_calls();

// Opens the file `name` for reading only.  Returns no_handle with errno
// set when it cannot: ENOENT also for a folder, which is no file, and with
// `regular_only` for anything but a regular file.
Handle open_for_reading(const std::string& name, bool regular_only = false);

// Reads up to `size` bytes into `buffer`.  Returns how many were read, 0 at
// the end of the file, or -1 with errno set.  An interrupted read is
// retried, unless the interrupt is to end the process (see
// end_if_interrupted).
long read(Handle file, char* buffer, std::size_t size);

// Goes back to the start of a file opened for reading.  Returns false when
// the file cannot go back, as a pipe cannot.
bool rewind(Handle file);

void close(Handle file);

// The text that describes an error code (an errno value) in a message.
std::string describe_error(int error);

// Writes `size` bytes to `stream` and flushes it.  Returns 0, or the error
// code (an errno value) of the failure.  An interrupt that is to end the
// process ends it here (see end_if_interrupted).
int write_stream(std::FILE* stream, const char* data, std::size_t size);

// The line end of a result line: what the programs' own platform writes.
std::string_view line_end();

// True when what is typed on `in` is echoed on `out`, as on a terminal; the
// operator's Enter has then ended the prompt's line.
bool echoes_input(std::FILE* in, std::FILE* out);

// Prepares the process for a day run: a broken pipe or a file size limit
// fails a write instead of ending the process, and a run that is
// interrupted removes its unfinished result file before it ends.
void set_up_process();

// Where the system gave no thread to take the interrupting signals, a
// signal is only noted when it comes; this acts on it: once the days that
// are putting their results in place are done, it removes every unfinished
// new file and ends the process by that signal.  The reads and writes of
// the platform call it after each call, so that the thread doing a day,
// whose call the signal cuts short, acts at once.  Otherwise it does
// nothing.
void end_if_interrupted();

// While `report` is set, an interrupt that ends the process calls it, on
// whichever thread acts on the interrupt, once no day can put a result in
// place any more and the unfinished new files are gone, with `context` and
// the interrupt's name ("SIGTERM", "Ctrl-C"): the archive form's log says
// there what became of the days left.  Null clears it.  It is set and
// cleared under the PendingLock that the interrupt holds, so that a run
// that clears it waits for a report that has begun.
using InterruptReport = void (*)(void* context, const char* interrupt);
void set_interrupt_report(InterruptReport report, void* context);

// While it lives, no interrupt removes unfinished result files and no
// other day names or puts one in place: the lock that each system's
// interrupt handling shares with the result file.
class PendingLock {
public:
    PendingLock();
    ~PendingLock();
    PendingLock(const PendingLock&) = delete;
    PendingLock& operator=(const PendingLock&) = delete;
};

} // namespace varnel::platform
