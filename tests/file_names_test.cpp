/*
 * Checks a table of dates against the exact day, minute and hour file names built from each.
 */
#include "record/file_names.hpp"

#include <gtest/gtest.h>

namespace varnel {
namespace {

TEST(FileNames, DayAndResultNamesComeFromTheDateAlone)
{
    struct Case {
        DayDate date;
        const char* day;
        const char* minute;
        const char* hour;
    };
    // Dates are year, month, day but names run day first, each zero-padded to two digits: {7, 12,
    // 31} gives 311207. All zeros and all 99s show that impossible dates are still formatted, not
    // rejected.
    const Case cases[] = {
        {{8, 2, 1}, "010208.txt", "M010208.dat", "H010208.dat"},
        {{7, 12, 31}, "311207.txt", "M311207.dat", "H311207.dat"},
        {{0, 0, 0}, "000000.txt", "M000000.dat", "H000000.dat"},
        {{99, 99, 99}, "999999.txt", "M999999.dat", "H999999.dat"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(day_file_name(c.date), c.day);
        EXPECT_EQ(result_file_name(c.date, IntervalKind::minute), c.minute);
        EXPECT_EQ(result_file_name(c.date, IntervalKind::hour), c.hour);
    }
}

} // namespace
} // namespace varnel
