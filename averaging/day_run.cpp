#include "day_run.hpp"

#include <cerrno>
#include <string>

#include "console.hpp"
#include "escape_bytes.hpp"
#include "file_names.hpp"
#include "interval_averager.hpp"
#include "platform.hpp"
#include "record_grammar.hpp"
#include "record_reader.hpp"
#include "result_writer.hpp"

namespace varnel {
namespace {

// White space as between the numbers of a record; `c` is getc's answer.
bool is_space_byte(int c)
{
    return c != EOF && is_space(static_cast<char>(c));
}

bool is_digit_byte(int c)
{
    return c >= '0' && c <= '9';
}

// How much of a refused date part a message shows: a screen's width.
constexpr std::size_t shown_most = 80;

// Why the date could not be taken.
struct DateProblem {
    bool unreadable = false; // standard input could not be read; `error` says why
    int error = 0;
    std::string found; // otherwise, what stood where a number was expected
};

// Takes the next byte of standard input; a failed read ends the input and
// is remembered.
int next_byte(std::FILE* in, DateProblem& problem)
{
    errno = 0;
    const int c = std::getc(in);
    if (c == EOF && std::ferror(in) && !problem.unreadable) {
        problem.unreadable = true;
        problem.error = errno != 0 ? errno : EIO;
    }
    return c;
}

// Reads one part of the date as "%d" would: white space, then an optional
// sign and decimal digits, however many.  The part must be 0 to 99.
bool read_date_part(std::FILE* in, int& value, DateProblem& problem)
{
    int c = next_byte(in, problem);
    while (is_space_byte(c))
        c = next_byte(in, problem);
    if (c == EOF) {
        problem.found = "end of input";
        return false;
    }
    std::string shown;
    bool cut = false;
    const auto keep = [&](int byte) {
        if (shown.size() < shown_most)
            shown += static_cast<char>(byte);
        else
            cut = true;
    };
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        keep(c);
        c = next_byte(in, problem);
    }
    bool digits = false;
    long long magnitude = 0; // stops growing once well past 99
    for (; is_digit_byte(c); c = next_byte(in, problem)) {
        digits = true;
        keep(c);
        if (magnitude < 1000)
            magnitude = magnitude * 10 + (c - '0');
    }
    if (digits && (magnitude == 0 || !negative) && magnitude <= 99) {
        value = static_cast<int>(magnitude);
        if (c != EOF)
            std::ungetc(c, in);
        return true;
    }
    for (; c != EOF && !is_space_byte(c); c = next_byte(in, problem))
        keep(c);
    problem.found = '\'';
    problem.found += escape_bytes(shown);
    problem.found += cut ? "...'" : "'";
    return false;
}

bool read_date(std::FILE* in, DayDate& date, DateProblem& problem)
{
    return read_date_part(in, date.year, problem) && read_date_part(in, date.month, problem)
           && read_date_part(in, date.day, problem);
}

std::string fill_in(std::string_view text, const std::string& name)
{
    std::string out(text);
    if (const auto at = out.find("%s"); at != std::string::npos)
        out.replace(at, 2, name);
    return out;
}

std::string reason(int error)
{
    return platform::describe_error(error);
}

// The end of a run.  A console that could not be written to fails the run,
// since the operator has not seen what happened.
class RunEnd {
public:
    RunEnd(const DayRunChoices& choices, const ConsoleStreams& streams, Console& console)
        : choices_(choices), streams_(streams), console_(console)
    {
    }

    // Reports why the run failed and gives its exit status.
    int failed(std::string_view message)
    {
        console_.report(message);
        return status(1);
    }

    int status(int wanted)
    {
        if (!console_.failed())
            return wanted;
        const std::string message = std::string(choices_.program)
                                    + ": cannot write to standard output: " + reason(console_.error()) + "\n";
        std::fputs(message.c_str(), streams_.err);
        std::fflush(streams_.err);
        return 1;
    }

private:
    const DayRunChoices& choices_;
    const ConsoleStreams& streams_;
    Console& console_;
};

} // namespace

int run_day(const DayRunChoices& choices, const ConsoleStreams& streams, const platform::SystemCalls& calls)
{
    Console console(streams.out);
    RunEnd end(choices, streams, console);
    console.say(" ENTER YEAR MONTH DAY");
    DayDate date;
    DateProblem problem;
    const bool date_ok = read_date(streams.in, date, problem);
    console.input_taken(platform::echoes_input(streams.in, streams.out));
    if (problem.unreadable)
        return end.failed("cannot read standard input: " + reason(problem.error));
    if (!date_ok)
        return end.failed("the date must be three numbers from 0 to 99 (year month day), found " + problem.found);

    const std::string day_name = day_file_name(date);
    const std::string result_name = result_file_name(date, choices.kind);
    console.say(fill_in(choices.confirmation, day_name));
    console.say("file " + day_name + "\n\t  get from" + day_name + "\n");
    console.say("file " + result_name + "\n\t  write at" + result_name + "\n");

    const platform::Handle day_file = platform::open_for_reading(day_name);
    if (day_file == platform::no_handle)
        return end.failed("there is no " + day_name + " a file");

    ResultFile result(calls);
    if (!result.create(result_name)) {
        platform::close(day_file);
        return end.failed(result_name + ": cannot create: " + reason(result.error()));
    }

    FileSource source(day_file);
    RecordReader reader(source);
    ResultWriter writer(result);
    const AverageOutcome outcome = average_intervals(reader, writer, choices.kind,
                                                     [&] { console.say(choices.notice); });
    platform::close(day_file);

    switch (outcome) {
    case AverageOutcome::done:
        break;
    case AverageOutcome::malformed:
        return end.failed(day_name + ": line " + std::to_string(reader.malformed().line) + ": "
                          + reader.malformed().what);
    case AverageOutcome::read_failed:
        return end.failed(day_name + ": cannot read: " + reason(reader.error()));
    case AverageOutcome::write_failed:
        return end.failed(result_name + ": cannot write: " + reason(result.error()));
    }

    // Nothing is replaced when the operator could not be told how it went.
    if (console.failed())
        return end.status(1);
    if (!result.commit())
        return end.failed(result_name + ": cannot " + result.failed_step() + ": " + reason(result.error()));
    return end.status(0);
}

} // namespace varnel
