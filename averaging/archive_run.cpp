#include "archive_run.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "archive_days.hpp"
#include "day_work.hpp"
#include "file_names.hpp"
#include "folder.hpp"
#include "output_folders.hpp"
#include "result_file.hpp"
#include "thread.hpp"

namespace varnel {
namespace {

// What became of one entry.
struct Outcome {
    enum class Kind { written, up_to_date, same, differs, missing, failed };
    bool done = false;
    Kind kind = Kind::written;
    std::string message;
    std::uint64_t line = 0;
};

using Clock = std::chrono::steady_clock;

// The result file of a day, beside its day file or under the output
// folder.
std::string result_path_of(const ArchiveEntry& entry, IntervalKind kind)
{
    return platform::join_path(entry.result_folder, result_file_name(entry.date, kind));
}

// True when the day's result exists and is newer than both the last change
// of its day file's contents and of its status, so that a day file copied
// with its old time, or one written within a coarse file system's time
// step of its result, is done again.
bool up_to_date(const ArchiveEntry& entry, const std::string& result_path)
{
    platform::FileInfo day;
    platform::FileInfo result;
    int error = 0;
    return platform::file_info(entry.path, day, error) && platform::file_info(result_path, result, error) && day.exists
           && result.exists && result.regular && result.modified > day.modified && result.modified > day.changed;
}

// The most files that one day has open at once: the day file, the folder
// of its result, the earlier result and the new one; for a check, the day
// file, the result as it was judged and as it was opened.
unsigned files_a_day(ArchiveMode mode)
{
    return mode == ArchiveMode::check ? 3 : 4;
}

Outcome work_on_day(const ArchiveEntry& entry, const DayRunChoices& choices, ArchiveMode mode, DayBuffers& buffers,
                    const platform::SystemCalls& calls, LeftoverSweep& sweep, OutputFolders* folders,
                    const std::function<bool()>& may_replace)
{
    Outcome outcome;
    const std::string result_name = result_file_name(entry.date, choices.kind);
    const DayFiles files{entry.path, entry.name, result_path_of(entry, choices.kind), result_name, true, &sweep};
    if (mode == ArchiveMode::update && up_to_date(entry, files.result_path)) {
        outcome.kind = Outcome::Kind::up_to_date;
        return outcome;
    }
    // Under an output folder, the result's folders are made for the day,
    // and go again where it fails and leaves them empty.
    if (folders != nullptr && mode != ArchiveMode::check) {
        outcome.message = folders->make(entry.output_subfolder);
        if (!outcome.message.empty()) {
            outcome.kind = Outcome::Kind::failed;
            return outcome;
        }
    }
    const DayEnd end = work_day(files, choices.kind, mode == ArchiveMode::check ? DayMode::check : DayMode::replace,
                                buffers, calls, {}, may_replace);
    if (folders != nullptr && mode != ArchiveMode::check)
        folders->release(entry.output_subfolder, end.kind == DayEnd::Kind::failed);
    switch (end.kind) {
    case DayEnd::Kind::done:
        outcome.kind = Outcome::Kind::written;
        break;
    case DayEnd::Kind::failed:
        outcome.kind = Outcome::Kind::failed;
        // The path that the line begins with names the day file already.
        outcome.message = end.message.rfind(entry.name + ": ", 0) == 0 ? end.message.substr(entry.name.size() + 2)
                                                                       : end.message;
        break;
    case DayEnd::Kind::same:
        outcome.kind = Outcome::Kind::same;
        break;
    case DayEnd::Kind::differs:
        outcome.kind = Outcome::Kind::differs;
        outcome.line = end.line;
        break;
    case DayEnd::Kind::missing:
        outcome.kind = Outcome::Kind::missing;
        break;
    }
    return outcome;
}

// A worker thread's day: memory refused for its names fails it too.
Outcome work_on(const ArchiveEntry& entry, const DayRunChoices& choices, ArchiveMode mode, DayBuffers& buffers,
                const platform::SystemCalls& calls, LeftoverSweep& sweep, OutputFolders* folders,
                const std::function<bool()>& may_replace)
{
    try {
        return work_on_day(entry, choices, mode, buffers, calls, sweep, folders, may_replace);
    } catch (const std::bad_alloc&) {
        Outcome outcome;
        outcome.kind = Outcome::Kind::failed;
        outcome.message = platform::describe_error(ENOMEM);
        return outcome;
    }
}

// Writes whole lines to the two streams, and keeps one line of progress on
// a terminal's error stream up to date, clearing it before anything else
// is written there.
class Reporter {
public:
    Reporter(const DayRunChoices& choices, const ArchiveStreams& streams, std::uint64_t days, std::uint64_t bytes)
        : program_(choices.program), streams_(streams), days_(days), bytes_(bytes),
          progress_(platform::is_terminal(streams.err)), start_(Clock::now())
    {
    }

    void out(const std::string& line) { say(streams_.out, line); }
    void err(const std::string& line) { say(streams_.err, line); }

    // Notes that one more day is done, `bytes` of day file with it.
    void day_done(std::uint64_t bytes)
    {
        ++days_done_;
        bytes_done_ += bytes;
        if (!progress_)
            return;
        const auto now = Clock::now();
        if (days_done_ < days_ && now - shown_at_ < std::chrono::milliseconds(100))
            return;
        shown_at_ = now;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        const double rate = seconds > 0 ? static_cast<double>(bytes_done_) / seconds : 0;
        std::string line = std::to_string(days_done_) + " of " + std::to_string(days_) + " days";
        if (rate > 0) {
            const auto tenths = static_cast<std::uint64_t>(rate / 1e5);
            line += ", " + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MB/s";
            const auto left = static_cast<std::uint64_t>(static_cast<double>(bytes_ - bytes_done_) / rate);
            line += ", " + std::to_string(left) + " s left";
        }
        show(line);
    }

    void clear()
    {
        if (shown_ > 0)
            show("");
    }

    bool failed() const { return write_error_ != 0; }

    // Says on the error stream which stream could not be written, and why.
    void report_failure() const
    {
        const std::string message = std::string(program_) + ": cannot write to "
                                    + (failed_stream_ == streams_.out ? "standard output" : "standard error") + ": "
                                    + platform::describe_error(write_error_) + "\n";
        platform::write_stream(streams_.err, message.data(), message.size());
    }

private:
    void say(std::FILE* stream, const std::string& line)
    {
        clear();
        const std::string whole = std::string(program_) + ": " + line + "\n";
        note(platform::write_stream(stream, whole.data(), whole.size()), stream);
    }

    // Rewrites the progress line, blanks over what is left of a longer one.
    void show(const std::string& line)
    {
        std::string text = "\r" + line;
        if (line.size() < shown_)
            text += std::string(shown_ - line.size(), ' ') + "\r" + line;
        shown_ = line.size();
        note(platform::write_stream(streams_.err, text.data(), text.size()), streams_.err);
    }

    void note(int error, std::FILE* stream)
    {
        if (error != 0 && write_error_ == 0) {
            write_error_ = error;
            failed_stream_ = stream;
        }
    }

    std::string_view program_;
    const ArchiveStreams& streams_;
    std::uint64_t days_;
    std::uint64_t bytes_;
    bool progress_;
    Clock::time_point start_;
    Clock::time_point shown_at_{};
    std::size_t shown_ = 0;
    std::uint64_t days_done_ = 0;
    std::uint64_t bytes_done_ = 0;
    int write_error_ = 0;
    std::FILE* failed_stream_ = nullptr;
};

// "29 written, 2 failed": the counts that are not zero.
std::string counts_text(const std::vector<std::pair<std::uint64_t, const char*>>& counts)
{
    std::string text;
    for (const auto& [count, what] : counts) {
        if (count == 0)
            continue;
        if (!text.empty())
            text += ", ";
        text += std::to_string(count) + " " + what;
    }
    return text;
}

} // namespace

int run_archive(const DayRunChoices& choices, const ArchiveOptions& options, const ArchiveStreams& streams,
                const platform::SystemCalls& calls)
{
    std::string problem;
    const std::vector<ArchiveEntry> entries = archive_entries(options, choices.kind, problem);
    if (!problem.empty()) {
        const std::string message = std::string(choices.program) + ": " + problem + "\n";
        platform::write_stream(streams.err, message.data(), message.size());
        return 2;
    }
    std::vector<std::size_t> days; // the entries that are days to work on
    std::uint64_t bytes = 0;
    std::uint64_t counted = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].kind == ArchiveEntry::Kind::day) {
            days.push_back(i);
            bytes += entries[i].size;
        }
        if (entries[i].kind == ArchiveEntry::Kind::day || entries[i].kind == ArchiveEntry::Kind::failed)
            ++counted;
    }

    // Each day is read by one thread; the outcomes wait here until every
    // earlier entry's lines are written.  Once the console cannot be
    // written to, no day starts and none is replaced that has not begun to
    // put its result in place.
    std::vector<Outcome> outcomes(entries.size());
    std::mutex lock;
    std::condition_variable finished;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    const std::function<bool()> may_replace = [&] { return !stop.load(); };
    // Each result folder is looked through for leftovers once in a run.
    LeftoverSweep sweep;
    OutputFolders output_folders(options.output_dir);
    OutputFolders* const folders = options.output_dir.empty() ? nullptr : &output_folders;
    const auto work_one = [&](DayBuffers& buffers) {
        if (stop.load())
            return false;
        const std::size_t k = next++;
        if (k >= days.size())
            return false;
        Outcome outcome = work_on(entries[days[k]], choices, options.mode, buffers, calls, sweep, folders, may_replace);
        outcome.done = true;
        const std::lock_guard<std::mutex> guard(lock);
        outcomes[days[k]] = std::move(outcome);
        finished.notify_one();
        return true;
    };
    const auto work = [&](DayBuffers& buffers) {
        while (work_one(buffers)) {}
    };

    // As many days at once as asked for (or as there are processors), but
    // no more than there are days, than the open files that the process
    // may have leave room for, nor than the threads the system gives.  With
    // one at a time, or no thread at all, this thread does the days itself.
    const unsigned asked = options.jobs > 0 ? options.jobs : platform::processor_count();
    const std::uint64_t useful = std::min<std::uint64_t>(asked, days.size());
    const std::uint64_t room = platform::free_descriptors() / files_a_day(options.mode);
    const std::uint64_t wanted = std::max<std::uint64_t>(std::min(useful, room), 1);
    // Made here, once a worker: a day allocates nothing large, which the
    // allocator would go on holding in each worker thread's arena after the
    // day.  Fewer jobs run where the system refuses the memory.
    std::vector<std::unique_ptr<DayBuffers>> buffers;
    while (buffers.size() < wanted) {
        std::unique_ptr<DayBuffers> made = DayBuffers::make();
        if (!made)
            break;
        buffers.push_back(std::move(made));
    }
    if (buffers.empty() && !days.empty()) {
        const std::string message = std::string(choices.program) + ": " + day_buffers_refused() + "\n";
        std::fputs(message.c_str(), streams.err);
        std::fflush(streams.err);
        return options.mode == ArchiveMode::check ? 2 : 1;
    }
    const std::size_t held = std::max<std::size_t>(buffers.size(), 1);
    std::vector<std::unique_ptr<platform::Thread>> workers;
    for (std::size_t w = 0; held > 1 && w < held; ++w) {
        auto worker = std::make_unique<platform::Thread>();
        DayBuffers& its_buffers = *buffers[w];
        if (!worker->start([&work, &its_buffers] { work(its_buffers); }, day_thread_stack_size))
            break;
        workers.push_back(std::move(worker));
    }
    const bool on_its_own = workers.empty();
    const std::uint64_t running = on_its_own ? 1 : workers.size();

    Reporter report(choices, streams, counted, bytes);
    if (options.verbose && running < useful)
        report.out(std::to_string(running) + (running == 1 ? " day" : " days") + " at once, not "
                   + std::to_string(useful) + ": "
                   + (running < held  ? "the system would start no more threads"
                      : held < wanted ? "the system would give no more memory"
                                      : "the limit on open files leaves room for no more"));
    std::uint64_t written = 0, up_to_date = 0, same = 0, differs = 0, missing = 0, failed = 0;
    for (std::size_t i = 0; i < entries.size() && !report.failed(); ++i) {
        const ArchiveEntry& entry = entries[i];
        // Paths are escaped, so that each line stays one line.
        const std::string shown_path = platform::shown_path(entry.path);
        if (entry.kind == ArchiveEntry::Kind::skipped) {
            report.err(shown_path + ": " + entry.message);
            continue;
        }
        if (entry.kind == ArchiveEntry::Kind::noted) {
            if (options.verbose)
                report.out(shown_path + ": " + entry.message);
            continue;
        }
        if (entry.kind == ArchiveEntry::Kind::failed) {
            ++failed;
            report.err(shown_path + ": " + entry.message);
            report.day_done(0);
            continue;
        }
        if (on_its_own)
            work_one(*buffers.front()); // the next day is this entry's
        Outcome outcome;
        {
            std::unique_lock<std::mutex> guard(lock);
            finished.wait(guard, [&] { return outcomes[i].done; });
            outcome = std::move(outcomes[i]);
        }
        const std::string result_path = platform::shown_path(result_path_of(entry, choices.kind));
        switch (outcome.kind) {
        case Outcome::Kind::written:
            ++written;
            if (options.verbose)
                report.out(shown_path + ": written");
            break;
        case Outcome::Kind::up_to_date:
            ++up_to_date;
            if (options.verbose)
                report.out(shown_path + ": skipped, up to date");
            break;
        case Outcome::Kind::same:
            ++same;
            if (options.verbose)
                report.out(result_path + ": same");
            break;
        case Outcome::Kind::differs:
            ++differs;
            report.out(result_path + ": differs from line " + std::to_string(outcome.line));
            break;
        case Outcome::Kind::missing:
            ++missing;
            report.out(result_path + ": missing");
            break;
        case Outcome::Kind::failed:
            ++failed;
            report.err(shown_path + ": " + outcome.message);
            break;
        }
        report.day_done(entry.size);
    }
    const bool check = options.mode == ArchiveMode::check;
    if (report.failed()) {
        // Said at once, while the running days end.
        stop = true;
        report.report_failure();
        workers.clear();
        return check ? 2 : 1;
    }
    workers.clear(); // each waited for as it goes

    if (options.verbose) {
        const std::string text =
            check ? counts_text({{same, "same"}, {differs, "differ"}, {missing, "missing"}, {failed, "not checked"}})
                  : counts_text({{written, "written"}, {up_to_date, "up to date"}, {failed, "failed"}});
        report.out(std::to_string(counted) + (counted == 1 ? " day" : " days") + (text.empty() ? "" : ": ") + text);
    }
    if (failed > 0)
        report.err(std::to_string(failed) + " of " + std::to_string(counted) + (counted == 1 ? " day " : " days ")
                   + (check ? "could not be checked" : "failed"));
    report.clear();
    if (report.failed()) {
        report.report_failure();
        return check ? 2 : 1;
    }
    if (check)
        return failed > 0 ? 2 : differs + missing > 0 ? 1 : 0;
    return failed > 0 ? 1 : 0;
}

} // namespace varnel
