#include "averager/interval_averager.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace varnel {
namespace {

// The records of the group in progress, summed as they arrive.
template <IntervalKind kind> struct Group {
    std::int64_t key = 0;
    std::int64_t label = 0;
    std::int32_t hour = 0;         // of the group's first record
    std::uint64_t hour_minute = 0; // the bytes of both, as a record holds them
    std::uint64_t count = 0;
    std::array<float, channel_count> sum{};
    // The same sums in double precision; only used where a single-precision
    // sum has overflowed, so that a line never shows "inf".
    std::array<double, channel_count> wide_sum{};

    // Whether a record falls in the group's interval.  The same hour (and
    // minute) as the first record's tells it without the key.
    bool holds(const SampleRecord& record) const
    {
        if constexpr (kind == IntervalKind::hour)
            return record.hour == hour;
        // The hour and the minute compared at once, as they stand side by side.
        static_assert(offsetof(SampleRecord, minute) == offsetof(SampleRecord, hour) + sizeof record.hour);
        std::uint64_t time = 0;
        std::memcpy(&time, &record.hour, sizeof time);
        return time == hour_minute || interval_key(kind, record.hour, record.minute) == key;
    }

    void start(const SampleRecord& record)
    {
        key = interval_key(kind, record.hour, record.minute);
        label = interval_label(kind, record.hour, record.minute);
        hour = record.hour;
        std::memcpy(&hour_minute, &record.hour, sizeof hour_minute);
        count = 1;
        for (std::size_t c = 0; c < channel_count; ++c) {
            sum[c] = 0.0f + record.channel[c];
            wide_sum[c] = static_cast<double>(record.channel[c]);
        }
    }

    // Adds the records from the first up to the first that the group does
    // not hold, in order, and returns how many.  The sums are kept in
    // locals meanwhile, which the compiler holds in registers.
    std::size_t add(const SampleRecord* records, std::size_t n)
    {
        std::array<float, channel_count> s = sum;
        std::array<double, channel_count> w = wide_sum;
        std::size_t r = 0;
        for (; r < n && holds(records[r]); ++r) {
            for (std::size_t c = 0; c < channel_count; ++c) {
                s[c] += records[r].channel[c];
                w[c] += static_cast<double>(records[r].channel[c]);
            }
        }
        sum = s;
        wide_sum = w;
        count += r;
        return r;
    }

    std::array<double, channel_count> averages() const
    {
        const auto n = static_cast<double>(count);
        std::array<double, channel_count> out{};
        for (std::size_t c = 0; c < channel_count; ++c) {
            const double total = std::isfinite(sum[c]) ? static_cast<double>(sum[c]) : wide_sum[c];
            // The division in double, rounded once to single, equals the
            // single-precision division wherever the count is exact.
            out[c] = c < channel_count - 1 ? static_cast<double>(static_cast<float>(total / n)) : total / n;
        }
        return out;
    }
};

template <IntervalKind kind>
AverageOutcome average(RecordReader& reader, ResultWriter& writer, const std::function<void()>& after_first_read)
{
    // Records come in batches, so that the sums stay in registers while a
    // batch is added up.
    std::array<SampleRecord, RecordReader::batch_size> batch;
    std::size_t got = 0;
    ReadStatus status = reader.read_some(batch.data(), got);
    if (after_first_read)
        after_first_read();

    Group<kind> group;
    bool in_group = false;
    for (; status == ReadStatus::record; status = reader.read_some(batch.data(), got)) {
        std::size_t i = 0;
        if (!in_group) {
            group.start(batch[0]);
            in_group = true;
            i = 1;
        }
        for (;;) {
            // The run of records that goes on with the group in progress.
            i += group.add(batch.data() + i, got - i);
            if (i == got)
                break;
            if (!writer.write_line(group.label, group.averages()))
                return AverageOutcome::write_failed;
            group.start(batch[i]);
            ++i;
        }
    }
    switch (status) {
    case ReadStatus::malformed:
        return AverageOutcome::malformed;
    case ReadStatus::failed:
        return AverageOutcome::read_failed;
    default:
        break;
    }
    if (in_group && !writer.write_line(group.label, group.averages()))
        return AverageOutcome::write_failed;
    return writer.flush() ? AverageOutcome::done : AverageOutcome::write_failed;
}

} // namespace

AverageOutcome average_intervals(RecordReader& reader, ResultWriter& writer, IntervalKind kind,
                                 const std::function<void()>& after_first_read)
{
    return kind == IntervalKind::minute ? average<IntervalKind::minute>(reader, writer, after_first_read)
                                        : average<IntervalKind::hour>(reader, writer, after_first_read);
}

} // namespace varnel
