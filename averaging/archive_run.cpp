#include "archive_run.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive_days.hpp"
#include "day_work.hpp"
#include "file_names.hpp"
#include "folder.hpp"
#include "output_folders.hpp"
#include "result_file.hpp"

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

Outcome work_on(const ArchiveEntry& entry, const DayRunChoices& choices, ArchiveMode mode,
                const platform::SystemCalls& calls, LeftoverSweep& sweep, OutputFolders* folders)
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
                                calls);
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
    int write_error() const { return write_error_; }

private:
    void say(std::FILE* stream, const std::string& line)
    {
        clear();
        const std::string whole = std::string(program_) + ": " + line + "\n";
        note(platform::write_stream(stream, whole.data(), whole.size()));
    }

    // Rewrites the progress line, blanks over what is left of a longer one.
    void show(const std::string& line)
    {
        std::string text = "\r" + line;
        if (line.size() < shown_)
            text += std::string(shown_ - line.size(), ' ') + "\r" + line;
        shown_ = line.size();
        note(platform::write_stream(streams_.err, text.data(), text.size()));
    }

    void note(int error)
    {
        if (error != 0 && write_error_ == 0)
            write_error_ = error;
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
    // earlier entry's lines are written.
    std::vector<Outcome> outcomes(entries.size());
    std::mutex lock;
    std::condition_variable finished;
    std::atomic<std::size_t> next{0};
    // Each result folder is looked through for leftovers once in a run.
    LeftoverSweep sweep;
    OutputFolders output_folders(options.output_dir);
    OutputFolders* const folders = options.output_dir.empty() ? nullptr : &output_folders;
    const auto work = [&] {
        for (std::size_t k = next++; k < days.size(); k = next++) {
            Outcome outcome = work_on(entries[days[k]], choices, options.mode, calls, sweep, folders);
            outcome.done = true;
            const std::lock_guard<std::mutex> guard(lock);
            outcomes[days[k]] = std::move(outcome);
            finished.notify_one();
        }
    };
    const unsigned jobs = options.jobs > 0 ? options.jobs : platform::processor_count();
    std::vector<std::thread> workers;
    for (std::size_t w = 0; w < std::min<std::size_t>(jobs, days.size()); ++w)
        workers.emplace_back(work);

    Reporter report(choices, streams, counted, bytes);
    std::uint64_t written = 0, up_to_date = 0, same = 0, differs = 0, missing = 0, failed = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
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
    for (std::thread& worker : workers)
        worker.join();

    const bool check = options.mode == ArchiveMode::check;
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
        const std::string message = std::string(choices.program) + ": cannot write to standard output: "
                                    + platform::describe_error(report.write_error()) + "\n";
        std::fputs(message.c_str(), streams.err);
        std::fflush(streams.err);
        return check ? 2 : 1;
    }
    if (check)
        return failed > 0 ? 2 : differs + missing > 0 ? 1 : 0;
    return failed > 0 ? 1 : 0;
}

} // namespace varnel
