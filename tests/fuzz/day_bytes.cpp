#include "day_bytes.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "interval_averager.hpp"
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

} // namespace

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
        // Where the processor takes a faster variant, the build's baseline
        // one as well.
        LayoutAccelerator::use_variant(LayoutAccelerator::Variant::baseline);
        const Averaged baseline = average_in_memory(data, kind, chunk);
        LayoutAccelerator::use_variant(LayoutAccelerator::Variant::fastest);
        if (!(baseline == whole))
            broken("reading with the baseline accelerator gave another answer", data);
    }
}

} // namespace varnel::test
