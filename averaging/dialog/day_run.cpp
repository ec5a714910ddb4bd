/*
 * Runs one day's dialog from the prompt to the exit status. The date goes from DateReader through
 * the file names to work_day, and RunEnd turns each ending into an exit status. All steps share
 * one Console: its record of a failed write is asked just before the result file is replaced, and
 * again when the exit status is chosen.
 */
#include "dialog/day_run.hpp"

#include <string>

#include "averager/day_work.hpp"
#include "dialog/console.hpp"
#include "dialog/date_reader.hpp"
#include "platform/platform.hpp"
#include "record/file_names.hpp"

namespace varnel {
namespace {

std::string fill_in(std::string_view text, const std::string& name)
{
    std::string out(text);
    // Only the first %s is filled in, and a text without one comes back unchanged.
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
        // Standard output has just proved unwritable, so this goes past the Console to the error
        // stream.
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
    DateReader date_reader(streams.in);
    const bool date_ok = date_reader.read(date);
    const bool echoed = platform::echoes_input(streams.in, streams.out);
    if (!date_ok && echoed)
        date_reader.take_rest_of_line();
    // Must follow take_rest_of_line(), which moves last_byte(). When nothing could be read, the
    // prompt still counts as an unfinished line, and report() ends it before its message.
    console.input_taken(echoed, date_reader.last_byte());
    const DateProblem& problem = date_reader.problem();
    // Asked before date_ok, since a failed read can also leave "end of input" in found, or come
    // right after a complete date.
    if (problem.unreadable)
        return end.failed("cannot read standard input: " + reason(problem.error));
    if (!date_ok)
        return end.failed("the date must be three numbers from 0 to 99 (year month day), found " + problem.found);

    const std::string day_name = day_file_name(date);
    const std::string result_name = result_file_name(date, choices.kind);
    console.say(fill_in(choices.confirmation, day_name));
    console.say("file " + day_name + "\n\t  get from" + day_name + "\n");
    console.say("file " + result_name + "\n\t  write at" + result_name + "\n");

    const auto buffers = DayBuffers::make();
    if (!buffers)
        return end.failed(day_buffers_refused());
    const DayFiles files{day_name, day_name, result_name, result_name};
    const DayEnd day = work_day(
        files, choices.kind, DayMode::replace, *buffers, calls, [&] { console.say(choices.notice); },
        [&] { return !console.failed(); });
    // An empty message means that may_replace refused because of a console failure, which is then
    // told on standard error with status 1.
    if (day.kind != DayEnd::Kind::done)
        return day.message.empty() ? end.report_console_failure_or(1) : end.failed(day.message);
    return end.report_console_failure_or(0);
}

} // namespace varnel
