// Runs the real hour program, and both programs on one day file.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace varnel {
namespace {

using test::read_file;
using test::run_program;
using test::TempDir;
using test::write_file;
using Names = std::vector<std::string>;

using test::hour_program;
using test::minute_program;
using test::native;

// For the date 8 2 1, year, month and day become the name 010208, day first. The names follow the
// prompt on its own line, since the typed date is not part of the output. Each test appends what
// comes next, "good" or an error.
const std::string hour_names = " ENTER YEAR MONTH DAY....010208.txt...file 010208.txt\n\t  get from010208.txt\n"
                               "file H010208.dat\n\t  write atH010208.dat\n";

// Pads to two places, 7 to "07" and 59 to "59". A negative number would come out as "0-1", so
// callers pass none.
std::string two_digits(int n)
{
    return (n < 10 ? "0" : "") + std::to_string(n);
}

// Records every `step` seconds from `from` to before `to` (seconds after
// midnight); channel 1 counts the records of each hour from 0, the other
// channels hold their own number.
std::string samples(int from, int to, int step)
{
    std::string text;
    for (int t = from; t < to; t += step) {
        // The remainder is taken before the division: 09:59:50 gives 3590 / 10 = 359, and 10:00:00
        // starts at 0 again. An hour of ten-second records thus averages (0 + 359) / 2 = 179.5.
        text += two_digits(t / 3600) + ":" + two_digits(t / 60 % 60) + ":" + two_digits(t % 60) + " "
                + std::to_string(t % 3600 / step);
        for (int c = 2; c <= 8; ++c)
            text += " " + std::to_string(c);
        text += "\r\n";
    }
    return text;
}

// Channels 2 to 8 never change in samples(), so their averages are fixed here whatever the group.
// The label may also be a minute of the day, as the test of both programs uses it.
std::string hour_line(int hour, const std::string& first)
{
    return std::to_string(hour) + "\t" + first
           + "\t2.000000\t3.000000\t4.000000\t5.000000\t6.000000\t7.000000\t8.000000\n";
}

TEST(HourProgram, WritesOneLinePerRunOfRecordsInTheSameHour)
{
    struct Case {
        const char* name;
        std::string day;
        std::string lines;
    };
    // Repeating hour 13 takes the time from 13:59:59 back to 13:00:00, but the hour stays the same
    // and one line results. The interrupted hour 9 holds 0 to 5 (2.5) and later 6 to 11 (8.5);
    // merged, it would give 5.5.
    const Case cases[] = {
        {"two hours every ten seconds", samples(9 * 3600, 11 * 3600, 10),
         hour_line(9, "179.500000") + hour_line(10, "179.500000")},
        {"a full hour every second", samples(0, 3600, 1), hour_line(0, "1799.500000")},
        {"two records each second", samples(13 * 3600, 14 * 3600, 1) + samples(13 * 3600, 14 * 3600, 1),
         hour_line(13, "1799.500000")},
        {"an hour interrupted by another",
         samples(9 * 3600, 9 * 3600 + 60, 10) + samples(10 * 3600, 10 * 3600 + 10, 10)
             + samples(9 * 3600 + 60, 9 * 3600 + 120, 10),
         hour_line(9, "2.500000") + hour_line(10, "0.000000") + hour_line(9, "8.500000")},
    };
    for (const Case& c : cases) {
        const TempDir dir;
        write_file(dir / "010208.txt", c.day);
        const auto run = run_program(hour_program, dir.path(), "8 2 1\n");
        EXPECT_EQ(run.status, 0) << c.name;
        EXPECT_EQ(run.out, native(hour_names + "good")) << c.name;
        EXPECT_EQ(read_file(dir / "H010208.dat"), native(c.lines)) << c.name;
        // The whole folder is compared, so a leftover working file fails the case too.
        EXPECT_EQ(dir.entries(), (Names{"010208.txt", "H010208.dat"})) << c.name;
    }
}

TEST(HourProgram, SaysGoodOnceTheDayFileIsBeingRead)
{
    struct Case {
        const char* name;
        const char* day; // nullptr: no day file
        int status;
        std::string out;
        Names entries;
    };
    const Case cases[] = {
        {"empty day file", "", 0, hour_names + "good", {"010208.txt", "H010208.dat"}},
        {"missing day file", nullptr, 1, hour_names + "there is no 010208.txt a file\n", {}},
        {"malformed first record",
         "10:00:00 1 2 3 4 5 6 7\n",
         1,
         hour_names + "good\n010208.txt: line 1: expected a channel value, found end of file\n",
         {"010208.txt"}},
        {"malformed later record",
         "10:00:00 1 2 3 4 5 6 7 8\n10:00:01 x",
         1,
         hour_names + "good\n010208.txt: line 2: expected a channel value, found 'x'\n",
         {"010208.txt"}},
    };
    for (const Case& c : cases) {
        const TempDir dir;
        if (c.day != nullptr)
            write_file(dir / "010208.txt", c.day);
        const auto run = run_program(hour_program, dir.path(), "8 2 1\n");
        EXPECT_EQ(run.status, c.status) << c.name;
        EXPECT_EQ(run.out, native(c.out)) << c.name;
        EXPECT_EQ(dir.entries(), c.entries) << c.name;
        if (c.status == 0) {
            EXPECT_EQ(read_file(dir / "H010208.dat"), "") << c.name;
        }
    }
}

TEST(HourProgram, RefusesABadDateBeforeTouchingAnyFile)
{
    const TempDir dir;
    write_file(dir / "010208.txt", samples(0, 60, 10));
    // The message must name the stray 'x', where reading the numbers stopped, and no file names
    // may follow the prompt.
    const auto run = run_program(hour_program, dir.path(), "8 13x 1\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(
        run.out,
        native(" ENTER YEAR MONTH DAY\nthe date must be three numbers from 0 to 99 (year month day), found 'x'\n"));
    EXPECT_EQ(dir.entries(), Names{"010208.txt"});
}

TEST(BothPrograms, ReadTheSameDayFileAndEachWriteTheirOwnResult)
{
    const TempDir dir;
    // Six records from 09:59:00 to 10:00:40 cross both a minute and an hour. Channel 1 holds 177,
    // 178, 179 and then 0, 1, 2, so both programs find the same averages, labelled 9 and 10 or 599
    // (9 * 60 + 59) and 600.
    const std::string day = samples(9 * 3600 + 3540, 10 * 3600 + 60, 20);
    write_file(dir / "010208.txt", day);
    const auto hours = run_program(hour_program, dir.path(), "8 2 1\n");
    const auto minutes = run_program(minute_program, dir.path(), "8 2 1\n");
    EXPECT_EQ(hours.status, 0);
    EXPECT_EQ(minutes.status, 0);
    EXPECT_EQ(read_file(dir / "H010208.dat"), native(hour_line(9, "178.000000") + hour_line(10, "1.000000")));
    EXPECT_EQ(read_file(dir / "M010208.dat"), native(hour_line(599, "178.000000") + hour_line(600, "1.000000")));
    EXPECT_EQ(read_file(dir / "010208.txt"), day);
    EXPECT_EQ(dir.entries(), (Names{"010208.txt", "H010208.dat", "M010208.dat"}));
}

TEST(BothPrograms, TheSampleDayFileGivesTheShippedResults)
{
    const TempDir dir;
    const std::string examples = EXAMPLES_DIR;
    write_file(dir / "010208.txt", read_file(examples + "/010208.txt"));
    for (const auto& [program, result] :
         {std::pair{minute_program, "M010208.dat"}, std::pair{hour_program, "H010208.dat"}}) {
        EXPECT_EQ(run_program(program, dir.path(), "8 2 1\n").status, 0) << program;
        // The shipped results have the line ends of Linux.
        EXPECT_EQ(read_file(dir / result), native(read_file(examples + "/" + result))) << program;
    }
}

} // namespace
} // namespace varnel
