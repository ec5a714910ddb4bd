#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "record/interval_kind.hpp"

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
// with no folder): "." and `base`, a dot, new_file_random_characters
// characters drawn from new_file_alphabet, then ".tmp", as in
// ".M010208.dat.k3v09qe1ta7m.tmp".  Nobody can predict it, so nothing that
// another user puts beside the result can stand in a run's way.
inline constexpr std::size_t new_file_random_characters = 12;
// Thirty-two characters, so that each takes five bits of a random byte
// without bias, and none that a case-blind file system could confuse.
inline constexpr std::string_view new_file_alphabet = "0123456789abcdefghijklmnopqrstuv";
using NewFileRandom = std::array<unsigned char, new_file_random_characters>;
std::string new_file_name(std::string_view base, const NewFileRandom& random);

// True when `name` is a hidden name that new_file_name() gives for `base`.
bool is_new_file_name(std::string_view name, std::string_view base);

} // namespace varnel
