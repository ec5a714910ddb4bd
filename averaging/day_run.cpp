#include "day_run.hpp"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console.hpp"
#include "file_names.hpp"
#include "interval_averager.hpp"
#include "quote.hpp"
#include "record_reader.hpp"
#include "result_writer.hpp"
#include "sample_record.hpp"

namespace varnel {
namespace {

// White space as between the numbers of a record; `c` is getc's answer.
bool is_space(int c)
{
    return c != EOF && varnel::is_space(static_cast<char>(c));
}

bool is_digit(int c)
{
    return c >= '0' && c <= '9';
}

// Reads one part of the date as "%d" would: white space, then an optional
// sign and decimal digits.  On failure `found` shows what stood there.
bool read_date_part(std::FILE* in, int& value, std::string& found)
{
    int c = std::getc(in);
    while (is_space(c))
        c = std::getc(in);
    if (c == EOF) {
        found = "end of input";
        return false;
    }
    std::string token;
    if (c == '+' || c == '-') {
        token += static_cast<char>(c);
        c = std::getc(in);
    }
    const std::size_t digits_from = token.size();
    for (; is_digit(c) && token.size() < 40; c = std::getc(in))
        token += static_cast<char>(c);
    const char* first = token.data() + (!token.empty() && token[0] == '+' ? 1 : 0);
    const auto [ptr, ec] = std::from_chars(first, token.data() + token.size(), value);
    const bool ok = token.size() > digits_from && ec == std::errc{} && ptr == token.data() + token.size()
                    && value >= 0 && value <= 99;
    if (ok) {
        if (c != EOF)
            std::ungetc(c, in);
        return true;
    }
    for (; c != EOF && !is_space(c) && token.size() < 20; c = std::getc(in))
        token += static_cast<char>(c);
    found = '\'';
    found += escape_bytes(token);
    found += '\'';
    return false;
}

bool read_date(std::FILE* in, DayDate& date, std::string& found)
{
    return read_date_part(in, date.year, found) && read_date_part(in, date.month, found)
           && read_date_part(in, date.day, found);
}

std::string fill_in(std::string_view text, const std::string& name)
{
    std::string out(text);
    if (const auto at = out.find("%s"); at != std::string::npos)
        out.replace(at, 2, name);
    return out;
}

// Opens the day file for reading only: it is never written, and a
// read-only day file is as good as any.  A folder of that name is no day file.
int open_day_file(const std::string& name)
{
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string reason(int error)
{
    return std::strerror(error);
}

// Ends the run.  A console that could not be written to fails the run,
// since the operator has not seen what happened.
int finish(const DayRunChoices& choices, const ConsoleStreams& streams, const Console& console, int status)
{
    if (!console.failed())
        return status;
    const std::string message = std::string(choices.program) + ": cannot write to standard output: "
                                + reason(console.error()) + "\n";
    std::fputs(message.c_str(), streams.err);
    std::fflush(streams.err);
    return 1;
}

} // namespace

int run_day(const DayRunChoices& choices, const ConsoleStreams& streams, const FileCalls& calls)
{
    // Broken pipes and file size limits then fail a write, which the run
    // reports and cleans up after, instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);

    Console console(streams.out);
    console.say(" ENTER YEAR MONTH DAY");
    DayDate date;
    std::string found;
    const bool date_ok = read_date(streams.in, date, found);
    console.input_taken();
    if (!date_ok) {
        console.fail("the date must be three numbers from 0 to 99 (year month day), found " + found);
        return finish(choices, streams, console, 1);
    }

    const std::string day_name = day_file_name(date);
    const std::string result_name = result_file_name(date, choices.kind);
    console.say(fill_in(choices.confirmation, day_name));
    console.say("file " + day_name + "\n\t  get from" + day_name + "\n");
    console.say("file " + result_name + "\n\t  write at" + result_name + "\n");

    const int day_fd = open_day_file(day_name);
    if (day_fd < 0) {
        console.fail("there is no " + day_name + " a file");
        return finish(choices, streams, console, 1);
    }

    ResultFile result(calls);
    if (!result.create(result_name)) {
        ::close(day_fd);
        console.fail(result_name + ": cannot create: " + reason(result.error()));
        return finish(choices, streams, console, 1);
    }

    FileSource source(day_fd);
    RecordReader reader(source);
    ResultWriter writer(result);
    const AverageOutcome outcome = average_intervals(reader, writer, choices.kind, &console, choices.notice);
    ::close(day_fd);

    switch (outcome) {
    case AverageOutcome::done:
        break;
    case AverageOutcome::malformed:
        console.fail(day_name + ": line " + std::to_string(reader.malformed().line) + ": " + reader.malformed().what);
        return finish(choices, streams, console, 1);
    case AverageOutcome::read_failed:
        console.fail(day_name + ": cannot read: " + reason(reader.error()));
        return finish(choices, streams, console, 1);
    case AverageOutcome::write_failed:
        console.fail(result_name + ": cannot write: " + reason(result.error()));
        return finish(choices, streams, console, 1);
    }

    // Nothing is replaced when the operator could not be told how it went.
    if (console.failed())
        return finish(choices, streams, console, 1);
    if (!result.commit()) {
        console.fail(result_name + ": cannot " + result.failed_step() + ": " + reason(result.error()));
        return finish(choices, streams, console, 1);
    }
    return finish(choices, streams, console, 0);
}

} // namespace varnel
