#pragma once

#include <string>

#include "interval_kind.hpp"

namespace varnel {

// The date an operator types at the prompt; each part is meant to be 0 to 99.
struct DayDate {
    int year = 0;
    int month = 0;
    int day = 0;
};

// The day file's name, "DDMMYY.txt".  Each part becomes two characters,
// '0' plus its tens and '0' plus its units; a date outside 0 to 99 yields
// characters other than digits, which is why the day run refuses such a
// date when it is typed.
std::string day_file_name(const DayDate& date);

// The result file's name: the interval kind's letter, the six characters of
// the day file's name, then ".dat", as in "M010208.dat".
std::string result_file_name(const DayDate& date, IntervalKind kind);

} // namespace varnel
