#include "archive/archive_run.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "archive/archive_days.hpp"
#include "archive/output_folders.hpp"
#include "averager/day_work.hpp"
#include "platform/folder.hpp"
#include "platform/result_file.hpp"
#include "platform/thread.hpp"
#include "record/file_names.hpp"

namespace varnel {
namespace {

// What became of one entry.
struct Outcome {
    enum class Kind {
        written,
        up_to_date,
        same,
        differs,
        missing,
        failed,
        not_done,    // the run stopped before the day could put its result in place
        would_write, // a dry run's day that nothing would refuse
    };
    bool done = false;
    Kind kind = Kind::written;
    std::string message;
    std::uint64_t line = 0;
    std::uint64_t bytes_read = 0;
    double seconds = 0;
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

Outcome work_on_day(const ArchiveEntry& entry, const DayRunChoices& choices, ArchiveMode mode, bool dry_run,
                    DayBuffers& buffers, const platform::SystemCalls& calls, LeftoverSweep& sweep,
                    OutputFolders* folders, const std::function<bool()>& may_replace)
{
    Outcome outcome;
    const std::string result_name = result_file_name(entry.date, choices.kind);
    const DayFiles files{entry.path, entry.name, result_path_of(entry, choices.kind), result_name, true, &sweep};
    if (mode == ArchiveMode::update && up_to_date(entry, files.result_path)) {
        outcome.kind = Outcome::Kind::up_to_date;
        return outcome;
    }
    if (dry_run) {
        // What the result file's rules would refuse, known without writing.
        // Under an output folder, a folder that is not there yet is one the
        // run would make.
        ResultFile result(calls);
        if (result.judge(files.result_path, entry.path)
            || (folders != nullptr && result.refusal() == ResultFile::Refusal::none && result.error() == ENOENT)) {
            outcome.kind = Outcome::Kind::would_write;
        } else {
            outcome.kind = Outcome::Kind::failed;
            outcome.message = result_name + ": cannot " + result.failed_step() + ": " + result.reason(entry.name);
        }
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
    outcome.bytes_read = end.bytes_read;
    switch (end.kind) {
    case DayEnd::Kind::done:
        outcome.kind = Outcome::Kind::written;
        break;
    case DayEnd::Kind::failed:
        // A day that the run stopped has no message of its own.
        outcome.kind = end.message.empty() ? Outcome::Kind::not_done : Outcome::Kind::failed;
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

// A worker thread's day, timed for the log: memory refused for its names
// fails it too.
Outcome work_on(const ArchiveEntry& entry, const DayRunChoices& choices, ArchiveMode mode, bool dry_run,
                DayBuffers& buffers, const platform::SystemCalls& calls, LeftoverSweep& sweep, OutputFolders* folders,
                const std::function<bool()>& may_replace)
{
    const auto start = Clock::now();
    Outcome outcome;
    try {
        outcome = work_on_day(entry, choices, mode, dry_run, buffers, calls, sweep, folders, may_replace);
    } catch (const std::bad_alloc&) {
        outcome.kind = Outcome::Kind::failed;
        outcome.message = platform::describe_error(ENOMEM);
    }
    outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return outcome;
}

// The log's line for a day: its day file, its result file, the outcome,
// the message, the bytes of the day file read and the seconds taken.
// Paths are escaped as in messages, and messages are so already, so that
// no field holds a tab or a line end.
std::string log_line(const ArchiveEntry& entry, const Outcome& outcome, IntervalKind kind, bool dry_run)
{
    std::string_view word;
    std::string message = outcome.message;
    switch (outcome.kind) {
    case Outcome::Kind::written:
        word = "written";
        break;
    case Outcome::Kind::up_to_date:
        word = "skipped";
        message = "up to date";
        break;
    case Outcome::Kind::same:
        word = "same";
        break;
    case Outcome::Kind::differs:
        word = "differs";
        message = "from line " + std::to_string(outcome.line);
        break;
    case Outcome::Kind::missing:
        word = "missing";
        break;
    case Outcome::Kind::failed:
        word = dry_run ? "would fail" : "failed";
        break;
    case Outcome::Kind::not_done:
        word = "not done";
        break;
    case Outcome::Kind::would_write:
        word = "would be written";
        break;
    }
    // Seconds in the C locale's form, whatever the system's.
    char seconds[32];
    const auto printed = std::to_chars(seconds, seconds + sizeof seconds, outcome.seconds, std::chars_format::fixed, 3);
    const std::string result = entry.kind == ArchiveEntry::Kind::day ? platform::shown_path(result_path_of(entry, kind))
                                                                     : std::string();
    std::string line = platform::shown_path(entry.path);
    line += '\t';
    line += result;
    line += '\t';
    line += word;
    line += '\t';
    line += message;
    line += '\t';
    line += std::to_string(outcome.bytes_read);
    line += '\t';
    line.append(seconds, printed.ptr);
    return line;
}

constexpr std::string_view log_header = "day\tresult\toutcome\tmessage\tbytes\tseconds";

// Why `log` must not be the log of a run of `entries`: it is one of their
// day files, or a result (or the name of one yet to be made); "" when it
// may be.
std::string log_conflict(const LogFile& log, const std::vector<ArchiveEntry>& entries, IntervalKind kind)
{
    std::map<std::string, platform::FileInfo> folders;
    int error = 0;
    for (const ArchiveEntry& entry : entries) {
        if (entry.kind != ArchiveEntry::Kind::day && entry.kind != ArchiveEntry::Kind::failed)
            continue;
        // Also a day file that failed, as one of two of a day.
        platform::FileInfo info;
        if (platform::file_info(entry.path, info, error) && info.exists && log.is_file(info.device, info.inode))
            return "it is the day file " + platform::shown_path(entry.path);
        if (entry.kind != ArchiveEntry::Kind::day)
            continue;
        const std::string result = result_path_of(entry, kind);
        const std::string folder = platform::folder_of(result);
        auto [at, made] = folders.try_emplace(folder);
        if (made && !platform::file_info(folder.empty() ? "." : folder, at->second, error))
            at->second = {};
        if ((platform::file_info(result, info, error) && info.exists && log.is_file(info.device, info.inode))
            || (at->second.exists && log.is_name_in(at->second.device, at->second.inode, platform::name_of(result))))
            return "it is the result file " + platform::shown_path(result);
    }
    return {};
}

// The log of a run, a line for each entry that counts as a day, in the
// order of the days; each is written once that day and every earlier one
// have ended, or where the run stops, as the days left ended or not done.
class RunLog {
public:
    RunLog(LogFile* file, const std::vector<ArchiveEntry>& entries, const std::vector<Outcome>& outcomes,
           std::mutex& outcomes_lock, IntervalKind kind, bool dry_run)
        : file_(file), entries_(entries), outcomes_(outcomes), outcomes_lock_(outcomes_lock), kind_(kind),
          dry_run_(dry_run)
    {
    }

    bool used() const { return file_ != nullptr; }

    void header()
    {
        const std::lock_guard<std::mutex> held(lock_);
        put(log_header);
    }

    // Writes the lines of the entries before `end` not written yet.  A day
    // without its outcome is not done, for `why`.
    void write_up_to(std::size_t end, const std::string& why)
    {
        const std::lock_guard<std::mutex> held(lock_);
        for (; written_ < end && written_ < entries_.size(); ++written_) {
            const ArchiveEntry& entry = entries_[written_];
            // Only what counts as a day: no notices.
            if (entry.kind != ArchiveEntry::Kind::day && entry.kind != ArchiveEntry::Kind::failed)
                continue;
            Outcome outcome;
            if (entry.kind == ArchiveEntry::Kind::failed) {
                outcome.done = true;
                outcome.kind = Outcome::Kind::failed;
                outcome.message = entry.message;
            } else {
                const std::lock_guard<std::mutex> guard(outcomes_lock_);
                outcome = outcomes_[written_];
            }
            if (!outcome.done)
                outcome.kind = Outcome::Kind::not_done;
            if (outcome.kind == Outcome::Kind::not_done)
                outcome.message = why;
            put(log_line(entry, outcome, kind_, dry_run_));
        }
    }

    // The error of the first write that failed, 0 while none has.
    int error() const { return error_.load(); }

private:
    void put(std::string_view line)
    {
        if (file_ == nullptr || error_.load() != 0)
            return;
        if (const int error = file_->write_line(line); error != 0)
            error_ = error;
    }

    LogFile* file_;
    const std::vector<ArchiveEntry>& entries_;
    const std::vector<Outcome>& outcomes_;
    std::mutex& outcomes_lock_;
    IntervalKind kind_;
    bool dry_run_;
    std::mutex lock_;
    std::size_t written_ = 0;
    std::atomic<int> error_{0};
};

// An interrupt's last words in the log: what became of the days left.
void log_interrupted(void* log, const char* interrupt)
{
    static_cast<RunLog*>(log)->write_up_to(std::string::npos, std::string("interrupted by ") + interrupt);
}

// Writes whole lines to the two streams, and keeps one line of progress on
// a terminal's error stream up to date, clearing it before anything else
// is written there.
class Reporter {
public:
    // `out_name` names the stream `streams.out` in messages.
    Reporter(const DayRunChoices& choices, const ArchiveStreams& streams, const char* out_name, std::uint64_t days,
             std::uint64_t bytes)
        : program_(choices.program), streams_(streams), out_name_(out_name), days_(days), bytes_(bytes),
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

    // Notes that the log, named `name` in messages, could not be written.
    void log_failed(int error, const std::string& name)
    {
        if (error != 0 && write_error_ == 0) {
            write_error_ = error;
            failed_name_ = name;
        }
    }

    // What could not be written, and why: "cannot write to standard
    // output: Broken pipe".
    std::string failure() const
    {
        return "cannot write to "
               + (!failed_name_.empty()            ? failed_name_
                  : failed_stream_ == streams_.out ? std::string(out_name_)
                                                   : std::string("standard error"))
               + ": " + platform::describe_error(write_error_);
    }

    // Says it on the error stream.
    void report_failure() const
    {
        const std::string message = std::string(program_) + ": " + failure() + "\n";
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
    const char* out_name_;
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
    std::string failed_name_; // where the log failed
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
    const bool check = options.mode == ArchiveMode::check;

    // The log is made before any day starts, and never where it would be
    // a day file or a result of the run.  On standard output, it has that
    // stream to itself: what goes there otherwise goes to standard error.
    LogFile log_file;
    const bool log_on_out = options.log == "-";
    if (log_on_out) {
        log_file.use_stream(streams.out);
    } else if (!options.log.empty()) {
        std::string why;
        if (!log_file.look(options.log))
            why = log_file.reason();
        else if (why = log_conflict(log_file, entries, choices.kind); why.empty() && !log_file.open())
            why = log_file.reason();
        if (!why.empty()) {
            const std::string message = std::string(choices.program) + ": " + platform::shown_path(options.log)
                                        + ": cannot open the log: " + why + "\n";
            platform::write_stream(streams.err, message.data(), message.size());
            return 2;
        }
    }
    const std::string log_name = log_on_out ? "standard output" : "the log " + platform::shown_path(options.log);
    ArchiveStreams console = streams;
    if (log_on_out)
        console.out = streams.err;

    // Each day is read by one thread; the outcomes wait here until every
    // earlier entry's lines are written.  Once the console or the log
    // cannot be written to, no day starts and none is replaced that has
    // not begun to put its result in place.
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
    RunLog log(options.log.empty() ? nullptr : &log_file, entries, outcomes, lock, choices.kind, options.dry_run);
    Reporter report(choices, console, log_on_out ? "standard error" : "standard output", counted, bytes);
    if (log.used()) {
        log.header();
        if (log.error() != 0) {
            report.log_failed(log.error(), log_name);
            report.report_failure();
            return check ? 2 : 1;
        }
    }
    const auto work_one = [&](DayBuffers& buffers) {
        if (stop.load())
            return false;
        const std::size_t k = next++;
        if (k >= days.size())
            return false;
        Outcome outcome = work_on(entries[days[k]], choices, options.mode, options.dry_run, buffers, calls, sweep,
                                  folders, may_replace);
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
        return check ? 2 : 1;
    }
    // An interrupt's report in the log, until the log goes.
    struct ReportOnInterrupt {
        explicit ReportOnInterrupt(RunLog* log)
        {
            if (log != nullptr)
                platform::set_interrupt_report(log_interrupted, log);
        }
        ~ReportOnInterrupt() { platform::set_interrupt_report(nullptr, nullptr); }
        ReportOnInterrupt(const ReportOnInterrupt&) = delete;
        ReportOnInterrupt& operator=(const ReportOnInterrupt&) = delete;
    } const interrupt_report(log.used() ? &log : nullptr);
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

    if (options.verbose && running < useful)
        report.out(std::to_string(running) + (running == 1 ? " day" : " days") + " at once, not "
                   + std::to_string(useful) + ": "
                   + (running < held  ? "the system would start no more threads"
                      : held < wanted ? "the system would give no more memory"
                                      : "the limit on open files leaves room for no more"));
    std::uint64_t written = 0, up_to_date = 0, same = 0, differs = 0, missing = 0, failed = 0;
    // Failures, and what a dry run would do, are said whatever --verbose.
    const bool say_each = options.verbose || options.dry_run;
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
        } else {
            if (on_its_own)
                work_one(*buffers.front()); // the next day is this entry's
            Outcome outcome;
            {
                std::unique_lock<std::mutex> guard(lock);
                finished.wait(guard, [&] { return outcomes[i].done; });
                outcome = outcomes[i];
            }
            const std::string result_path = platform::shown_path(result_path_of(entry, choices.kind));
            switch (outcome.kind) {
            case Outcome::Kind::written:
                ++written;
                if (options.verbose)
                    report.out(shown_path + ": written");
                break;
            case Outcome::Kind::would_write:
                ++written;
                report.out(shown_path + ": would be written");
                break;
            case Outcome::Kind::up_to_date:
                ++up_to_date;
                if (say_each)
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
            case Outcome::Kind::not_done:
                break; // only once the run has stopped
            }
        }
        log.write_up_to(i + 1, {});
        report.log_failed(log.error(), log_name);
        report.day_done(entry.kind == ArchiveEntry::Kind::day ? entry.size : 0);
    }
    if (report.failed()) {
        // Said at once, while the running days end; then the log says what
        // became of the days left.
        stop = true;
        report.report_failure();
        workers.clear();
        log.write_up_to(entries.size(), report.failure());
        return check ? 2 : 1;
    }
    workers.clear(); // each waited for as it goes

    if (options.verbose) {
        const std::string text =
            check ? counts_text({{same, "same"}, {differs, "differ"}, {missing, "missing"}, {failed, "not checked"}})
            : options.dry_run
                ? counts_text({{written, "would be written"}, {up_to_date, "up to date"}, {failed, "would fail"}})
                : counts_text({{written, "written"}, {up_to_date, "up to date"}, {failed, "failed"}});
        report.out(std::to_string(counted) + (counted == 1 ? " day" : " days") + (text.empty() ? "" : ": ") + text);
    }
    if (failed > 0)
        report.err(std::to_string(failed) + " of " + std::to_string(counted) + (counted == 1 ? " day " : " days ")
                   + (check             ? "could not be checked"
                      : options.dry_run ? "would fail"
                                        : "failed"));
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
