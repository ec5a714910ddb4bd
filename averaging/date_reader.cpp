#include "date_reader.hpp"

#include <cerrno>
#include <cstddef>

#include "escape_bytes.hpp"
#include "sample_record.hpp"

namespace varnel {
namespace {

// White space as between the numbers of a record; `c` is getc's answer.
bool is_space_byte(int c)
{
    return c != EOF && is_space(static_cast<char>(c));
}

bool is_digit_byte(int c)
{
    return c >= '0' && c <= '9';
}

// How much of a refused date part a message shows: a screen's width.
constexpr std::size_t shown_most = 80;

// Takes the next byte of standard input; a failed read ends the input and
// is remembered.
int next_byte(std::FILE* in, DateProblem& problem)
{
    errno = 0;
    const int c = std::getc(in);
    if (c == EOF && std::ferror(in) && !problem.unreadable) {
        problem.unreadable = true;
        problem.error = errno != 0 ? errno : EIO;
    }
    return c;
}

// Reads one part of the date.
bool read_date_part(std::FILE* in, int& value, DateProblem& problem)
{
    int c = next_byte(in, problem);
    while (is_space_byte(c))
        c = next_byte(in, problem);
    if (c == EOF) {
        problem.found = "end of input";
        return false;
    }
    std::string shown;
    bool cut = false;
    const auto keep = [&](int byte) {
        if (shown.size() < shown_most)
            shown += static_cast<char>(byte);
        else
            cut = true;
    };
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        keep(c);
        c = next_byte(in, problem);
    }
    bool digits = false;
    long long magnitude = 0; // stops growing once well past 99
    for (; is_digit_byte(c); c = next_byte(in, problem)) {
        digits = true;
        keep(c);
        if (magnitude < 1000)
            magnitude = magnitude * 10 + (c - '0');
    }
    if (digits && (magnitude == 0 || !negative) && magnitude <= 99) {
        value = static_cast<int>(magnitude);
        if (c != EOF)
            std::ungetc(c, in);
        return true;
    }
    for (; c != EOF && !is_space_byte(c); c = next_byte(in, problem))
        keep(c);
    problem.found = '\'';
    problem.found += escape_bytes(shown);
    problem.found += cut ? "...'" : "'";
    return false;
}

} // namespace

bool read_date(std::FILE* in, DayDate& date, DateProblem& problem)
{
    return read_date_part(in, date.year, problem) && read_date_part(in, date.month, problem)
           && read_date_part(in, date.day, problem);
}

} // namespace varnel
