/*
 * Turns one day file into its interval averages and either puts them in place as the result file
 * or compares them with the one already there. work_day opens the day file and sets a FileSource
 * under a RecordReader; check_day or replace_day then has average_intervals pull records from that
 * reader and push results through a ResultWriter, whose sink is a ResultComparison or a
 * ResultFile. The buffers are lent by the caller, so two days running at once need separate
 * DayBuffers. Problems come back as a DayEnd of kind failed with a message.
 */
#include "averager/day_work.hpp"

#include <cerrno>
#include <new>
#include <string>

#include "averager/file_source.hpp"
#include "averager/interval_averager.hpp"
#include "averager/result_check.hpp"
#include "platform/result_file.hpp"
#include "reading/record_reader.hpp"
#include "writing/result_writer.hpp"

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
    if (outcome == AverageOutcome::malformed)
        return files.day_name + ": line " + std::to_string(reader.malformed().line) + ": " + reader.malformed().what;
    return files.day_name + ": cannot read: " + platform::describe_error(reader.error());
}

// The open day file, closed once read, or however the day ends.
class DayFile {
public:
    explicit DayFile(const DayFiles& files) : handle_(platform::open_for_reading(files.day_path, files.regular_only)) {}
    ~DayFile() { close(); }
    DayFile(const DayFile&) = delete;
    DayFile& operator=(const DayFile&) = delete;

    platform::Handle handle() const { return handle_; }
    void close()
    {
        // The handle is reset below, so the destructor's call after an early close does nothing
        // and the handle is never closed twice.
        if (handle_ != platform::no_handle)
            platform::close(handle_);
        handle_ = platform::no_handle;
    }

private:
    platform::Handle handle_;
};

// Averages the day even when there is no earlier result, so a day file that cannot be read through
// ends as failed, not as missing.
DayEnd check_day(const DayFiles& files, IntervalKind kind, RecordReader& reader, DayFile& day_file, DayBuffers& buffers,
                 const std::function<void()>& after_first_read)
{
    ResultToCheck earlier;
    if (!earlier.open(files.result_path))
        return failed(files.result_name + ": cannot read: " + earlier.reason());
    ResultComparison comparison(earlier.file(), earlier.missing(), buffers.comparison);
    const auto unreadable = [&] {
        return failed(files.result_name + ": cannot read: " + platform::describe_error(comparison.error()));
    };
    ResultWriter writer(comparison, buffers.writer, platform::line_end());
    const AverageOutcome outcome = average_intervals(reader, writer, kind, after_first_read);
    day_file.close();
    // In a check, write_failed means that the comparison stopped the writer, so the message names
    // the result file. finish() is called only after a complete average, as a partial one would
    // say nothing about the result.
    if (outcome == AverageOutcome::write_failed || (outcome == AverageOutcome::done && !comparison.finish()))
        return unreadable();
    if (outcome != AverageOutcome::done)
        return failed(day_file_problem(outcome, files, reader));
    DayEnd end;
    end.kind = comparison.missing() ? DayEnd::Kind::missing
               : comparison.same()  ? DayEnd::Kind::same
                                    : DayEnd::Kind::differs;
    end.line = comparison.first_different_line();
    return end;
}

DayEnd replace_day(const DayFiles& files, IntervalKind kind, RecordReader& reader, DayFile& day_file,
                   DayBuffers& buffers, const platform::SystemCalls& calls,
                   const std::function<void()>& after_first_read, const std::function<bool()>& may_replace)
{
    ResultFile result(calls, files.sweep);
    const auto result_failed = [&](const std::string& step) {
        return failed(files.result_name + ": cannot " + step + ": " + result.reason(files.day_name));
    };
    // Needs the day file still open, since its handle is passed on; hence the close comes only
    // after the averaging.
    if (!result.create(files.result_path, day_file.handle()))
        return result_failed(result.failed_step());
    ResultWriter writer(result, buffers.writer, platform::line_end());
    const AverageOutcome outcome = average_intervals(reader, writer, kind, after_first_read);
    day_file.close();
    if (outcome == AverageOutcome::write_failed)
        return result_failed("write");
    if (outcome != AverageOutcome::done)
        return failed(day_file_problem(outcome, files, reader));
    // Nothing is replaced when the caller says it must not be.
    if (may_replace && !may_replace())
        return failed("");
    // Reached only with a complete average and the caller's consent; each earlier return leaves
    // without a commit.
    if (!result.commit())
        return result_failed(result.failed_step());
    // A default DayEnd has kind done.
    return {};
}

} // namespace

std::unique_ptr<DayBuffers> DayBuffers::make()
{
    try {
        // Default-initialised, so that only what a day reaches is touched.
        return std::unique_ptr<DayBuffers>(new DayBuffers);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::string day_buffers_refused()
{
    return "cannot allocate the buffers of a day: " + platform::describe_error(ENOMEM);
}

DayEnd work_day(const DayFiles& files, IntervalKind kind, DayMode mode, DayBuffers& buffers,
                const platform::SystemCalls& calls, const std::function<void()>& after_first_read,
                const std::function<bool()>& may_replace)
{
    try {
        DayFile day_file(files);
        if (day_file.handle() == platform::no_handle) {
            // Only a file that is not there, or not readable, is no day
            // file; an open that the system could not do (no descriptor
            // or memory left) says why.
            const int error = errno;
            if (error == ENOENT || error == ENOTDIR || error == EACCES || error == EPERM)
                return failed("there is no " + files.day_name + " a file");
            return failed(files.day_name + ": cannot read: " + platform::describe_error(error));
        }
        FileSource source(day_file.handle());
        RecordReader reader(source, buffers.reader);
        DayEnd end = mode == DayMode::check
                         ? check_day(files, kind, reader, day_file, buffers, after_first_read)
                         : replace_day(files, kind, reader, day_file, buffers, calls, after_first_read, may_replace);
        // Set for failed days too, once reading has begun; a day file that would not open leaves
        // it 0.
        end.bytes_read = source.bytes_read();
        return end;
    } catch (const std::bad_alloc&) {
        // A name or a message: the result file is as it was by now.
        return failed(files.day_name + ": " + platform::describe_error(ENOMEM));
    }
}

} // namespace varnel
