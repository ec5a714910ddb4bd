#include "day_work.hpp"

#include <string>

#include "interval_averager.hpp"
#include "record_reader.hpp"
#include "result_check.hpp"
#include "result_file.hpp"
#include "result_writer.hpp"

namespace varnel {
namespace {

DayEnd failed(std::string message)
{
    DayEnd end;
    end.kind = DayEnd::Kind::failed;
    end.message = std::move(message);
    return end;
}

// The message for an averaging that stopped early, or "" when it did not.
std::string problem_of(AverageOutcome outcome, const DayFiles& files, const RecordReader& reader,
                       const std::string& sink_problem)
{
    switch (outcome) {
    case AverageOutcome::done:
        break;
    case AverageOutcome::malformed:
        return files.day_name + ": line " + std::to_string(reader.malformed().line) + ": " + reader.malformed().what;
    case AverageOutcome::read_failed:
        return files.day_name + ": cannot read: " + platform::describe_error(reader.error());
    case AverageOutcome::write_failed:
        return sink_problem;
    }
    return {};
}

} // namespace

DayEnd work_day(const DayFiles& files, IntervalKind kind, DayMode mode, const platform::SystemCalls& calls,
                const std::function<void()>& after_first_read, const std::function<bool()>& may_replace)
{
    const platform::Handle day_file = platform::open_for_reading(files.day_path, files.regular_only);
    if (day_file == platform::no_handle)
        return failed("there is no " + files.day_name + " a file");
    FileSource source(day_file);
    RecordReader reader(source);

    if (mode == DayMode::check) {
        ResultComparison comparison(files.result_path);
        AverageOutcome outcome = AverageOutcome::done;
        if (comparison.opened()) {
            ResultWriter writer(comparison);
            outcome = average_intervals(reader, writer, kind, after_first_read);
        }
        platform::close(day_file);
        if (!comparison.opened())
            return failed(files.result_name + ": cannot read: " + platform::describe_error(comparison.error()));
        const std::string problem =
            problem_of(outcome, files, reader,
                       files.result_name + ": cannot read: " + platform::describe_error(comparison.error()));
        if (!problem.empty())
            return failed(problem);
        if (!comparison.finish())
            return failed(files.result_name + ": cannot read: " + platform::describe_error(comparison.error()));
        DayEnd end;
        end.kind = comparison.missing() ? DayEnd::Kind::missing
                   : comparison.same()  ? DayEnd::Kind::same
                                        : DayEnd::Kind::differs;
        end.line = comparison.first_different_line();
        return end;
    }

    ResultFile result(calls);
    if (!result.create(files.result_path, day_file)) {
        platform::close(day_file);
        return failed(files.result_name + ": cannot " + result.failed_step() + ": " + result.reason(files.day_name));
    }
    ResultWriter writer(result);
    const AverageOutcome outcome = average_intervals(reader, writer, kind, after_first_read);
    platform::close(day_file);
    const std::string problem = problem_of(outcome, files, reader,
                                           files.result_name + ": cannot write: " + result.reason(files.day_name));
    if (!problem.empty())
        return failed(problem);
    // Nothing is replaced when the caller says it must not be.
    if (may_replace && !may_replace())
        return failed("");
    if (!result.commit())
        return failed(files.result_name + ": cannot " + result.failed_step() + ": " + result.reason(files.day_name));
    return {};
}

} // namespace varnel
