#include "reading/record_reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz/day_bytes.hpp"
#include "reading/number_parse.hpp"
#ifdef VARNEL_BUILT_PATH_AVX2
#include "reading/accelerators/record_avx2.hpp"
#endif
#ifdef VARNEL_BUILT_PATH_SSE2
#include "reading/accelerators/record_sse41.hpp"
#endif

namespace varnel {
namespace {

struct Outcome {
    std::vector<SampleRecord> records;
    ReadStatus last = ReadStatus::record;
    MalformedRecord problem;
    std::uint64_t accelerated = 0; // records the accelerator read
};

bool same(const SampleRecord& a, const SampleRecord& b)
{
    return a.hour == b.hour && a.minute == b.minute && a.second == b.second
           && std::memcmp(a.channel.data(), b.channel.data(), sizeof a.channel) == 0;
}

// Every record that `reader` reads, and how it stopped.
Outcome read_through(RecordReader& reader)
{
    Outcome outcome;
    SampleRecord record;
    while ((outcome.last = reader.read(record)) == ReadStatus::record)
        outcome.records.push_back(record);
    if (outcome.last == ReadStatus::malformed)
        outcome.problem = reader.malformed();
    outcome.accelerated = reader.accelerated_records();
    return outcome;
}

Outcome read_all(std::string_view data, std::size_t chunk,
                 RecordReader::Acceleration acceleration = RecordReader::Acceleration::on, bool restartable = true)
{
    MemorySource source(data, chunk, restartable);
    auto reader = std::make_unique<RecordReader>(source, acceleration);
    return read_through(*reader);
}

// The same, through a space that earlier readers have used.
Outcome read_in(RecordReader::Space& space, std::string_view data, std::size_t chunk)
{
    MemorySource source(data, chunk);
    auto reader = std::make_unique<RecordReader>(source, space);
    return read_through(*reader);
}

// Makes the readers made meanwhile take `path`.
class PathInUse {
public:
    explicit PathInUse(AcceleratorPath path) { LayoutAccelerator::use(path); }
    ~PathInUse() { LayoutAccelerator::use(LayoutAccelerator::best()); }
    PathInUse(const PathInUse&) = delete;
    PathInUse& operator=(const PathInUse&) = delete;
};

// The paths that read records, which this build has and this processor
// runs.
std::vector<AcceleratorPath> reading_paths()
{
    std::vector<AcceleratorPath> paths;
    for (const AcceleratorPath path : {AcceleratorPath::avx2, AcceleratorPath::sse2, AcceleratorPath::portable})
        if (LayoutAccelerator::available(path))
            paths.push_back(path);
    return paths;
}

Outcome read_with(AcceleratorPath path, std::string_view data, std::size_t chunk)
{
    const PathInUse in_use(path);
    return read_all(data, chunk);
}

// Keeps the accelerators made meanwhile from resting, so that they are
// asked about every record, however seldom their layouts come back.
class NoRests {
public:
    NoRests() { LayoutAccelerator::allow_rests(false); }
    ~NoRests() { LayoutAccelerator::allow_rests(true); }
    NoRests(const NoRests&) = delete;
    NoRests& operator=(const NoRests&) = delete;
};

void expect_same(const Outcome& got, const Outcome& want, const std::string& how)
{
    EXPECT_EQ(got.last, want.last) << how;
    EXPECT_EQ(got.records.size(), want.records.size()) << how;
    EXPECT_EQ(got.problem.line, want.problem.line) << how;
    EXPECT_EQ(got.problem.what, want.problem.what) << how;
    for (std::size_t i = 0; i < std::min(got.records.size(), want.records.size()); ++i)
        EXPECT_TRUE(same(got.records[i], want.records[i])) << how << ", record " << i;
}

// Reads `data` in one piece and a byte or a few at a time, in one piece
// without the accelerator and with each path it has, and from a
// source that cannot restart, whose line ends are counted as it goes: a
// refill may fall anywhere, the accelerator may take any record, and none
// of it may change what is read or the line a message names.
Outcome read_every_way(std::string_view data)
{
    const Outcome plain = read_all(data, 1 << 20, RecordReader::Acceleration::off);
    const Outcome whole = read_all(data, 1 << 20);
    expect_same(whole, plain, "accelerated");
    for (const AcceleratorPath path : reading_paths()) {
        const std::string name(LayoutAccelerator::name(path));
        expect_same(read_with(path, data, 1 << 20), plain, name);
        expect_same(read_with(path, data, 7), plain, name + ", chunk 7");
    }
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{7}}) {
        expect_same(read_all(data, chunk), plain, "chunk " + std::to_string(chunk));
        expect_same(read_all(data, chunk, RecordReader::Acceleration::on, false), plain,
                    "no restart, chunk " + std::to_string(chunk));
    }
    return plain;
}

TEST(RecordReader, ReadsTimesWithAnySingleSeparator)
{
    for (const char* text : {"10:00:30 1 2 3 4 5 6 7 8", "10 00 30 1 2 3 4 5 6 7 8", "10-00-30 1 2 3 4 5 6 7 8\n",
                             "10\n00\n30\n1\n2\n3\n4\n5\n6\n7\n8\n", "  10:00:30\t1\t2\t3\t4\t5\t6\t7\t8\r\n",
                             "10:0:+30 1.0 2e0 +3 4.000 .5e1 6 7 8"}) {
        const Outcome outcome = read_every_way(text);
        ASSERT_EQ(outcome.last, ReadStatus::end) << text << ": " << outcome.problem.what;
        ASSERT_EQ(outcome.records.size(), 1u) << text;
        const SampleRecord& r = outcome.records[0];
        EXPECT_EQ(r.hour, 10);
        EXPECT_EQ(r.minute, 0);
        EXPECT_EQ(r.second, 30);
        for (std::size_t c = 0; c < channel_count; ++c)
            EXPECT_EQ(r.channel[c], static_cast<float>(c + 1)) << text;
    }
}

// Times near the form hh:mm:ss that is read at once: each reads as its
// fields do one by one (as in pieces of a byte), or fails where they do.
TEST(RecordReader, TimesNearTheCommonFormReadAsTheirFields)
{
    struct Case {
        std::string time;
        bool good;
        int hour, minute, second;
    };
    const Case cases[] = {
        {"23:59:58", true, 23, 59, 58},
        {"07-08-09", true, 7, 8, 9},
        {"00 00 00", true, 0, 0, 0},
        {"12\n34\n56", true, 12, 34, 56},
        {std::string{'1', '0', '\0'} + "00:30", true, 10, 0, 30}, // a NUL separates as well
        {"10:00:300", true, 10, 0, 300},
        {"100:00:00", true, 100, 0, 0},
        {"1:02:03", true, 1, 2, 3},
        {"10:0030 1", true, 10, 30, 1},
        {"10:-0:30", true, 10, 0, 30},
        {"10:+5:30", true, 10, 5, 30},
        {"10:00: 3", true, 10, 0, 3},
        {"10:00:-3", true, 10, 0, -3},
        {"-1:00:00", true, -1, 0, 0},
        {"12\xba"
         "94:56",
         true, 12, 94, 56}, // the separator carries into the digit after it
        {"12:34\xff"
         "96",
         true, 12, 34, 96},
        {"12:3a:56", false, 0, 0, 0},
        {"10::0:30", false, 0, 0, 0},
        {"10:00:3a", false, 0, 0, 0},
        {"10:00:30e", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const std::string record = c.time + " 1 2 3 4 5 6 7 8\n";
        const Outcome outcome = read_every_way(record + record);
        if (!c.good) {
            EXPECT_EQ(outcome.last, ReadStatus::malformed) << c.time;
            continue;
        }
        ASSERT_EQ(outcome.last, ReadStatus::end) << c.time << ": " << outcome.problem.what;
        ASSERT_EQ(outcome.records.size(), 2u) << c.time;
        EXPECT_EQ(outcome.records[1].hour, c.hour) << c.time;
        EXPECT_EQ(outcome.records[1].minute, c.minute) << c.time;
        EXPECT_EQ(outcome.records[1].second, c.second) << c.time;
    }
}

TEST(RecordReader, CrLfAndLfReadAlikeAndCtrlZEndsTheData)
{
    const std::string lf = "10:00:00 1 2 3 4 5 6 7 8\n10:00:01 1.5e2 -2 3 4 5 6 7 8\n";
    const std::string crlf = "10:00:00 1 2 3 4 5 6 7 8\r\n10:00:01 1.5e2 -2 3 4 5 6 7 8\r\n";
    const Outcome a = read_every_way(lf);
    const Outcome b = read_every_way(crlf);
    const Outcome z = read_every_way(crlf + "\x1a" + "garbage that is never read");
    for (const Outcome* o : {&a, &b, &z}) {
        ASSERT_EQ(o->last, ReadStatus::end);
        ASSERT_EQ(o->records.size(), 2u);
        EXPECT_EQ(o->records[1].channel[0], 150.0f);
        EXPECT_EQ(o->records[1].channel[1], -2.0f);
    }
    // A Ctrl-Z inside a record cuts it short.
    const Outcome cut = read_every_way("10:00:00 1 2 3\x1a 4 5 6 7 8\n");
    EXPECT_EQ(cut.last, ReadStatus::malformed);
    EXPECT_EQ(cut.problem.what, "expected a channel value, found end of file");
    EXPECT_TRUE(read_every_way("").records.empty());
    EXPECT_EQ(read_every_way(" \r\n\t\n").last, ReadStatus::end);
}

TEST(RecordReader, ReportsTheFirstByteThatDoesNotFit)
{
    const std::string good = "10:00:00 1 2 3 4 5 6 7 8\n";
    struct Case {
        std::string data;
        std::uint64_t line;
        const char* what;
    };
    const Case cases[] = {
        {good + good + "10:00:02 1 2 x 4 5 6 7 8\n", 3, "expected a channel value, found 'x'"},
        {"10 : 00 : 30 1 2 3 4 5 6 7 8\n", 1, "expected a minute, found ':'"},
        {good + "\n\n10:00:01 1 2 3 inf 5 6 7 8\n", 4, "expected a channel value, found 'inf'"},
        {good + "10:00:01 1 2 3 4 5 6 7 nan\n", 2, "expected a channel value, found 'nan'"},
        {good + "10:00:01 1 2 3 4 5 6 7 1e39\n", 2,
         "expected a channel value within the single-precision range, found '1e39'"},
        {"99999999999:00:00 1 2 3 4 5 6 7 8\n", 1, "expected an hour that fits in 32 bits, found '99999999999:00:00'"},
        {"10:00:4294967296 1 2 3 4 5 6 7 8\n", 1, "expected a second that fits in 32 bits, found '4294967296'"},
        {"10:00:00 +-5 2 3 4 5 6 7 8\n", 1, "expected a channel value, found '+-5'"},
        {"10:00:00 1 2 3 4 5 6 7 2.5e\n10:00:01", 1, "expected a channel value, found '2.5e'"},
        {"10:00:00 1 2 3 4 5 6 7 +\n", 1, "expected a channel value, found '+'"},
        {good + "10:00:01 1 2 3", 2, "expected a channel value, found end of file"},
        {good + "10:00:01 1 2 3\n\n\n", 2, "expected a channel value, found end of file"},
        {good + "10:00", 2, "expected a separator after the minute, found end of file"},
        {good + "10\n", 2, "expected a minute, found end of file"},
        {good + "10", 2, "expected a separator after the hour, found end of file"},
        {good + "10:00:01 1 2 3 4 5 6 7 8 9\n", 2, "expected a minute, found end of file"},
        {good + "10:00:01 1 2 3 4 5 6 7 8 x\n", 2, "expected an hour, found 'x'"},
        {"10:00:00 1 2 3 4 5 6 7\t\x01\xff\\ab\n", 1, "expected a channel value, found '\\x01\\xff\\\\ab'"},
        {"10:00:00 1 2 3 4 5 6 7 " + std::string(30, 'y') + "\n", 1,
         "expected a channel value, found 'yyyyyyyyyyyyyyyyyyyy...'"},
        {"#header\n10:00:00 1 2 3 4 5 6 7 8\n", 1, "expected an hour, found '#header'"},
        // Line ends counted in wide blocks, more than a byte-wide counter holds.
        {std::string(5000, '\n') + "x\n", 5001, "expected an hour, found 'x'"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = read_every_way(c.data);
        EXPECT_EQ(outcome.last, ReadStatus::malformed) << c.data;
        EXPECT_EQ(outcome.problem.line, c.line) << c.data;
        EXPECT_EQ(outcome.problem.what, c.what) << c.data;
    }
}

TEST(RecordReader, StreamsFilesLargerThanItsBufferInFixedMemory)
{
    std::string data;
    const int count = 40000; // several refills of the buffer
    for (int i = 0; i < count; ++i)
        data += "12:" + std::to_string(i % 60) + ":00 " + std::to_string(i) + " 2 3 4 5 6 7 -8.125\r\n";
    data += "12:00:00 1 2 3 4 5 6 7 bad\r\n";
    for (const std::size_t chunk : {std::size_t{4093}, std::size_t{1} << 20}) {
        for (const bool restartable : {true, false}) {
            const Outcome outcome = read_all(data, chunk, RecordReader::Acceleration::on, restartable);
            ASSERT_EQ(outcome.records.size(), static_cast<std::size_t>(count));
            for (int i = 0; i < count; ++i)
                ASSERT_EQ(outcome.records[static_cast<std::size_t>(i)].channel[0], static_cast<float>(i));
            EXPECT_EQ(outcome.records.back().channel[7], -8.125f);
            EXPECT_EQ(outcome.last, ReadStatus::malformed);
            EXPECT_EQ(outcome.problem.line, static_cast<std::uint64_t>(count + 1));
        }
    }
}

TEST(RecordReader, ANumberLongerThanTheBufferIsMalformed)
{
    const std::string zeros(RecordReader::buffer_size + 10, '0');
    const Outcome outcome = read_all("10:00:00 1 2 3 4 5 6 7 " + zeros + "1\n", 65536);
    EXPECT_EQ(outcome.last, ReadStatus::malformed);
    EXPECT_EQ(outcome.problem.line, 1u);
    EXPECT_EQ(outcome.problem.what,
              "expected a channel value of at most 262144 characters, found '00000000000000000000...'");
    // Long runs of white space are no problem.
    const Outcome spaced = read_all("10:00:00" + std::string(RecordReader::buffer_size * 3, ' ') + "1 2 3 4 5 6 7 8",
                                    65536);
    EXPECT_EQ(spaced.last, ReadStatus::end);
    EXPECT_EQ(spaced.records.size(), 1u);
}

// A number may be as long as max_number_length, wherever the reads that
// bring it in happen to end: at its last byte, inside it, or at the end of
// the data right behind it.
TEST(RecordReader, ANumberOfTheLongestLengthIsReadAndOneMoreIsNot)
{
    const std::string before = "10:00:00 1 2 3 4 5 6 7 ";
    const auto number = [](std::size_t length) { return std::string(length - 1, '0') + "1"; };
    const std::size_t longest = RecordReader::max_number_length;
    struct Case {
        std::string data;
        std::size_t chunk;
        bool read;
    };
    const Case cases[] = {
        {before + number(longest) + "\n", 1 << 20, true},
        {before + number(longest) + "\n", before.size() + longest, true}, // a read ends at its last byte
        {before + number(longest) + "\n", 65536, true},
        {before + number(longest), 1 << 20, true},
        {before + number(longest), before.size() + longest, true},
        {number(longest) + ":00:00 1 2 3 4 5 6 7 8\n", longest, true},
        {before + number(longest + 1) + "\n", 1 << 20, false},
        {before + number(longest + 1) + "\n", before.size() + longest, false},
        {before + number(longest + 1) + "\n", before.size() + longest + 1, false},
        {before + number(longest + 1), 65536, false},
        {number(longest + 1) + ":00:00 1 2 3 4 5 6 7 8\n", longest, false},
    };
    for (const Case& c : cases) {
        const Outcome outcome = read_all(c.data, c.chunk);
        SCOPED_TRACE(std::to_string(c.data.size()) + " bytes in reads of " + std::to_string(c.chunk));
        if (c.read) {
            EXPECT_EQ(outcome.last, ReadStatus::end) << outcome.problem.what;
            ASSERT_EQ(outcome.records.size(), 1u);
            EXPECT_EQ(c.data[0] == '1' ? outcome.records[0].channel[7] : static_cast<float>(outcome.records[0].hour),
                      1.0f);
        } else {
            EXPECT_EQ(outcome.last, ReadStatus::malformed);
            EXPECT_EQ(outcome.problem.line, 1u);
            EXPECT_NE(outcome.problem.what.find(" of at most 262144 characters"), std::string::npos)
                << outcome.problem.what;
        }
    }
}

// A record of a learnt layout with a byte that is no digit where a digit
// stood (':' follows '9') is the general parse's to refuse.
TEST(RecordReader, ALearntLayoutTakesOnlyDigitsWhereDigitsStood)
{
    const std::string good = "10:00:00 12.5 -3.25 230 0.5 1013.2 45 -7.75 20000\n";
    struct Case {
        std::string last;
        const char* what;
    };
    const Case cases[] = {
        {"10:00:0: 12.5 -3.25 230 0.5 1013.2 45 -7.75 20000\n", "expected a channel value, found ':'"},
        {"10:00:00 1:.5 -3.25 230 0.5 1013.2 45 -7.75 20000\n", "expected a channel value, found ':.5'"},
        {"10:00:00 12.5 -3.25 230 0.5 1013.2 45 -7.7: 20000\n", "expected a channel value, found ':'"},
        {"10:00:00 12.5 -3.25 230 0.5 1013.2 45 -7.75 2000:\n", "expected an hour, found ':'"},
    };
    for (const Case& c : cases) {
        std::string data;
        for (int i = 0; i < 8; ++i)
            data += good;
        const Outcome outcome = read_every_way(data + c.last);
        EXPECT_EQ(outcome.last, ReadStatus::malformed) << c.last;
        EXPECT_EQ(outcome.problem.line, 9u) << c.last;
        EXPECT_EQ(outcome.problem.what, c.what) << c.last;
        // The layout is learnt, so that its check is what refuses the record.
        EXPECT_EQ(read_all(data + c.last, 1 << 20).accelerated > 0, LayoutAccelerator::built()) << c.last;
    }
}

// Records in runs of the same layout and with layouts of every kind: the
// fast paths for repeated layouts must read exactly what a byte-at-a-time
// read gives.
TEST(RecordReader, RepeatedAndChangingLayoutsReadAlike)
{
    std::mt19937 random(60);
    const char* common[] = {
        "12.466",     "-3.214",   "+0.5",       "20000.421",  "1234567.8", "0.0000001", "5",
        "5.",         ".25",      "16777.217",  "9999999.9",  "65535",     "0.1234567", "-0",
        "33554.435",  "-1.0",     "8388608.5",  "-8388609.5", // these two lie right between two floats
        "1.2345e-03", "-6.5E+02", "2.0000e+04", "9.9990E-1",  "5e0",       "-0.5e+005", "1.25e-22",
        "1.5e-23",    "3.25e-30"};
    const char* rare[] = {"12345678", "1e3", "-1.5E-2", "16777217", "16777217.0", "123456789", "1.000000001"};
    const char* spaces[] = {" ", "\t", "  ", "\r\n", " \t "};
    const char* times[] = {"10:00:30",  "9:05:00",  "10 00 30",    "-1:+2:03",
                           "007:08:09", "23-59-59", "1234567:0:0", "12\t34\t56"};
    std::string data;
    for (int run = 0; run < 400; ++run) {
        std::string pattern[9];
        pattern[0] = times[random() % std::size(times)];
        for (int c = 1; c < 9; ++c)
            pattern[c] = random() % 10 == 0 ? rare[random() % std::size(rare)] : common[random() % std::size(common)];
        const std::string gap = spaces[random() % std::size(spaces)];
        const int repeats = 1 + static_cast<int>(random() % 6);
        // In some runs one value wavers around zero: two layouts in turn.
        const int wavering = run % 3 == 0 ? 1 + static_cast<int>(random() % 8) : -1;
        for (int r = 0; r < repeats; ++r) {
            for (int c = 0; c < 9; ++c) {
                std::string field = pattern[c];
                if (c == wavering && r % 2 == 1)
                    field = field[0] == '-' || field[0] == '+' ? field.substr(1) : "-" + field;
                // Same layout, other digits.
                for (char& ch : field)
                    if (ch >= '1' && ch <= '9' && random() % 2 == 0)
                        ch = static_cast<char>('1' + random() % 9);
                data += (c == 0 ? "" : gap) + field;
            }
            data += random() % 5 == 0 ? "\r\n" : "\n";
        }
    }
    const Outcome outcome = read_every_way(data);
    EXPECT_EQ(outcome.last, ReadStatus::end) << outcome.problem.line << ": " << outcome.problem.what;
    EXPECT_GT(outcome.records.size(), 1000u);
}

// A day whose values waver has many layouts, each coming back now and
// then: the accelerator keeps enough of them that nearly every record is
// one it has learnt.
TEST(RecordReader, ManyLayoutsInTurnStayLearnt)
{
    const char* offsets[] = {"-0.006", "0.004"};
    const char* counts[] = {"9999", "10001"};
    const char* scientific[] = {"1.2345e-03", "-1.2345e-03", "1.2345E+02"};
    std::mt19937 random(3600);
    std::string data;
    const int records = 6000;
    for (int i = 0; i < records; ++i) {
        data += "10:00:00";
        for (int c = 0; c < 8; ++c) {
            const auto pick = random();
            data += ' ';
            data += c < 4 ? offsets[pick % 2] : c < 6 ? counts[pick % 2] : scientific[pick % 3];
        }
        data += '\n';
    }
    const Outcome outcome = read_every_way(data); // 16 * 4 * 9 = 576 layouts, more than the table holds
    ASSERT_EQ(outcome.records.size(), static_cast<std::size_t>(records));
    // Of 16 * 9 = 144 layouts in turn, all but a few records are learnt ones.
    std::string waver;
    for (int i = 0; i < records; ++i) {
        waver += "10:00:00";
        for (int c = 0; c < 8; ++c)
            waver += std::string(" ") + (c < 4 ? offsets[random() % 2] : c < 6 ? counts[0] : scientific[random() % 3]);
        waver += '\n';
    }
    const Outcome wavering = read_all(waver, 1 << 20);
    EXPECT_EQ(wavering.last, ReadStatus::end);
    if (LayoutAccelerator::built()) {
        EXPECT_GT(wavering.accelerated, static_cast<std::uint64_t>(records) * 9 / 10);
    }
}

// A few layouts in no order: each record's layout is found by its key.
// Where the general parse reads such records whole (with AVX2, or SSE4.1
// on the SSE2 path), which costs less than that search, the path rests
// and leaves them to it; elsewhere the table reads nearly all.
TEST(RecordReader, LayoutsInNoOrderAreLeftToARecordReadWhole)
{
    const char* values[][2] = {
        {"12.5", "12.25"}, {"-3.2", "-3.25"}, {"230", "230.125"}, {"0.5", "0.55"}, {"1013", "1013.2"}};
    std::mt19937 random(1013);
    std::string data;
    const int records = 6000;
    for (int i = 0; i < records; ++i) {
        data += "10:00:00";
        for (const auto& pair : values)
            data += std::string(" ") + pair[random() % 2];
        data += " 45 -7.75 20000.5\n";
    }
    read_every_way(data);
    for (const AcceleratorPath path : reading_paths()) {
        const Outcome outcome = read_with(path, data, 1 << 20);
        ASSERT_EQ(outcome.records.size(), static_cast<std::size_t>(records));
        bool whole = false;
#ifdef VARNEL_BUILT_PATH_SSE2
        whole = path == AcceleratorPath::avx2 || (path == AcceleratorPath::sse2 && __builtin_cpu_supports("sse4.1"));
#endif
        if (whole)
            EXPECT_LT(outcome.accelerated, static_cast<std::uint64_t>(records) / 10) << LayoutAccelerator::name(path);
        else
            EXPECT_GT(outcome.accelerated, static_cast<std::uint64_t>(records) * 9 / 10)
                << LayoutAccelerator::name(path);
    }
}

// Counts past 2^24, many of them right between two floats: whole numbers
// are exact, and round to even as the general parse rounds them, so that
// the layout reads every record instead of leaving them to it.
TEST(RecordReader, LongWholeNumbersBetweenTwoFloatsStayLearnt)
{
    const int records = 4000;
    std::string data;
    for (int i = 0; i < records; ++i)
        data += "10:00:00 " + std::to_string(16777216 + i) + " -" + std::to_string(33554432 + 2 * i) + ' '
                + std::to_string(134217728 + 8 * i) + ". 8796093546496 -0000000000 1.25 2.5 3.75\n";
    const Outcome outcome = read_every_way(data);
    ASSERT_EQ(outcome.records.size(), static_cast<std::size_t>(records));
    EXPECT_EQ(outcome.records[1].channel[0], 16777216.0f);
    EXPECT_EQ(outcome.records[3].channel[0], 16777220.0f);
    for (const AcceleratorPath path : reading_paths())
        EXPECT_GT(read_with(path, data, 1 << 20).accelerated, static_cast<std::uint64_t>(records) * 9 / 10)
            << LayoutAccelerator::name(path);
}

// Layouts that differ only in a sign where another has a space, or in the
// sign of an exponent, in turn: each is read as itself, and both stay
// learnt.
TEST(RecordReader, LayoutsThatDifferOnlyInSignsStayLearnt)
{
    const char* pairs[][2] = {{" -1.5", "  1.5"}, {" 2.5e-02", " 2.5e+02"}, {" +7", " -7"}, {" 1E-1", " 1e-1"}};
    std::string data;
    const int records = 400;
    for (int i = 0; i < records; ++i) {
        data += "10:00:00";
        for (int c = 0; c < 8; ++c)
            data += pairs[c % 4][(i + c / 4) % 2];
        data += '\n';
    }
    const Outcome outcome = read_every_way(data);
    ASSERT_EQ(outcome.records.size(), static_cast<std::size_t>(records));
    EXPECT_EQ(outcome.records[0].channel[0], -1.5f);
    EXPECT_EQ(outcome.records[1].channel[0], 1.5f);
    EXPECT_EQ(outcome.records[1].channel[1], 250.0f);
    if (LayoutAccelerator::built()) {
        EXPECT_GT(read_all(data, 1 << 20).accelerated, static_cast<std::uint64_t>(records) * 9 / 10);
    }
}

// Exponent layouts whose records keep their places but change their
// exponents, now and then or every record, to either side of the powers of
// ten that floats and doubles hold exactly, with mantissas of seven digits
// and of eight, values right between two floats, and zeros of either sign.
// Each record is read as the general parse reads it.
TEST(RecordReader, ChangingExponentsInOneLayoutReadAlike)
{
    struct Case {
        const char* channel; // a channel value with {} where its exponent goes
        std::vector<const char*> exponents;
        bool other_digits = true; // whether records change the mantissa's digits
    };
    const Case cases[] = {
        {"1.234567e{}", {"+03", "-04", "+09", "-03", "-04"}}, // seven digits: powers -10 and -9, 3 and 4
        {"1234567e{}", {"+10", "+11", "+09", "-10", "-11"}},  // around the exact floats' powers
        {"12345.67e{}", {"-05", "-06", "+05", "+06", "-09"}},
        {"1234567.8e{}", {"+01", "-01", "+14", "-14", "+15", "-15"}}, // eight digits: in doubles
        {"3355443e{}", {"1", "0", "1", "2"}, false},                  // 33554430 lies right between two floats
        {"1677721.5e{}", {"0", "1", "0", "-1"}, false},
        {"-0.000000e{}", {"+00", "-16", "+00", "+16"}},
        {"9.999999E{}", {"-01", "+00", "+10", "-10", "+11", "-11"}},
        {"1.5e{}", {"-022", "-023", "-045", "+038", "+022"}, false}, // beyond the doubles' exact powers, and subnormal
    };
    std::mt19937 random(7);
    std::string data;
    for (int run = 0; run < 300; ++run) {
        // Eight channels of cases, each with its own exponents, which
        // change every record or only now and then.
        std::array<const Case*, 8> pick{};
        // The last case, which the accelerator leaves, in a few runs.
        for (auto& c : pick)
            c = &cases[random() % (std::size(cases) - (run % 8 == 0 ? 0 : 1))];
        const bool often = run % 2 == 0;
        std::array<std::size_t, 8> exponent{};
        for (int r = 0; r < 12; ++r) {
            data += "08:15:30";
            for (std::size_t c = 0; c < 8; ++c) {
                if (often || random() % 8 == 0)
                    exponent[c] = random() % pick[c]->exponents.size();
                std::string text = pick[c]->channel;
                text.replace(text.find("{}"), 2, pick[c]->exponents[exponent[c]]);
                // Same places, other digits in the mantissa.
                for (char& ch : text) {
                    if (ch == 'e' || ch == 'E' || !pick[c]->other_digits)
                        break;
                    if (ch >= '1' && ch <= '9' && random() % 4 == 0)
                        ch = static_cast<char>('1' + random() % 9);
                }
                data += (c % 2 == 0 ? "\t" : " ") + text;
            }
            data += '\n';
        }
    }
    // Layouts that come back this seldom would make the accelerator rest.
    const NoRests no_rests;
    const Outcome outcome = read_every_way(data);
    EXPECT_EQ(outcome.last, ReadStatus::end) << outcome.problem.line << ": " << outcome.problem.what;
    EXPECT_EQ(outcome.records.size(), 300u * 12);
    // A change of an exponent's sign is one of layout, which the general
    // parse reads first: a good part of the records are the accelerator's,
    // so that both ways are compared.
    if (LayoutAccelerator::built()) {
        EXPECT_GT(read_all(data, 1 << 20).accelerated, outcome.records.size() / 4);
    }
}

// Every channel value read, whatever path the reader takes for its record
// and with each path of the accelerator or without, is the float
// std::from_chars gives for its text.
// The float nearest a channel value's text, its sign included.
float nearest_float(const std::string& text)
{
    const std::size_t start = text[0] == '-' ? 1 : 0;
    float value = 0;
    std::from_chars(text.data() + start, text.data() + text.size(), value);
    return start == 1 ? -value : value;
}

TEST(RecordReader, ChannelValuesAreTheNearestFloats)
{
    std::mt19937_64 random(864000);
    std::string data;
    std::vector<std::string> texts;
    for (int run = 0; run < 3000; ++run) {
        // A layout: whole and fraction digits and sign of each channel.
        int whole[8];
        int fraction[8];
        bool negative[8];
        int exponent[8]; // digits of an exponent, 0 for none
        const char* exponent_sign[8];
        for (int c = 0; c < 8; ++c) {
            whole[c] = static_cast<int>(random() % 8);
            fraction[c] = static_cast<int>(random() % static_cast<unsigned>(9 - whole[c]));
            if (whole[c] + fraction[c] == 0)
                whole[c] = 1;
            negative[c] = random() % 3 == 0;
            exponent[c] = run % 2 == 0 ? 0 : static_cast<int>(random() % 4);
            exponent_sign[c] = std::array{"e", "E-", "e+", "e-"}[random() % 4];
        }
        for (int r = 0; r < 60; ++r) {
            data += "12:34:56";
            for (int c = 0; c < 8; ++c) {
                std::string text = negative[c] ? "-" : "";
                for (int i = 0; i < whole[c]; ++i)
                    text += static_cast<char>('0' + random() % 10);
                if (fraction[c] > 0 || random() % 4 == 0)
                    text += '.';
                for (int i = 0; i < fraction[c]; ++i)
                    text += static_cast<char>('0' + random() % 10);
                if (exponent[c] > 0) {
                    // Mostly small exponents, now and then one beyond the exact powers of ten.
                    text += exponent_sign[c];
                    int e = random() % 8 == 0 ? static_cast<int>(random() % 31) : static_cast<int>(random() % 12);
                    // Three digits of which the first counts: far below the float range.
                    if (exponent[c] == 3 && std::string_view(exponent_sign[c]).back() == '-' && random() % 8 == 0)
                        e = 100 + static_cast<int>(random() % 200);
                    const std::string digits = std::to_string(e);
                    if (exponent[c] > static_cast<int>(digits.size()))
                        text += std::string(static_cast<std::size_t>(exponent[c]) - digits.size(), '0');
                    text += digits;
                }
                data += ' ' + text;
                texts.push_back(text);
            }
            data += '\n';
        }
    }
    const NoRests no_rests;
    std::vector<AcceleratorPath> ways = reading_paths();
    ways.push_back(AcceleratorPath::none);
    for (const AcceleratorPath way : ways) {
        const auto acceleration = way == AcceleratorPath::none ? RecordReader::Acceleration::off
                                                               : RecordReader::Acceleration::on;
        const Outcome outcome = way == AcceleratorPath::none ? read_all(data, 1 << 20, acceleration)
                                                             : read_with(way, data, 1 << 20);
        ASSERT_EQ(outcome.last, ReadStatus::end) << outcome.problem.what;
        ASSERT_EQ(outcome.records.size() * channel_count, texts.size());
        std::size_t next = 0;
        for (const SampleRecord& record : outcome.records) {
            for (const float value : record.channel) {
                const std::string& text = texts[next++];
                const float expected = nearest_float(text);
                ASSERT_EQ(std::memcmp(&value, &expected, sizeof value), 0) << text;
            }
        }
        // Runs of one layout: where the build has the accelerator, it reads
        // most of them, so that both ways are compared here.
        if (acceleration == RecordReader::Acceleration::on && LayoutAccelerator::built()) {
            EXPECT_GT(outcome.accelerated, outcome.records.size() / 2);
        }
    }
}

// Numbers of every form that a learnt layout reads in a way of its own,
// in records that repeat their layout: eight digits with the point at
// every place, seven without one, exponents of one to three digits and
// powers of ten at both ends of those it takes, the sign of zero, and the
// long values of nine to fourteen digits (and integers of eight) that it
// leaves to the path's parse of one number, also in a few channels of a
// layout.  With them, forms that a layout is learnt for but that an
// accelerator may leave to the general parse (among them values right
// between two floats, 8388608.5, and doubles that are: 2.8874659e22 lies
// just below such a midpoint), and forms no layout is learnt for.  Each
// value is the float std::from_chars gives, with the accelerator or
// without, and the accelerator reads most records of the first kinds.
TEST(RecordReader, EveryFormOfALearntNumberIsTheNearestFloat)
{
    // Read by the accelerator, in layouts without exponents and with them.
    const std::vector<std::string> plain = {
        ".12345678", "1.2345678",  "12.345678", "123.45678", "1234.5678", "12345.678", "123456.78",
        "1234567.8", ".1234567",   "1.234567",  "123456.7",  "1234567.",  "1234567",   "-0",
        "-0.000",    "-33554.435", "0.0000001", "9999999.9", "20000.421", "16777.217", "99999.997"};
    const std::vector<std::string> scaled = {
        "-0e5",         "-0.0E-3", "5e0",   "-5E+9",  "1.5e+005",       "1.5e-015",   "2.5e-021", "1.25e-20",  "5e+22",
        "1.2345678e-3", "4.2e+21", "-1e-8", "-.5e-0", "1234567.8e-014", "2.0002E+04", "-6.5E+2",  "12.345678", "-0"};
    const std::vector<std::string> long_values = {
        "12345678",        "16777217",        "-99999999",       "123456789",      ".123456789",
        "1.23456789",      "1234.56789",      "12345678.9",      "123456789.",     "20000.263898",
        "-3.209031",       "1013.259106",     "0.0000000001234", "12345678901234", "1234567890123.4",
        ".12345678901234", "-0.000000000000", "900719925.4740",  "33554431.99999", "16777216.000001"};
    // Long values in three channels of layouts of short ones, so that they
    // come in a pair and alone; one right between two floats as a double.
    const std::vector<std::string> some_long = {"20000.263898",   "1013.259106",     "-3.209031",  "16777217.000000",
                                                "12345678901234", ".12345678901234", "123456789.", "-0.000000000000"};
    // Long values whose double lies right between two floats, where the
    // decimal does not: in the pair of channels 1 and 4, or alone in
    // channel 6, beside ordinary long values.
    const std::vector<std::string> long_midpoints = {".33458311855793", ".56106898188591", ".26103375852108",
                                                     ".60981884598732"};
    // Learnt, but beyond the exact powers of ten or the exponents below 100,
    // or right between two floats as a value or as a double.
    const std::vector<std::string> left = {"2.5e-022",       "7e-100",      "-3.75e-120",     "5e+23",
                                           "9.9999999e-23",  "1.25e-22",    "-1e+023",        "2.8874659e22",
                                           "-5.7749318E+22", "8388608.5",   "9.9999999e-30",  "1.0e-099",
                                           "16777217.00",    "-33554435.0", "16777217.000000"};
    // Not learnt: a long value with an exponent, or of fifteen digits.
    const std::vector<std::string> unlearnt = {"28874659e15", "12345678E+14", "123456789e-3", "123456789012345",
                                               "1.23456789012345"};
    std::string data;
    std::vector<std::string> texts;
    std::size_t learnt = 0;
    std::string long_days;
    std::string some_long_days;
    for (const auto* values : {&plain, &scaled, &long_values, &some_long, &long_midpoints, &left, &unlearnt}) {
        const std::size_t before = data.size();
        for (std::size_t first = 0; first < values->size(); ++first) {
            // The other kinds in the first channel of layouts of the first three.
            std::string record = "12:34:56";
            std::vector<std::string> channels;
            for (std::size_t c = 0; c < channel_count; ++c) {
                const bool learnt_kind = values == &plain || values == &scaled || values == &long_values;
                const bool in_pair = first % 2 == 0;
                if (values == &long_midpoints && (c == 0 || c == 3 || c == 5))
                    channels.push_back((c == 5) != in_pair ? long_midpoints[(first + c) % long_midpoints.size()]
                                                           : some_long[(first + c) % 3]);
                else if (values == &some_long || values == &long_midpoints)
                    channels.push_back(c == 0 || c == 3 || c == 5 ? (*values)[(first + c) % values->size()]
                                                                  : plain[(first + c) % plain.size()]);
                else
                    channels.push_back(learnt_kind || c == 0 ? (*values)[(first + 5 * c) % values->size()]
                                                             : scaled[(first + 3 * c) % scaled.size()]);
                record += ' ' + channels.back();
            }
            for (int repeat = 0; repeat < 6; ++repeat) {
                data += record + '\n';
                texts.insert(texts.end(), channels.begin(), channels.end());
            }
        }
        if (values == &long_values) {
            learnt = texts.size() / channel_count;
            long_days = data.substr(before);
        }
        if (values == &some_long)
            some_long_days = data.substr(before);
    }
    // The table asked about every record, so that none of the kinds is
    // left to the general parse by a rest.
    const NoRests no_rests;
    const Outcome outcome = read_every_way(data);
    ASSERT_EQ(outcome.last, ReadStatus::end) << outcome.problem.line << ": " << outcome.problem.what;
    ASSERT_EQ(outcome.records.size() * channel_count, texts.size());
    std::size_t next = 0;
    for (const SampleRecord& record : outcome.records) {
        for (const float value : record.channel) {
            const std::string& text = texts[next++];
            const float expected = nearest_float(text);
            EXPECT_EQ(std::memcmp(&value, &expected, sizeof value), 0) << text;
        }
    }
    if (LayoutAccelerator::built()) {
        EXPECT_GT(read_all(data, 1 << 20).accelerated, learnt / 2);
    }
    for (const AcceleratorPath path : reading_paths()) {
        const std::string name(LayoutAccelerator::name(path));
        EXPECT_GT(read_with(path, long_days, 1 << 20).accelerated, long_values.size() * 6 / 2) << name;
        EXPECT_GT(read_with(path, some_long_days, 1 << 20).accelerated, some_long.size() * 6 / 2) << name;
    }
}

// Bytes that look like records: times and values of every form, white
// space or none, separators of any byte, and now and then a byte that
// does not fit or that stops a parse (a NUL, a byte of 0x80 or more).
std::string record_like(std::mt19937& random)
{
    const auto pick = [&](std::string_view from) { return from[random() % from.size()]; };
    const std::string_view white = " \t\n\v\f\r";
    std::string text;
    const auto space = [&] {
        for (std::size_t n = random() % 4 == 0 ? 0 : 1 + random() % (random() % 8 == 0 ? 3 : 1); n > 0; --n)
            text += pick(white);
    };
    const auto digits = [&](std::size_t n) {
        for (; n > 0; --n)
            text += static_cast<char>('0' + random() % 10);
    };
    const auto sign = [&] {
        if (random() % 3 == 0)
            text += random() % 4 == 0 ? '+' : '-';
    };
    space();
    for (int field = 0; field < 3; ++field) {
        if (field > 0) {
            text += random() % 8 == 0 ? static_cast<char>(random() % 256) : pick(":- \t");
            if (random() % 6 == 0)
                space();
        }
        if (random() % 10 == 0)
            sign();
        digits(random() % 12 == 0 ? random() % 12 : 1 + random() % 2);
    }
    for (int c = 0; c < 8; ++c) {
        space();
        sign();
        // Now and then up to eighteen digits, past every short form.
        const std::size_t most = random() % 6 == 0 ? 19 : 10;
        const std::size_t whole = random() % most;
        const bool point = whole == 0 || random() % 4 != 0;
        digits(whole);
        if (point) {
            text += '.';
            digits(std::max<std::size_t>(whole == 0 ? 1 : 0, random() % (most - whole)));
        }
        if (random() % 3 == 0) {
            text += pick("eE");
            if (random() % 5 != 0)
                text += pick("+-");
            // Mostly within the float range.
            if (random() % 4 != 0)
                text += '0';
            digits(random() % 5 == 0 ? random() % 4 : 1);
        }
    }
    text += random() % 3 == 0 ? "\r\n" : "\n";
    // A byte replaced or cut.
    if (random() % 6 == 0)
        text[random() % text.size()] = random() % 2 == 0 ? static_cast<char>(random() % 256) : pick(".eE+-:\x80\xff");
    return text;
}

// The general parse and each path's reading of records number by number
// (or whole, where it can), which the build has and the processor runs.
struct GeneralWay {
    std::string name;
    std::unique_ptr<LayoutAccelerator> accelerator; // none: read_buffered_records
};

std::vector<GeneralWay> general_ways()
{
    std::vector<GeneralWay> ways;
    ways.push_back({"the general parse", nullptr});
    for (const AcceleratorPath path : reading_paths()) {
        const PathInUse in_use(path);
        ways.push_back({std::string(LayoutAccelerator::name(path)), std::make_unique<LayoutAccelerator>()});
    }
    return ways;
}

// The bytes `data` in a buffer as the reader's: the bytes it has before
// its data, and the padding after.
struct BufferedData {
    explicit BufferedData(const std::string& data)
        : buffer(std::string(LayoutAccelerator::reach_before, '\0') + data + std::string(parse_padding, '\0')),
          start(buffer.data() + LayoutAccelerator::reach_before), end(start + data.size())
    {
    }
    std::string buffer;
    const char* start;
    const char* end;
};

// Every way reads the records of `data` that lie whole in the buffer as
// parse_record reads them with the general parse's long paths (the
// fuzzer's reference), number for number and bit for bit, and stops where
// it stops.  Returns how many it read.
std::size_t expect_read_as_the_grammar(const std::vector<GeneralWay>& ways, const std::string& data)
{
    const BufferedData in(data);
    std::array<SampleRecord, RecordReader::batch_size> want;
    const char* q = in.start;
    const std::size_t plain = test::read_plain_records(q, in.end, want.data(), want.size());
    for (const GeneralWay& way : ways) {
        std::array<SampleRecord, RecordReader::batch_size> got;
        const char* p = in.start;
        const std::size_t read = way.accelerator == nullptr
                                     ? read_buffered_records(p, in.end, got.data(), got.size())
                                     : way.accelerator->read_general(p, in.end, got.data(), got.size());
        EXPECT_EQ(read, plain) << way.name << ": " << data;
        EXPECT_EQ(p, q) << way.name << ": " << data;
        for (std::size_t i = 0; i < std::min(read, plain); ++i)
            EXPECT_TRUE(same(got[i], want[i])) << way.name << ": " << data << "record " << i;
        if (::testing::Test::HasFailure())
            break;
    }
    return plain;
}

TEST(RecordReader, BufferedRecordsReadAsTheGrammarReadsThem)
{
    const std::vector<GeneralWay> ways = general_ways();
    std::mt19937 random(3600);
    long records = 0;
    for (int run = 0; run < 40000 && !HasFailure(); ++run) {
        std::string data;
        for (std::size_t n = 1 + random() % 8; n > 0; --n)
            data += record_like(random);
        if (random() % 4 == 0)
            data.resize(random() % data.size());
        records += static_cast<long>(expect_read_as_the_grammar(ways, data));
    }
    EXPECT_GT(records, 20000);
}

// A record of short decimals with white space between them, as the AVX2
// path reads whole: any white space, signs, one to eight digits with the
// point anywhere or nowhere; now and then, unless `fitting`, one of the
// forms next to those that it must leave to the general parse, or a
// separator taken out.
std::string short_record_like(std::mt19937& random, bool fitting = false)
{
    const auto pick = [&](std::string_view from) { return from[random() % from.size()]; };
    const auto digits = [&](std::size_t n) {
        std::string text;
        for (; n > 0; --n)
            text += static_cast<char>('0' + random() % 10);
        return text;
    };
    std::string text = digits(2) + ':' + digits(2) + ':' + digits(2);
    for (int c = 0; c < 8; ++c) {
        for (std::size_t n = random() % 8 == 0 ? 2 + random() % 3 : 1; n > 0; --n)
            text += random() % 3 == 0 ? pick("\t\n\v\f\r ") : ' ';
        if (random() % 3 == 0)
            text += '-';
        // Fitting, at most seven digits, which no float lies right between.
        const std::size_t count = 1 + random() % (fitting ? 7 : 8);
        const std::size_t point = random() % (count + 2); // beyond the digits: none
        std::string number = digits(count);
        if (point <= count)
            number.insert(point, ".");
        text += number;
    }
    // The line's end, now and then with more white space before the next.
    static constexpr std::string_view line_ends[] = {"\n", "\n", "\r\n", "\n\n", " \n\t", "\r\n\r\n\v "};
    text += line_ends[random() % std::size(line_ends)];
    if (fitting)
        return text;
    if (random() % 6 == 0) {
        static constexpr std::string_view near[] = {
            "+", "e1", "E+05", ".", "-", "..", "-.", "/", "0", "12345678", " ", "\x80", std::string_view("\0", 1)};
        text.insert(8 + random() % (text.size() - 8), near[random() % std::size(near)]);
    } else if (random() % 6 == 0) {
        // Where a sign or point then starts a second number in one run.
        const std::size_t at = text.find_first_of(" \t\v\f\r", 9 + random() % (text.size() - 9));
        if (at != std::string::npos && at + 2 < text.size())
            text.erase(at, 1);
    }
    return text;
}

// Records read whole take only what the general parse reads as they do,
// whatever their numbers' lengths: compared bit for bit with it on records
// that nearly all fit, and near misses of every kind.
TEST(RecordReader, RecordsReadWholeReadAsTheGrammarReadsThem)
{
    const std::vector<GeneralWay> ways = general_ways();
    std::mt19937 random(86400);
    long records = 0;
    for (int run = 0; run < 20000 && !HasFailure(); ++run) {
        std::string data;
        for (std::size_t n = 1 + random() % 12; n > 0; --n)
            data += short_record_like(random);
        if (random() % 8 == 0)
            data.resize(random() % data.size());
        records += static_cast<long>(expect_read_as_the_grammar(ways, data));
    }
    EXPECT_GT(records, 50000);

    // Each form in the third channel of records that fit: next to the
    // short decimals, where the float needs a double's division or lies
    // right between two, too long, and not one number.
    const std::string_view forms[] = {
        "5.",        ".5",         "-.5",       "-0",        "-0.0",     "00000001",  "12345678",  "16777216",
        "16777217",  "99999999",   "20000.421", "9999999.9", "-1234567", "0.1234567", ".12345678", "-12345678",
        "123456789", "1234567890", "1.2.3",     "1-2",       "1.5-2.5",  "-",         ".",         "-.",
        "--1",       "+1",         "1e5",       "1E-5",      "1/2",      "1..2",      "0x10",      "\x80"};
    for (const std::string_view form : forms) {
        const std::string record = "12:34:56 1.5 -22.25 " + std::string(form) + " 4 5 6 7 8.125\n";
        expect_read_as_the_grammar(ways, record + record + record + std::string(64, ' '));
    }
    // Times next to the short form: each byte of it, digit or separator,
    // made another kind of byte.
    for (std::size_t at = 0; at < 8; ++at) {
        for (const char byte : std::string_view(" x-.+:5\x80\xba\0", 10)) {
            std::string time = "12:34:56";
            time[at] = byte;
            const std::string record = time + " 1.5 2 3 4 5 6 7 8\n";
            expect_read_as_the_grammar(ways, record + record + std::string(64, ' '));
        }
    }
    // The time without white space after it, with any white space after
    // its first value, and a record longer than the masks.
    for (std::size_t gap = 1; gap < 16; ++gap) {
        const std::string after_time[] = {"12:34:56-1" + std::string(gap, ' ') + "2 3 4 5 6 7 8\n",
                                          "12:34:56.5" + std::string(gap, ' ') + "2.5 3 4 5 6 7 8 9\n"};
        for (const std::string& record : after_time)
            expect_read_as_the_grammar(ways, record + std::string(64, ' '));
    }
    expect_read_as_the_grammar(ways, "12:34:56 1 2 3 4 5 6 7" + std::string(60, ' ') + "8\n" + std::string(64, ' '));
}

#ifdef VARNEL_BUILT_PATH_SSE2
using WholeRecordReader = std::size_t (*)(const char*&, const char*, SampleRecord*, std::size_t);

// The readers of whole records that this build has and this processor
// runs, by name.
std::vector<std::pair<std::string, WholeRecordReader>> whole_record_readers()
{
    std::vector<std::pair<std::string, WholeRecordReader>> readers;
#ifdef VARNEL_BUILT_PATH_AVX2
    if (LayoutAccelerator::available(AcceleratorPath::avx2))
        readers.emplace_back("AVX2", layout::read_short_records_avx2);
#endif
    if (__builtin_cpu_supports("sse4.1"))
        readers.emplace_back("SSE4.1", layout::read_short_records_sse41);
    return readers;
}

// The records that fit are read whole, not left to the general parse.
TEST(RecordReader, RecordsOfShortDecimalsAreReadWhole)
{
    const auto readers = whole_record_readers();
    if (readers.empty())
        GTEST_SKIP() << "this processor has neither AVX2 nor SSE4.1";
    std::mt19937 random(60);
    std::string data;
    constexpr std::size_t count = 1000;
    for (std::size_t n = 0; n < count; ++n) {
        std::string record;
        if (n % 100 == 0) {
            // Eight digits, which take a double's division.
            record = "12:34:56 20000.421 -1234567 12345678 16777216 .1234567 99999999 1.5 -0\n";
        } else {
            // Its values and the white space after them within the masks.
            do
                record = short_record_like(random, true);
            while (record.size() - 8 >= layout::short_record_reach);
        }
        data += record;
    }
    const BufferedData in(data + std::string(layout::short_record_reach, ' '));
    std::vector<SampleRecord> want(count);
    const char* q = in.start;
    EXPECT_EQ(test::read_plain_records(q, in.end, want.data(), count), count);
    for (const auto& [name, read] : readers) {
        std::vector<SampleRecord> got(count);
        const char* p = in.start;
        EXPECT_EQ(read(p, in.end, got.data(), count), count) << name;
        EXPECT_EQ(p, q) << name;
        for (std::size_t i = 0; i < count; ++i)
            ASSERT_TRUE(same(got[i], want[i])) << name << ": record " << i;
    }
}
#endif

// The reader takes the best path unless told otherwise, and each path
// that the build has and the processor runs can be taken, so that the
// tests here compare every one with the general parse.
TEST(LayoutAccelerator, TakesTheBestPathOrTheOneItIsTold)
{
    EXPECT_EQ(LayoutAccelerator().path(), LayoutAccelerator::best());
    EXPECT_TRUE(LayoutAccelerator::available(AcceleratorPath::none));
    // Every x86-64 processor has SSE2.
#ifdef VARNEL_BUILT_PATH_SSE2
    EXPECT_TRUE(LayoutAccelerator::available(AcceleratorPath::sse2));
#else
    EXPECT_FALSE(LayoutAccelerator::available(AcceleratorPath::sse2));
#endif
#ifndef VARNEL_BUILT_PATH_AVX2
    EXPECT_FALSE(LayoutAccelerator::available(AcceleratorPath::avx2));
#endif
#ifdef VARNEL_BUILT_PATH_PORTABLE
    EXPECT_TRUE(LayoutAccelerator::available(AcceleratorPath::portable));
#else
    EXPECT_FALSE(LayoutAccelerator::available(AcceleratorPath::portable));
#endif
    for (const AcceleratorPath path :
         {AcceleratorPath::avx2, AcceleratorPath::sse2, AcceleratorPath::portable, AcceleratorPath::none}) {
        if (!LayoutAccelerator::available(path))
            continue;
        const PathInUse in_use(path);
        const LayoutAccelerator accelerator;
        EXPECT_EQ(accelerator.path(), path);
        EXPECT_EQ(accelerator.reads(), path != AcceleratorPath::none);
    }
}

// Records of every length up to the longest the accelerator learns and
// beyond, with two neighbouring channels from a few to some twenty bytes
// apart, from the first one's first digit to the other's last (so that
// both fit in one 16-byte load or not), and exponents of every length and
// sign.  Each layout comes three times, so that both variants read it.
TEST(RecordReader, LayoutsOfEveryLengthAndSpacingReadAlike)
{
    // The first of two neighbours and the other, of every pair and gap:
    // "5", a gap of 5 to 7 bytes and "20000.421" are 15 to 17 bytes.
    const char* firsts[] = {"5", "12.466", "-3.2140", "1.25e-3", "1677721.7", "-8388609.5"};
    const char* seconds[] = {"20000.421", "-33554.435", "+0.5", "-6.5E+02", "9999999.9", "2.0000e+04", "1.2345e-17"};
    std::mt19937 random(128);
    std::string data;
    std::size_t layouts = 0;
    for (std::size_t i = 0; i < std::size(firsts); ++i) {
        for (std::size_t j = 0; j < std::size(seconds); ++j) {
            for (std::size_t gap = 1; gap <= 9; ++gap) {
                // Channels 0 and 1, 4 and 5 the pair; 2 and 3, 6 and 7 short.
                const std::size_t lead = (7 * i + j + gap) % 48;
                std::string pattern = std::string(lead, ' ') + "1:2:3";
                for (std::size_t c = 0; c < channel_count; c += 2) {
                    const bool pair = c % 4 == 0;
                    pattern += std::string(1 + c / 4, c == 0 ? '\t' : ' ') + (pair ? firsts[i] : "5");
                    pattern += std::string(pair ? gap : 1, ' ') + (pair ? seconds[j] : "-7");
                }
                ++layouts;
                for (int r = 0; r < 3; ++r) {
                    std::string record = pattern;
                    for (char& ch : record)
                        if (ch >= '1' && ch <= '9' && random() % 2 == 0)
                            ch = static_cast<char>('1' + random() % 9);
                    data += record + "\n";
                }
            }
        }
    }
    // The shortest records, of 21 bytes and a few more, and time parts of
    // up to four digits and seven, with signs.
    for (std::size_t lead = 0; lead < 16; ++lead) {
        ++layouts;
        for (const char* record : {"1:2:3 4 5 6 7 8 9 1 2\n", "9:8:7 6 5 4 3 2 1 9 8\n", "1:1:1 1 1 1 1 1 1 1 1\n"})
            data += std::string(lead, lead % 2 == 0 ? ' ' : '\n') + record;
    }
    for (const char* time : {"-123:-4567:+89", "9999:-1:-0", "-1234567:12:-34567"}) {
        ++layouts;
        for (int r = 0; r < 3; ++r)
            data += std::string(time) + " 1 2 3 4 5 6 7 8\n";
    }
    const Outcome outcome = read_every_way(data);
    ASSERT_EQ(outcome.last, ReadStatus::end) << outcome.problem.line << ": " << outcome.problem.what;
    ASSERT_EQ(outcome.records.size(), 3 * layouts);
    if (LayoutAccelerator::built()) {
        for (const AcceleratorPath path : reading_paths())
            EXPECT_GT(read_with(path, data, 1 << 20).accelerated, layouts / 2) << LayoutAccelerator::name(path);
    }
}

class FailingSource final : public ByteSource {
public:
    long read(char* buffer, std::size_t size) override
    {
        if (served_) {
            errno = EIO;
            return -1;
        }
        served_ = true;
        const std::string_view data = "10:00:00 1 2 3 4 5 6 7 8\n10:00:01 1 2";
        const std::size_t n = std::min(size, data.size());
        data.copy(buffer, n);
        return static_cast<long>(n);
    }

private:
    bool served_ = false;
};

// A space lent to one reader after another, as a worker's is to its days:
// each reads as a new reader does, whatever the one before learnt, left in
// the buffer or stopped at.
TEST(RecordReader, ASpaceLentToReaderAfterReaderReadsAsANewOne)
{
    std::string learnt; // many layouts, a buffer's worth and more
    for (int i = 0; i < 12000; ++i)
        learnt += "10:" + std::to_string(i % 60) + ":00 " + std::to_string(i % 7 * 1000) + ".5 -"
                  + std::to_string(i % 11) + ".25 3 4 5 6 7 " + std::to_string(i) + "\n";
    const std::string long_number = "10:00:00 1 2 3 4 5 6 7 " + std::string(RecordReader::max_number_length / 2, '7');
    const std::string days[] = {
        learnt,
        learnt.substr(0, 5000) + "10:00:00 1 2 x\n", // stops in the middle of the buffer
        "",
        long_number + "\n" + learnt.substr(0, 3000),
        learnt.substr(100000) + "10:00", // ends inside a record
        learnt,
    };
    RecordReader::Space space;
    for (const std::size_t chunk : {std::size_t{1} << 20, std::size_t{4093}}) {
        for (std::size_t d = 0; d < std::size(days); ++d) {
            const Outcome want = read_all(days[d], chunk);
            const Outcome got = read_in(space, days[d], chunk);
            const std::string how = "day " + std::to_string(d) + ", chunk " + std::to_string(chunk);
            expect_same(got, want, how);
            EXPECT_EQ(got.accelerated, want.accelerated) << how;
        }
    }
}

TEST(RecordReader, AFailedReadIsReportedWithItsError)
{
    FailingSource source;
    auto reader = std::make_unique<RecordReader>(source);
    SampleRecord record;
    EXPECT_EQ(reader->read(record), ReadStatus::record);
    EXPECT_EQ(reader->read(record), ReadStatus::failed);
    EXPECT_EQ(reader->error(), EIO);
}

} // namespace
} // namespace varnel
