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

// How many hidden names a new result file may take beside its result.
// Runs of the same day at once take them in turn, and a run looks for
// what killed runs left by trying each, never by reading the folder.
inline constexpr int new_file_slots = 8;

// The hidden name of a new result file that is to replace `base` (a name
// with no folder), in `slot` (0 to new_file_slots - 1): ".M010208.dat.0.tmp"
// and so on.
std::string new_file_name(std::string_view base, int slot);

} // namespace varnel
