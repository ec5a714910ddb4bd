#pragma once

#include <string>
#include <string_view>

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

// The hidden name of a new result file that is to replace `base` (a name
// with no folder), made by process `pid` at its `attempt`-th try:
// ".M010208.dat.1234.tmp", then ".M010208.dat.1234-1.tmp" and so on.
std::string new_file_name(std::string_view base, unsigned long pid, int attempt);

// True when `entry` is a name that new_file_name() gives for `base`; sets
// `pid` to the process that made it.
bool is_new_file_name(std::string_view entry, std::string_view base, unsigned long& pid);

} // namespace varnel
