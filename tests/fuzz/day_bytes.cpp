#include "day_bytes.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "averager/interval_averager.hpp"
#include "reading/accelerators/layout_accelerator.hpp"
#include "reading/number_parse.hpp"
#include "reading/record_grammar.hpp"
#include "reading/record_reader.hpp"
#include "writing/result_writer.hpp"

namespace varnel::test {
namespace {

// The grammar's cursor over bytes in memory with padding behind, each
// number read by the general parse's long path.
class PlainCursor : public BufferedScan {
public:
    using BufferedScan::BufferedScan;

    bool integer(Field, std::int32_t& out)
    {
        const bool negative = *p_ == '-';
        const char* p = p_ + (*p_ == '-' || *p_ == '+' ? 1 : 0);
        return take(detail::parse_int32_general(p, negative), out);
    }
    bool real(Field, float& out) { return take(detail::parse_float_long(p_), out); }

private:
    template <typename T> bool take(const Parsed<T>& parsed, T& out)
    {
        out = parsed.value;
        p_ = parsed.end;
        return parsed.status == ParseStatus::ok;
    }
};

bool same(const SampleRecord& a, const SampleRecord& b)
{
    return a.hour == b.hour && a.minute == b.minute && a.second == b.second
           && std::memcmp(a.channel.data(), b.channel.data(), sizeof a.channel) == 0;
}

// Appends to a string that outlives it, so that a string kept from one run
// to the next keeps its memory.
class TextSink final : public ByteSink {
public:
    explicit TextSink(std::string& text) : text_(text) {}
    bool write(const char* data, std::size_t size) override
    {
        text_.append(data, size);
        return true;
    }

private:
    std::string& text_;
};

// Runs the day in `space`, writing through `buffer`, into `answer`.
void average_into(Averaged& answer, std::string_view data, IntervalKind kind, std::size_t chunk,
                  RecordReader::Acceleration acceleration, bool restartable, RecordReader::Space& space,
                  ResultWriter::Buffer& buffer, const std::function<void()>& after_first_read = {})
{
    MemorySource source(data, chunk, restartable);
    RecordReader reader(source, space, acceleration);
    answer.lines.clear();
    TextSink sink(answer.lines);
    ResultWriter writer(sink, buffer, "\n");
    answer.outcome = average_intervals(reader, writer, kind, after_first_read);
    answer.line = 0;
    answer.what.clear();
    if (answer.outcome == AverageOutcome::malformed) {
        answer.line = reader.malformed().line;
        answer.what = reader.malformed().what;
    }
}

// What a run gave, in words.
std::string told(const Averaged& answer)
{
    switch (answer.outcome) {
    case AverageOutcome::done:
        return std::to_string(std::count(answer.lines.begin(), answer.lines.end(), '\n')) + " lines";
    case AverageOutcome::malformed:
        return "a malformed record on line " + std::to_string(answer.line) + " (" + answer.what + ")";
    case AverageOutcome::read_failed:
        return "a failed read";
    case AverageOutcome::write_failed:
        return "a failed write";
    }
    return "an outcome of no name";
}

// How `got` differs from `want`, the answer of the whole bytes.
std::string difference(const Averaged& got, const Averaged& want)
{
    if (got.outcome == want.outcome && got.line == want.line && got.what == want.what) {
        std::size_t at = 0;
        std::size_t line = 1;
        for (; at < got.lines.size() && at < want.lines.size() && got.lines[at] == want.lines[at]; ++at)
            line += got.lines[at] == '\n' ? 1u : 0u;
        std::size_t first = at;
        while (first > 0 && got.lines[first - 1] != '\n')
            --first;
        const auto line_of = [first](const std::string& lines) {
            return "'" + lines.substr(first, lines.find('\n', first) - first) + "'";
        };
        return "result line " + std::to_string(line) + " is " + line_of(got.lines) + ", read whole "
               + line_of(want.lines);
    }
    return told(got) + ", read whole " + told(want);
}

std::string in_bytes(std::size_t size)
{
    return std::to_string(size) + (size == 1 ? " byte" : " bytes");
}

// What every input is read with, made once: a space of each path of the
// accelerator that the build has and the processor runs, a writer's
// buffer and the answers, which keep their strings' memory.
struct Harness {
    Harness()
    {
        for (const AcceleratorPath path : {AcceleratorPath::avx2, AcceleratorPath::sse2, AcceleratorPath::portable}) {
            if (path == LayoutAccelerator::best() || !LayoutAccelerator::available(path))
                continue;
            LayoutAccelerator::use(path);
            others.push_back({LayoutAccelerator::name(path), std::make_unique<RecordReader::Space>()});
        }
        for (const AcceleratorPath path : {AcceleratorPath::avx2, AcceleratorPath::sse2, AcceleratorPath::portable}) {
            if (!LayoutAccelerator::available(path))
                continue;
            LayoutAccelerator::use(path);
            accelerators.push_back({LayoutAccelerator::name(path), std::make_unique<LayoutAccelerator>()});
        }
        LayoutAccelerator::use(LayoutAccelerator::best());
        fastest = std::make_unique<RecordReader::Space>();
        writer = std::make_unique_for_overwrite<ResultWriter::Buffer>();
    }

    struct Other {
        std::string_view path;
        std::unique_ptr<RecordReader::Space> space;
    };
    std::unique_ptr<RecordReader::Space> fastest;
    std::vector<Other> others; // the paths other than the best
    // Every path's accelerator, for its reading of the records it declines.
    std::vector<std::pair<std::string_view, std::unique_ptr<LayoutAccelerator>>> accelerators;
    std::unique_ptr<ResultWriter::Buffer> writer;
    Averaged whole;
    Averaged other;
    std::string padded;
};

Harness& harness()
{
    static Harness made;
    return made;
}

} // namespace

std::size_t read_plain_records(const char*& from, const char* end, SampleRecord* records, std::size_t count)
{
    std::size_t got = 0;
    for (; got < count; ++got) {
        PlainCursor cursor(from);
        if (!parse_record(cursor, records[got]) || cursor.end() >= end)
            break;
        from = cursor.end();
    }
    return got;
}

Averaged average_in_memory(std::string_view data, IntervalKind kind, std::size_t chunk,
                           RecordReader::Acceleration acceleration, const std::function<void()>& after_first_read,
                           bool restartable)
{
    RecordReader::Space space;
    const auto buffer = std::make_unique_for_overwrite<ResultWriter::Buffer>();
    Averaged answer;
    average_into(answer, data, kind, chunk, acceleration, restartable, space, *buffer, after_first_read);
    return answer;
}

std::string broken_day_rule(std::string_view data)
{
    Harness& h = harness();
    // The data ends at a Ctrl-Z; a malformed record's line lies before it.
    const std::string_view text = data.substr(0, std::min(data.find('\x1a'), data.size()));
    const auto lines = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    // Pieces of sizes that the input's first and last bytes and its size
    // choose, so that the fuzzer moves the refills through the records: a
    // few bytes, where a refill falls within a record and the streaming
    // cursor reads it, and up to a few records, where the accelerator and
    // the loop of whole records meet the end of what is read.
    const auto byte = [](char c) { return static_cast<unsigned char>(c); };
    const std::size_t pieces = data.empty() ? 1 : 1 + byte(data.front()) % 61;
    const std::size_t records = data.empty() ? 1 : 1 + (data.size() + byte(data.back())) % 509;
    constexpr auto on = RecordReader::Acceleration::on;
    constexpr auto off = RecordReader::Acceleration::off;
    struct Way {
        std::string_view how;
        std::size_t chunk;
        RecordReader::Acceleration acceleration;
        bool restartable;
        RecordReader::Space& space;
    };
    const Way ways[] = {
        {"read", pieces, on, true, *h.fastest},
        {"read from a source that cannot restart", records, on, false, *h.fastest},
        {"read without the accelerator", data.size() + 1, off, true, *h.fastest},
    };
    for (const IntervalKind kind : {IntervalKind::minute, IntervalKind::hour}) {
        const std::string averages = kind == IntervalKind::minute ? "minute averages: " : "hour averages: ";
        average_into(h.whole, data, kind, data.size() + 1, on, true, *h.fastest, *h.writer);
        const Averaged& whole = h.whole;
        if (whole.outcome != AverageOutcome::done && whole.outcome != AverageOutcome::malformed)
            return averages + "a run in memory neither finished nor found a malformed record: " + told(whole);
        if (whole.outcome == AverageOutcome::malformed && (whole.line < 1 || whole.line > lines))
            return averages + "a malformed record's line lies outside the data's " + std::to_string(lines)
                   + " lines: " + told(whole);
        if (whole.outcome == AverageOutcome::malformed && whole.what.rfind("expected ", 0) != 0)
            return averages + "a malformed record's description does not say what was expected: " + told(whole);
        for (const Way& way : ways) {
            average_into(h.other, data, kind, way.chunk, way.acceleration, way.restartable, way.space, *h.writer);
            if (!(h.other == whole))
                return averages + std::string(way.how) + " in pieces of " + in_bytes(way.chunk)
                       + " gave another answer: " + difference(h.other, whole);
        }
        // Every other path, whole and in pieces of up to a few records.
        for (const Harness::Other& other : h.others)
            for (const std::size_t chunk : {data.size() + 1, records}) {
                average_into(h.other, data, kind, chunk, on, true, *other.space, *h.writer);
                if (!(h.other == whole))
                    return averages + "read with the " + std::string(other.path) + " path in pieces of "
                           + in_bytes(chunk) + " gave another answer: " + difference(h.other, whole);
            }
    }

    // With the bytes that the reader's buffer has before its data.
    h.padded.assign(LayoutAccelerator::reach_before, '\0');
    h.padded.append(data);
    h.padded.append(parse_padding, '\0');
    const char* const start = h.padded.data() + LayoutAccelerator::reach_before;
    const char* const end = start + data.size();
    std::array<SampleRecord, RecordReader::batch_size> want;
    std::array<SampleRecord, RecordReader::batch_size> got;
    // The loop of whole records, and each path's reading of the records
    // its layouts decline, against the grammar.
    const auto held = [&](std::string_view way, auto read) -> std::string {
        const char* plain = start;
        const char* fast = start;
        for (;;) {
            const char* const from = plain;
            const std::size_t n = read_plain_records(plain, end, want.data(), want.size());
            const std::size_t count = read(fast, got.data(), got.size());
            if (count != n || fast != plain)
                return std::string(way) + ", from byte " + std::to_string(from - start) + ", read "
                       + std::to_string(count) + " records to byte " + std::to_string(fast - start) + ", the grammar "
                       + std::to_string(n) + " to byte " + std::to_string(plain - start);
            for (std::size_t i = 0; i < n; ++i)
                if (!same(got[i], want[i]))
                    return std::string(way) + ", from byte " + std::to_string(from - start)
                           + ", read another record than the grammar as its record " + std::to_string(i + 1);
            if (n < want.size())
                return {};
        }
    };
    std::string broken = held("the loop of whole records", [&](const char*& p, SampleRecord* into, std::size_t n) {
        return read_buffered_records(p, end, into, n);
    });
    for (const auto& entry : h.accelerators) {
        if (!broken.empty())
            break;
        const LayoutAccelerator& accelerator = *entry.second;
        broken = held("the " + std::string(entry.first) + " path's reading of declined records",
                      [&](const char*& p, SampleRecord* into, std::size_t n) {
                          return accelerator.read_general(p, end, into, n);
                      });
    }
    return broken;
}

} // namespace varnel::test
