/*
 * Averages one day file through RecordReader, average_intervals and ResultWriter, whose output
 * goes either to a ResultComparison (check) or to a new ResultFile (replace). The day file is
 * opened once for both modes and its handle closed by hand on each way out, as soon as the
 * averaging has ended. In replace mode the order is create, average, ask may_replace, commit, so a
 * failure before the commit never reaches the replacing step. Failures come back as a DayEnd that
 * carries the message.
 */
#include "day_work.hpp"

#include <cerrno>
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

// Why the day file stopped the averaging early: a record that does not fit
// or a failed read.
std::string day_file_problem(AverageOutcome outcome, const DayFiles& files, const RecordReader& reader)
{
    // Only malformed is told apart here; whatever else arrives is worded as a read failure, so
    // callers must deal with done and write_failed first.
    if (outcome == AverageOutcome::malformed)
        return files.day_name + ": line " + std::to_string(reader.malformed().line) + ": " + reader.malformed().what;
    return files.day_name + ": cannot read: " + platform::describe_error(reader.error());
}

} // namespace

DayEnd work_day(const DayFiles& files, IntervalKind kind, DayMode mode, const platform::SystemCalls& calls,
                const std::function<void()>& after_first_read, const std::function<bool()>& may_replace)
{
    const platform::Handle day_file = platform::open_for_reading(files.day_path, files.regular_only);
    if (day_file == platform::no_handle) {
        // Only a file that is not there, or not readable, is no day file;
        // an open that the system could not do (no descriptor or memory
        // left) says why.
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR || error == EACCES || error == EPERM)
            return failed("there is no " + files.day_name + " a file");
        return failed(files.day_name + ": cannot read: " + platform::describe_error(error));
    }
    FileSource source(day_file);
    RecordReader reader(source);

    if (mode == DayMode::check) {
        ResultComparison comparison(files.result_path);
        const auto unreadable = [&] {
            return failed(files.result_name + ": cannot read: " + platform::describe_error(comparison.error()));
        };
        // An absent result file has to get past this test, since missing is decided only after the
        // averaging; a malformed day is therefore reported even when there is no result file.
        if (!comparison.opened()) {
            platform::close(day_file);
            return unreadable();
        }
        ResultWriter writer(comparison);
        const AverageOutcome outcome = average_intervals(reader, writer, kind, after_first_read);
        platform::close(day_file);
        // finish() runs only after a complete averaging, because a comparison cut short by a bad
        // record says nothing about the result.
        if (outcome == AverageOutcome::write_failed || (outcome == AverageOutcome::done && !comparison.finish()))
            return unreadable();
        if (outcome != AverageOutcome::done)
            return failed(day_file_problem(outcome, files, reader));
        DayEnd end;
        // missing is asked first, so an absent file is never reported as same or differing.
        end.kind = comparison.missing() ? DayEnd::Kind::missing
                   : comparison.same()  ? DayEnd::Kind::same
                                        : DayEnd::Kind::differs;
        end.line = comparison.first_different_line();
        return end;
    }

    ResultFile result(calls);
    const auto result_failed = [&](const std::string& step) {
        return failed(files.result_name + ": cannot " + step + ": " + result.reason(files.day_name));
    };
    if (!result.create(files.result_path, day_file)) {
        platform::close(day_file);
        return result_failed(result.failed_step());
    }
    ResultWriter writer(result);
    const AverageOutcome outcome = average_intervals(reader, writer, kind, after_first_read);
    platform::close(day_file);
    if (outcome == AverageOutcome::write_failed)
        return result_failed("write");
    if (outcome != AverageOutcome::done)
        return failed(day_file_problem(outcome, files, reader));
    // Nothing is replaced when the caller says it must not be.
    if (may_replace && !may_replace())
        return failed("");
    if (!result.commit())
        return result_failed(result.failed_step());
    // A default DayEnd means done.
    return {};
}

} // namespace varnel
