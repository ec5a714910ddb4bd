/*
 * Checks the averaging of a day held in memory, without starting a program. Small helpers build
 * the records of a day and the result lines expected from them, and the averaging tests compare
 * the text or the outcome that comes back. Two tests go below that level: one drives the result
 * writer directly, the other compares the processor-specific adders with the plain loop over
 * random records. The expected numbers depend on the precision of the sums, single for channels 1
 * to 7 and double for channel 8.
 */
#include "averager/interval_averager.hpp"

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "averager/channel_sums.hpp"
#include "fuzz/day_bytes.hpp"
#include "test_support.hpp"

namespace varnel {
namespace {

using test::Averaged;

Averaged average(std::string_view day, IntervalKind kind = IntervalKind::minute)
{
    return test::average_in_memory(day, kind);
}

// A record whose eight channels all hold `value`.
std::string record(const std::string& time, const std::string& value)
{
    // The value is passed as text, so a test can choose its exact spelling, such as "-0", or one
    // that is no number, such as "x".
    std::string line = time;
    for (int c = 0; c < 8; ++c)
        line += " " + value;
    return line + "\n";
}

// A result line whose eight columns all hold `value`.
std::string line(std::int64_t label, const std::string& value)
{
    // The label needs 64 bits: minutes counted from the largest 32-bit hour go far beyond 32 bits.
    std::string text = std::to_string(label);
    for (int c = 0; c < 8; ++c)
        text += "\t" + value;
    return text + "\n";
}

TEST(IntervalAverager, WritesOneLinePerRunOfEqualKeys)
{
    struct Case {
        std::string day;
        IntervalKind kind;
        std::string lines;
    };
    // A minute's label is hour * 60 + minute, so 10:59 gives 659 and 2147483647:59 gives
    // 128849018879. In the precision case the sum is 100000; a third of it is 33333.333333 as a
    // double, but floats of that size lie 1/256 apart and the nearest is 33333.332031.
    const Case cases[] = {
        {"", IntervalKind::minute, ""},
        {"10:00:30 1 2 3 4 5 6 7 8.25", IntervalKind::minute,
         "600\t1.000000\t2.000000\t3.000000\t4.000000\t5.000000\t6.000000\t7.000000\t8.250000\n"},
        {record("10:00:00", "1") + record("10:00:59", "2"), IntervalKind::minute, line(600, "1.500000")},
        {record("10:59:59", "1") + record("11:00:00", "2"), IntervalKind::minute,
         line(659, "1.000000") + line(660, "2.000000")},
        {record("10:00:00", "1") + record("10:59:59", "2"), IntervalKind::hour, line(10, "1.500000")},
        // Hour 0, minute 60 is the same interval as 01:00.
        {record("00:60:00", "1") + record("01:00:10", "3"), IntervalKind::minute, line(60, "2.000000")},
        // Groups are runs: a minute that comes back is a new group.
        {record("10:05:00", "1") + record("10:06:00", "2") + record("10:05:30", "3"), IntervalKind::minute,
         line(605, "1.000000") + line(606, "2.000000") + line(605, "3.000000")},
        {record("09:10:00", "1") + record("10:00:00", "2") + record("09:20:00", "3"), IntervalKind::hour,
         line(9, "1.000000") + line(10, "2.000000") + line(9, "3.000000")},
        // The last record alone in its minute, with and without a line end.
        {record("10:00:00", "4") + record("10:01:00", "5"), IntervalKind::minute,
         line(600, "4.000000") + line(601, "5.000000")},
        {record("10:00:00", "4") + "10:01:00 5 5 5 5 5 5 5 5", IntervalKind::minute,
         line(600, "4.000000") + line(601, "5.000000")},
        // Channels 1 to 7 are averaged in single precision, channel 8 in double.
        {record("10:00:00", "33333") + record("10:00:01", "33333") + record("10:00:02", "33334"), IntervalKind::minute,
         "600\t33333.332031\t33333.332031\t33333.332031\t33333.332031\t33333.332031\t33333.332031\t"
         "33333.332031\t33333.333333\n"},
        // A group's sums start from zero, so that minus zero averages to zero.
        {record("10:00:00", "-0"), IntervalKind::minute, line(600, "0.000000")},
        // Hours far beyond a day neither overflow nor collide.
        {record("2147483647:59:00", "1") + record("-2147483648:00:00", "2"), IntervalKind::minute,
         line(128849018879, "1.000000") + line(-128849018880, "2.000000")},
    };
    for (const Case& c : cases) {
        const Averaged got = average(c.day, c.kind);
        EXPECT_EQ(got.outcome, AverageOutcome::done) << c.day;
        EXPECT_EQ(got.lines, c.lines) << c.day;
    }
}

TEST(IntervalAverager, ThreeMinutesOfSixRecordsAverageEachMinuteAlone)
{
    // Each minute holds its number times 100 plus 0 to 5, so a sum or count carried over from the
    // minute before would move the second or third average away from its .5 value.
    std::string day;
    for (int minute = 0; minute < 3; ++minute)
        for (int i = 0; i < 6; ++i)
            day += record("08:0" + std::to_string(minute) + ":" + std::to_string(i * 10),
                          std::to_string(minute * 100 + i));
    EXPECT_EQ(average(day).lines, line(480, "2.500000") + line(481, "102.500000") + line(482, "202.500000"));
}

TEST(IntervalAverager, SumsInSinglePrecisionInFileOrderWhateverTheGroupSize)
{
    // An hour at ten samples a second: ten times what the old buffer held.
    std::string day;
    // Single-precision addition rounds at every step, so this sum must take the same values in the
    // same order as the file to be comparable.
    float sum = 0;
    // Ten records share each second and 600 each minute, so i / 600 runs from 0 to 59 and the
    // whole day stays in hour 7.
    for (int i = 0; i < 36000; ++i) {
        const float value = 0.1f * static_cast<float>(i % 977);
        char text[32];
        // Nine significant digits bring a float back exactly, so the value parsed from the text is
        // the one added below.
        std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
        day += record("07:" + std::to_string(i / 600) + ":" + std::to_string(i / 10 % 60), text);
        sum += value;
    }
    char expected[64];
    std::snprintf(expected, sizeof expected, "%.6f", static_cast<double>(sum / 36000.0f));
    const Averaged got = average(day, IntervalKind::hour);
    ASSERT_EQ(got.outcome, AverageOutcome::done);
    // The search starts at 2, just past "7\t", and finds the tab that ends the first column.
    // Channel 8 is left out of the comparison because its double sum rounds differently.
    EXPECT_EQ(got.lines.substr(0, got.lines.find('\t', 2)), "7\t" + std::string(expected));
}

TEST(IntervalAverager, ASumBeyondTheFloatRangeStillGivesTheTrueAverage)
{
    // The two values add up to 6e38, beyond the largest float of about 3.4e38, though their
    // average fits. The expected text starts from 3e38f, as the records hold floats.
    const Averaged got = average(record("10:00:00", "3e38") + record("10:00:01", "3e38"));
    char text[fixed6_max_chars];
    EXPECT_EQ(got.lines, line(600, std::string(text, format_fixed6(text, static_cast<double>(3e38f)))));
    // The comparison above would also pass if the formatter itself wrote "inf" on both sides; this
    // check rules that out.
    EXPECT_EQ(got.lines.find("inf"), std::string::npos);
}

TEST(IntervalAverager, CallsBackOnceAfterTheFirstRead)
{
    // The call is due even when the day is empty or its very first text is malformed, and a day of
    // two groups must not cause a second one.
    for (const std::string day : {"", "10:00:00 1 2 3 4 5 6 7 8\n10:01:00 1 2 3 4 5 6 7 8\n", "bad"}) {
        int calls = 0;
        test::average_in_memory(day, IntervalKind::hour, 1 << 20, RecordReader::Acceleration::on, [&] { ++calls; });
        EXPECT_EQ(calls, 1) << day;
    }
}

TEST(ResultWriter, EndsEachLineWithTheLineEndItIsGiven)
{
    const std::array<double, channel_count> averages{1, 2, 3, 4, 5, 6, 7, 8.5};
    for (const std::string_view end : {"\n", "\r\n"}) {
        test::StringSink sink;
        ResultWriter writer(sink, end);
        // The text is looked at only after the flush has succeeded, and the negative label shows
        // that a sign is written too.
        ASSERT_TRUE(writer.write_line(600, averages) && writer.write_line(-1, averages) && writer.flush());
        const std::string columns = "\t1.000000\t2.000000\t3.000000\t4.000000\t5.000000\t6.000000\t7.000000\t8.500000";
        EXPECT_EQ(sink.text, "600" + columns + std::string(end) + "-1" + columns + std::string(end));
    }
}

TEST(ChannelSums, EveryAdderAddsAsThePlainLoop)
{
    std::vector<SameTimeAdder> adders;
#ifdef VARNEL_BUILT_PATH_AVX2
    // Two conditions must hold: the build contains the adder, and the processor running the test
    // can execute it.
    if (LayoutAccelerator::available(AcceleratorPath::avx2))
        adders.push_back(detail::add_same_time_avx);
#endif
    if (adders.empty())
        GTEST_SKIP() << "the build or the processor has no adder but the plain loop";
    // Values of every kind a sum meets: ordinary, huge enough to overflow
    // the single sums (and then the double ones too), infinite, not a
    // number, minus zero, subnormal.
    const float specials[] = {3e38f,
                              -3e38f,
                              std::numeric_limits<float>::max(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN(),
                              -0.0f,
                              std::numeric_limits<float>::denorm_min(),
                              1e-30f};
    // A fixed seed gives the same sequence on every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::vector<SampleRecord> records(2000);
    std::uint64_t minute = 0;
    for (SampleRecord& r : records) {
        // Runs of one minute, of any length, in hours that change too.
        if (random() % 16 == 0)
            ++minute;
        // Seven minutes make an hour here: minute 15 becomes hour 2, minute 1. The hour therefore
        // changes often enough for the hour mask to meet ends of runs as well.
        r.hour = static_cast<std::int32_t>(minute / 7);
        r.minute = static_cast<std::int32_t>(minute % 7);
        for (float& v : r.channel)
            v = random() % 50 == 0 ? specials[random() % std::size(specials)]
                                   : std::uniform_real_distribution<float>(-1e4f, 1e4f)(random);
    }
    // Bit for bit, but for a not-a-number's sign and payload, which the
    // order of an addition's operands may set and no line shows.
    const auto same = [](const ChannelSums& a, const ChannelSums& b) {
        // Comparing bytes tells minus zero from zero, which == would not. The parameters are
        // generic because it serves both the single and the double sums.
        const auto alike = [](auto x, auto y) {
            return std::isnan(x) ? std::isnan(y) : std::memcmp(&x, &y, sizeof x) == 0;
        };
        for (std::size_t c = 0; c < channel_count; ++c)
            if (!alike(a.sum[c], b.sum[c]) || !alike(a.wide[c], b.wide[c]))
                return false;
        return true;
    };
    for (const SameTimeAdder adder : adders)
        for (const bool hours : {false, true}) {
            // The mask is laid over the hour and minute as they lie side by side in a record.
            // Keeping both compares minutes; a zero second half ignores the minute and compares
            // hours. Copying the pair keeps this right in either byte order.
            const std::array<std::int32_t, 2> mask_pair = {-1, hours ? 0 : -1};
            std::uint64_t mask = 0;
            std::memcpy(&mask, mask_pair.data(), sizeof mask);
            ChannelSums plain;
            ChannelSums fast;
            // The step is the number of records added, not `count`, since a run may end sooner.
            // Both sums carry on across runs, so that they grow large enough to meet overflow.
            for (std::size_t at = 0; at < records.size();) {
                std::uint64_t time = 0;
                std::memcpy(&time, &records[at].hour, sizeof time);
                time &= mask;
                // Between 1 and 300 records are offered, but no more than remain. A run longer
                // than that is continued in the next round, which tests starting in its middle.
                const std::size_t count = std::min<std::size_t>(records.size() - at, 1 + random() % 300);
                const std::size_t added = add_same_time(plain, records.data() + at, count, time, mask);
                ASSERT_EQ(adder(fast, records.data() + at, count, time, mask), added) << at;
                ASSERT_TRUE(same(fast, plain)) << "after the records from " << at;
                at += added;
            }
        }
}

TEST(IntervalAverager, StopsAtAMalformedRecord)
{
    // The first record is well formed, so the error is met only after a group has begun.
    EXPECT_EQ(average(record("10:00:00", "1") + record("10:01:00", "x")).outcome, AverageOutcome::malformed);
}

} // namespace
} // namespace varnel
