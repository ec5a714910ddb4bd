#include "day_bytes.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "interval_averager.hpp"
#include "number_parse.hpp"
#include "record_grammar.hpp"
#include "record_reader.hpp"
#include "result_writer.hpp"
#include "test_support.hpp"

namespace varnel::test {
namespace {

[[noreturn]] void broken(const char* rule, std::string_view data)
{
    std::fprintf(stderr, "day bytes: %s (%zu bytes)\n", rule, data.size());
    std::abort();
}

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
    MemorySource source(data, chunk, restartable);
    auto reader = std::make_unique<RecordReader>(source, acceleration);
    StringSink sink;
    auto writer = std::make_unique<ResultWriter>(sink, "\n");
    Averaged answer;
    answer.outcome = average_intervals(*reader, *writer, kind, after_first_read);
    answer.lines = sink.text;
    if (answer.outcome == AverageOutcome::malformed) {
        answer.line = reader->malformed().line;
        answer.what = reader->malformed().what;
    }
    return answer;
}

void check_day_bytes(const std::uint8_t* bytes, std::size_t size)
{
    const std::string_view data(reinterpret_cast<const char*>(bytes), size);
    // The data ends at a Ctrl-Z; a malformed record's line lies before it.
    const std::string_view text = data.substr(0, std::min(data.find('\x1a'), data.size()));
    const auto lines = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    const std::size_t chunk = size == 0 ? 1 : 1 + bytes[0] % 61;
    for (const IntervalKind kind : {IntervalKind::minute, IntervalKind::hour}) {
        const Averaged whole = average_in_memory(data, kind, data.size() + 1);
        if (whole.outcome != AverageOutcome::done && whole.outcome != AverageOutcome::malformed)
            broken("a run in memory neither finished nor found a malformed record", data);
        if (whole.outcome == AverageOutcome::malformed && (whole.line < 1 || whole.line > lines))
            broken("a malformed record's line lies outside the data", data);
        if (whole.outcome == AverageOutcome::malformed && whole.what.rfind("expected ", 0) != 0)
            broken("a malformed record's description does not say what was expected", data);
        if (!(average_in_memory(data, kind, chunk) == whole))
            broken("reading in pieces gave another answer", data);
        if (!(average_in_memory(data, kind, chunk, RecordReader::Acceleration::on, {}, false) == whole))
            broken("reading from a source that cannot restart gave another answer", data);
        if (!(average_in_memory(data, kind, data.size() + 1, RecordReader::Acceleration::off) == whole))
            broken("reading without the accelerator gave another answer", data);
        // Every other path that the build has and the processor runs.
        for (const AcceleratorPath path : {AcceleratorPath::avx2, AcceleratorPath::sse2, AcceleratorPath::portable}) {
            if (path == LayoutAccelerator::best() || !LayoutAccelerator::available(path))
                continue;
            LayoutAccelerator::use(path);
            const Averaged other = average_in_memory(data, kind, chunk);
            LayoutAccelerator::use(LayoutAccelerator::best());
            if (!(other == whole))
                broken("reading with another path of the accelerator gave another answer", data);
        }
    }
    const std::string buffer = std::string(data) + std::string(parse_padding, '\0');
    const char* const end = buffer.data() + data.size();
    const char* plain = buffer.data();
    const char* fast = buffer.data();
    std::array<SampleRecord, RecordReader::batch_size> want;
    std::array<SampleRecord, RecordReader::batch_size> got;
    for (;;) {
        const std::size_t n = read_plain_records(plain, end, want.data(), want.size());
        if (read_buffered_records(fast, end, got.data(), got.size()) != n || fast != plain)
            broken("the loop of whole records stopped elsewhere than the grammar", data);
        for (std::size_t i = 0; i < n; ++i)
            if (!same(got[i], want[i]))
                broken("the loop of whole records read another record than the grammar", data);
        if (n < want.size())
            break;
    }
}

} // namespace varnel::test
