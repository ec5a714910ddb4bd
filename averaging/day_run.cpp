/*
 * Runs one day in dialogue with the operator: it asks for a date, derives the day file's and the
 * result file's names from it, averages the one into the other and gives the exit status. Failures
 * leave through RunEnd, which prints the message and also makes a failed console write end in
 * status 1. The result is committed only after the averaging is done and the console has taken
 * every text, so each earlier return leaves it uncommitted.
 */
#include "day_run.hpp"

#include <string>

#include "console.hpp"
#include "date_reader.hpp"
#include "file_names.hpp"
#include "interval_averager.hpp"
#include "platform.hpp"
#include "record_grammar.hpp"
#include "record_reader.hpp"
#include "result_writer.hpp"

namespace varnel {
namespace {

// Replaces the first "%s" only; a text without one comes back unchanged. The text is not used as a
// format, so other percent signs stay as they are.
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
        // The status is 1 either way; this adds the line on standard error when the message itself
        // could not be shown.
        return report_console_failure_or(1);
    }

    // Gives `wanted` as the exit status, unless a write to the console has
    // failed: then says so on standard error and gives 1.
    int report_console_failure_or(int wanted)
    {
        if (!console_.failed())
            return wanted;
        const std::string message = std::string(choices_.program)
                                    + ": cannot write to standard output: " + reason(console_.error()) + "\n";
        // Written past the console, since that is what failed.
        std::fputs(message.c_str(), streams_.err);
        std::fflush(streams_.err);
        return 1;
    }

private:
    const DayRunChoices& choices_;
    const ConsoleStreams& streams_;
    // Shared with run_day, so a failure in any text it said earlier counts here too.
    Console& console_;
};

} // namespace

int run_day(const DayRunChoices& choices, const ConsoleStreams& streams, const platform::SystemCalls& calls)
{
    Console console(streams.out);
    RunEnd end(choices, streams, console);
    console.say(" ENTER YEAR MONTH DAY");
    DayDate date;
    DateReader date_reader(streams.in);
    const bool date_ok = date_reader.read(date);
    const bool echoed = platform::echoes_input(streams.in, streams.out);
    if (!date_ok && echoed)
        date_reader.take_rest_of_line();
    console.input_taken(echoed, date_reader.last_byte());
    const DateProblem& problem = date_reader.problem();
    // Tested before date_ok, so that a failed read is reported with the system's reason and not as
    // a wrongly typed date.
    if (problem.unreadable)
        return end.failed("cannot read standard input: " + reason(problem.error));
    if (!date_ok)
        return end.failed("the date must be three numbers from 0 to 99 (year month day), found " + problem.found);

    const std::string day_name = day_file_name(date);
    const std::string result_name = result_file_name(date, choices.kind);
    console.say(fill_in(choices.confirmation, day_name));
    console.say("file " + day_name + "\n\t  get from" + day_name + "\n");
    console.say("file " + result_name + "\n\t  write at" + result_name + "\n");

    // Opened before the result is created, so that a date without a day file ends here with no
    // result begun.
    const platform::Handle day_file = platform::open_for_reading(day_name);
    if (day_file == platform::no_handle)
        return end.failed("there is no " + day_name + " a file");

    ResultFile result(calls);
    if (!result.create(result_name, day_file)) {
        // From the successful open on, the handle has to be closed here, on this early return as
        // well as after the averaging.
        platform::close(day_file);
        return end.failed(result_name + ": cannot " + result.failed_step() + ": " + result.reason(day_name));
    }

    // Bytes go from source to reader, on as records to average_intervals, and as lines through
    // writer into result.
    FileSource source(day_file);
    RecordReader reader(source);
    ResultWriter writer(result);
    // The notice is said once, after the first read whatever that yielded, so it comes before any
    // message about a bad record.
    const AverageOutcome outcome = average_intervals(reader, writer, choices.kind,
                                                     [&] { console.say(choices.notice); });
    // Closed ahead of the switch, so that none of its returns has to do it.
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
        return end.failed(result_name + ": cannot write: " + result.reason(day_name));
    }

    // Nothing is replaced when the operator could not be told how it went.
    if (console.failed())
        return end.report_console_failure_or(1);
    // The averager flushes the writer before it answers done, so every line has been handed to the
    // result by now.
    if (!result.commit())
        return end.failed(result_name + ": cannot " + result.failed_step() + ": " + result.reason(day_name));
    return end.report_console_failure_or(0);
}

} // namespace varnel
