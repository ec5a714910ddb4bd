#pragma once

#include <cstdio>
#include <string>

#include "file_names.hpp"

namespace varnel {

// Why the date could not be taken.
struct DateProblem {
    bool unreadable = false; // standard input could not be read; `error` says why
    int error = 0;
    std::string found; // otherwise, what stood where a number was expected
};

// Reads the date that the operator types at the prompt, as "%d%d%d" would:
// year, month and day, each white space, then an optional sign and decimal
// digits, however many.  Each part must be 0 to 99.  Returns false when the
// date could not be taken; `problem` then says why.
bool read_date(std::FILE* in, DayDate& date, DateProblem& problem);

} // namespace varnel
