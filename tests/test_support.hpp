#pragma once

#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"
#include "writing/result_writer.hpp"

namespace varnel::test {

// A fresh folder under the system's temporary folder, removed with all it
// holds when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }
    // The names of the entries in the folder, sorted.
    std::vector<std::string> entries() const { return entries_of(path_); }
    static std::vector<std::string> entries_of(const std::string& folder);

private:
    static std::string make();

    std::string path_;
};

// True when this run of the tests is one as on a folder without unnamed
// files or locks (POSIX, with VARNEL_TEST_FOLDER=plain in the
// environment): the result file's calls and the programs run are then
// those of such a folder, and every test of them runs as there.
bool plain_folder();

// The calls of a ResultFile for this run of the tests: the real ones, or
// those of a folder without unnamed files or locks.
const platform::SystemCalls& folder_calls();

// The calls of folder_calls(), but for the unnamed file that the open
// refuses, as a file system without unnamed files does (POSIX only).
const platform::SystemCalls& calls_without_unnamed_files();

// True when the file system of `folder` can make unnamed files there.
bool unnamed_files_work(const std::string& folder);

void write_file(const std::string& path, std::string_view contents);

// A day file of `records` records spread over the day, with CR LF line
// ends and values of several shapes.
std::string sample_day(int records);

// `text` with each line feed written as the platform's line end, as the
// programs write result lines and, on Windows, the console's text.
std::string native(std::string_view text);

// `path` with each "/" written as the system's own separator, as the
// programs join a folder and a name.
std::string native_path(std::string_view path);

// Takes every write permission off the file `path` (on Windows, makes it
// read-only).
void make_read_only(const std::string& path);
std::string read_file(const std::string& path);

struct RunResult {
    int status = -1; // the exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

// A resource limit (setrlimit's RLIMIT_ number and soft limit) that a
// program is started under (POSIX).
struct Limit {
    int resource = 0;
    long value = 0;
};

struct RunOptions {
    std::vector<std::string> arguments;
    std::string stdin_path;          // a file to take standard input from instead
    long file_size_limit = -1;       // RLIMIT_FSIZE in bytes, when not negative (POSIX)
    long stack_limit = -1;           // RLIMIT_STACK in bytes, when not negative (POSIX)
    long address_space_limit = -1;   // RLIMIT_AS in bytes, when not negative (POSIX)
    long open_files_limit = -1;      // RLIMIT_NOFILE, when not negative (POSIX)
    std::string stdout_path;         // a file to send standard output to instead
    bool stdout_closed_pipe = false; // standard output a pipe that nobody reads
    bool as_nobody = false;          // run as the unprivileged user nobody (POSIX, needs root)
    std::vector<Limit> limits;       // set in the program's process, after it has become nobody (POSIX)
    std::vector<int> processors;     // the processors it may run on, when not empty (Linux)
};

// Starts `program` in `dir` with standard input from `input_path` and its
// other streams to /dev/null; returns its process id.  The program gets the
// usual handling of every signal, and dumps no core.
int start_program(const std::string& program, const std::string& dir, const std::string& input_path);

// Waits for a process started by start_program; returns its status as
// RunResult::status does.
int wait_program(int pid);

// Ends a process started by start_program at once, as SIGKILL does.
void stop_program(int pid);

// Runs `program` in `dir` with `input` on its standard input.
RunResult run_program(const std::string& program, const std::string& dir, std::string_view input,
                      const RunOptions& options = {});

// What some tests need that not every system gives.
enum class Need {
    folder_as_standard_input,
    file_size_limit, // RLIMIT_FSIZE
    stack_limit,     // RLIMIT_STACK
    // RLIMIT_AS, on programs that run natively and without a sanitizer's
    // shadow memory
    address_space_limit,
    pseudo_terminal,
    wildcards_in_arguments, // the programs expand them, as the shell does not
};

// True when this system gives `need`; a test that needs it is skipped
// elsewhere.
bool system_has(Need need);

// A program run on a pseudo-terminal of its own, as an operator runs it at
// a terminal (where the system has them).  Reads block until the program
// shows what is awaited or ends, so a program that hangs is ended by the
// test runner's time limit.
class TerminalRun {
public:
    // Starts `program` in `dir` with the terminal as all three streams.
    TerminalRun(const std::string& program, const std::string& dir, const std::vector<std::string>& arguments = {});
    ~TerminalRun();
    TerminalRun(const TerminalRun&) = delete;
    TerminalRun& operator=(const TerminalRun&) = delete;

    // Returns what the program shows from now until `text` has appeared,
    // or until it ends.
    std::string read_until(std::string_view text);
    // Types `keys` at the terminal, as the operator would.
    void type(std::string_view keys);
    // Returns what the program shows from now until it ends, and waits for
    // it to end.
    std::string read_to_end();
    // After read_to_end: the exit status, or -1 when a signal ended it.
    int exit_status() const { return exit_status_; }

private:
    // Adds what the program shows next to `seen`; false once it has ended.
    bool read_more(std::string& seen);

    int terminal_ = -1;
    int pid_ = -1;
    int exit_status_ = -1;
};

// The name a program calls itself by: its file's name without ".exe".
std::string program_name(const std::string& path);

#ifdef VARNEL60_PATH
// The programs to run: the real ones, or in a run as on a folder without
// unnamed files or locks, the test build's copies that act as there.
inline const std::string minute_program = plain_folder() ? VARNEL60_PLAIN_PATH : VARNEL60_PATH;
inline const std::string hour_program = plain_folder() ? VARNEL3600_PLAIN_PATH : VARNEL3600_PATH;
#endif

// While it lives, the `failing_call`-th system call of a ResultFile made
// through calls() fails with `error`; 0 fails none.  calls_made() counts
// the calls since the guard was made.  One guard at a time.
class FailingCalls {
public:
    explicit FailingCalls(int failing_call, int error = EIO);
    ~FailingCalls();
    FailingCalls(const FailingCalls&) = delete;
    FailingCalls& operator=(const FailingCalls&) = delete;

    static int calls_made();
    static const platform::SystemCalls& calls();

    // For the calls of each system: counts a call; true when it is to fail,
    // with failing_error() as its errno.
    static bool next_fails();
    static int failing_error();
};

// A sink that keeps what it is given.
class StringSink final : public ByteSink {
public:
    bool write(const char* data, std::size_t size) override
    {
        text.append(data, size);
        return true;
    }
    std::string text;
};

// For POSIX systems only.

// Replaces this process (a child made for it) by `program` with
// `arguments`; exits with 127 when that fails.
[[noreturn]] void exec_program(const std::string& program, const std::vector<std::string>& arguments);

// How a process ended: its exit status, or the signal that ended it.
struct ProcessEnd {
    int status = -1; // when it exited
    int signal = 0;  // when a signal ended it
};

// Starts `program` as start_program does, but with each of `ignored`
// ignored from the start, as nohup ignores SIGHUP.
int start_program_ignoring(const std::string& program, const std::string& dir, const std::string& input_path,
                           const std::vector<int>& ignored);

// Starts `program` as start_program does, in a process that `options`
// change (its arguments, limits, user and processors), with standard
// output to options.stdout_path where one is given (a FIFO there must
// have its reader open already).
int start_program(const std::string& program, const std::string& dir, const std::string& input_path,
                  const RunOptions& options);

// Waits for a process started by start_program and tells how it ended.
ProcessEnd wait_for_end(int pid);

// Undoes what the test runner may have set up for signals, so that a
// program started from here gets each signal's usual handling.
void default_signals();

// A copy of `program` that the user nobody can run, in a folder of its
// own; empty when none could be made.
class ReachableCopy {
public:
    explicit ReachableCopy(const std::string& program);
    const std::string& path() const { return path_; }

private:
    TempDir dir_;
    std::string path_;
};

} // namespace varnel::test
