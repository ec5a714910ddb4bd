#include "averager/interval_averager.hpp"

#include "averager/channel_sums.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace varnel {
namespace {

// The eight bytes of a record's hour and minute.
constexpr std::uint64_t time_bytes(std::int32_t hour, std::int32_t minute)
{
    return std::bit_cast<std::uint64_t>(std::array<std::int32_t, 2>{hour, minute});
}

// The records of the group in progress, summed as they arrive.
template <IntervalKind kind> struct Group {
    std::int64_t key = 0;
    std::int64_t label = 0;
    std::int32_t hour = 0; // of the group's first record
    // The bytes of its time that a record of the same interval has alike
    // (the hour's, or both the hour's and the minute's), and which.
    static constexpr std::uint64_t time_mask = kind == IntervalKind::hour ? time_bytes(-1, 0) : ~std::uint64_t{0};
    std::uint64_t time = 0;
    std::uint64_t count = 0;
    ChannelSums sums;

    // Whether a record falls in the group's interval.  The same hour (and
    // minute) as the first record's tells it without the key.
    bool holds(const SampleRecord& record) const
    {
        if constexpr (kind == IntervalKind::hour)
            return record.hour == hour;
        return time_bytes(record.hour, record.minute) == time || interval_key(kind, record.hour, record.minute) == key;
    }

    void start(const SampleRecord& record)
    {
        key = interval_key(kind, record.hour, record.minute);
        label = interval_label(kind, record.hour, record.minute);
        hour = record.hour;
        time = time_bytes(record.hour, record.minute) & time_mask;
        count = 1;
        for (std::size_t c = 0; c < channel_count; ++c) {
            sums.sum[c] = 0.0f + record.channel[c];
            sums.wide[c] = static_cast<double>(record.channel[c]);
        }
    }

    // Adds the records from the first up to the first that the group does
    // not hold, in order, and returns how many: those of the first's time
    // with `adder`, and any other that the group holds (a minute written
    // another way) one at a time.
    std::size_t add(const SampleRecord* records, std::size_t n, SameTimeAdder adder)
    {
        const auto same_time = [&](std::size_t from) {
            return adder != nullptr ? adder(sums, records + from, n - from, time, time_mask)
                                    : add_same_time(sums, records + from, n - from, time, time_mask);
        };
        std::size_t r = same_time(0);
        while (r < n && holds(records[r])) {
            const SampleRecord& other = records[r];
            r += add_same_time(sums, &other, 1, time_bytes(other.hour, other.minute) & time_mask, time_mask);
            r += same_time(r);
        }
        count += r;
        return r;
    }

    std::array<double, channel_count> averages() const
    {
        const auto n = static_cast<double>(count);
        std::array<double, channel_count> out{};
        for (std::size_t c = 0; c < channel_count; ++c) {
            const double total = std::isfinite(sums.sum[c]) ? static_cast<double>(sums.sum[c]) : sums.wide[c];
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

    const SameTimeAdder adder = same_time_adder(reader.accelerator_path());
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
            i += group.add(batch.data() + i, got - i, adder);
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
