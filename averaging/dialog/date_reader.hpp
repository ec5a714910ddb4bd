#pragma once

#include <cstdio>
#include <string>

#include "record/file_names.hpp"

namespace varnel {

// Why the date could not be taken.
struct DateProblem {
    bool unreadable = false; // standard input could not be read; `error` says why
    int error = 0;
    std::string found; // otherwise, what stood where a number was expected
};

// Reads the date that the operator types at the prompt, as "%d%d%d" would:
// year, month and day, each white space, then an optional sign and decimal
// digits, however many.  Each part must be 0 to 99.
class DateReader {
public:
    explicit DateReader(std::FILE* in) : in_(in) {}

    // Returns false when the date could not be taken; problem() then says
    // why.
    bool read(DayDate& date);
    const DateProblem& problem() const { return problem_; }

    // After a refused date: takes what is left of the line, up to its line
    // end or the end of input.  On a terminal the whole line is echoed
    // before any of it is read, so the echo ends where the taking ends.
    void take_rest_of_line();

    // The last byte taken from the input, EOF when none was; a byte looked
    // at and put back is not taken.
    int last_byte() const { return last_; }

private:
    int next_byte();
    void put_back(int c);
    bool read_part(int& value);

    std::FILE* in_;
    DateProblem problem_;
    int last_ = EOF;
    int before_last_ = EOF;
    bool ended_ = false; // the input has ended: a terminal would wait for more
};

} // namespace varnel
