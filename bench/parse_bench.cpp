// Micro-benchmarks of the hot paths: reading records from memory, parsing
// channel values, and writing result lines.
#include <charconv>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/platform.hpp"
#include "reading/number_parse.hpp"
#include "reading/record_reader.hpp"
#include "writing/number_format.hpp"
#include "writing/result_writer.hpp"

namespace {

// Writes ten records to a second of day time, starting at 00:00:00, with a tab before each pair of
// channels and CR LF line ends. Record 36000 has t = 3600 and so reads 01:00:00; the 100000
// records used below end at 02:46:39. The remainders vary the digits, and the same count gives the
// same text.
std::string day_text(int records)
{
    std::string text;
    char line[160];
    for (int i = 0; i < records; ++i) {
        const int t = i / 10;
        std::snprintf(line, sizeof line, "%02d:%02d:%02d\t%.3f %.3f\t%.3f %.3f\t%.3f %.3f\t%.3f %.3f\r\n", t / 3600,
                      t / 60 % 60, t % 60, 12.5 + i % 97 * 0.013, -3.25 - i % 13 * 0.1, 230.0 + i % 7,
                      0.5 + i % 3 * 0.001, 1013.2 - i % 11, 45.0 + i % 5 * 0.5, -7.75, 20000.0 + i % 17 * 1.25);
        text += line;
    }
    return text;
}

void read_records(benchmark::State& state)
{
    const std::string text = day_text(100000);
    for (auto _ : state) {
        // The source and the reader are made anew in each iteration, since one pass uses the text
        // up; their construction is therefore timed too, while building the text is not.
        varnel::MemorySource source(text);
        auto reader = std::make_unique<varnel::RecordReader>(source);
        varnel::SampleRecord record;
        long n = 0;
        while (reader->read(record) == varnel::ReadStatus::record)
            ++n;
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 100000);
}
BENCHMARK(read_records);

std::vector<std::string> values()
{
    std::vector<std::string> out;
    // Gives 4096 texts with whole parts from -1000 to 999 and three decimals: i = 0 gives
    // "-1000.100" and i = 1 gives "919.101". The count is repeated as 4096 in the items processed
    // by both parse benchmarks, so change them together.
    for (int i = 0; i < 4096; ++i)
        out.push_back(std::to_string((i * 7919) % 2000 - 1000) + "." + std::to_string(100 + i % 900));
    return out;
}

void parse_float_fast(benchmark::State& state)
{
    const auto texts = values();
    for (auto _ : state)
        for (const auto& t : texts)
            benchmark::DoNotOptimize(varnel::parse_float(t.c_str()).value);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 4096);
}
BENCHMARK(parse_float_fast);

void parse_float_from_chars(benchmark::State& state)
{
    const auto texts = values();
    for (auto _ : state)
        for (const auto& t : texts) {
            float f = 0;
            std::from_chars(t.data(), t.data() + t.size(), f);
            benchmark::DoNotOptimize(f);
        }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 4096);
}
BENCHMARK(parse_float_from_chars);

class NullSink final : public varnel::ByteSink {
public:
    // Accepts the bytes and drops them, so write_lines times the formatting and the writer without
    // a file behind them.
    bool write(const char*, std::size_t) override { return true; }
};

void write_lines(benchmark::State& state)
{
    NullSink sink;
    auto writer = std::make_unique<varnel::ResultWriter>(sink, varnel::platform::line_end());
    const std::array<double, 8> averages{12.476833,   -3.24825,  229.22139, 0.503,
                                         1012.725769, 44.980999, 7.748583,  20019.674479166};
    for (auto _ : state)
        benchmark::DoNotOptimize(writer->write_line(600, averages));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(write_lines);

} // namespace

BENCHMARK_MAIN();
