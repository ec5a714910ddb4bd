#include "dialog/date_reader.hpp"

#include <cerrno>
#include <cstddef>

#include "platform/platform.hpp"
#include "reading/record_grammar.hpp"
#include "record/byte_classes.hpp"
#include "record/escape_bytes.hpp"

namespace varnel {
namespace {

// White space as between the numbers of a record; `c` is getc's answer.
bool is_space_byte(int c)
{
    return c != EOF && is_space(static_cast<char>(c));
}

// How much of a refused date part a message shows: a screen's width.
constexpr std::size_t shown_most = 80;

} // namespace

// Takes the next byte of standard input; a failed read ends the input and
// is remembered.
int DateReader::next_byte()
{
    errno = 0;
    const int c = std::getc(in_);
    if (c != EOF) {
        before_last_ = last_;
        last_ = c;
        return c;
    }
    // A signal that cut the read short may be the end of the run.
    platform::end_if_interrupted();
    ended_ = true;
    if (std::ferror(in_) && !problem_.unreadable) {
        problem_.unreadable = true;
        problem_.error = errno != 0 ? errno : EIO;
    }
    return c;
}

void DateReader::put_back(int c)
{
    std::ungetc(c, in_);
    last_ = before_last_;
}

bool DateReader::read_part(int& value)
{
    int c = next_byte();
    while (is_space_byte(c))
        c = next_byte();
    if (c == EOF) {
        problem_.found = "end of input";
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
        c = next_byte();
    }
    bool digits = false;
    long long magnitude = 0; // stops growing once well past 99
    for (; is_digit(c); c = next_byte()) {
        digits = true;
        keep(c);
        if (magnitude < 1000)
            magnitude = magnitude * 10 + (c - '0');
    }
    if (digits && (magnitude == 0 || !negative) && magnitude <= 99) {
        value = static_cast<int>(magnitude);
        if (c != EOF)
            put_back(c);
        return true;
    }
    for (; c != EOF && !is_space_byte(c); c = next_byte())
        keep(c);
    problem_.found = '\'';
    problem_.found += escape_bytes(shown);
    problem_.found += cut ? "...'" : "'";
    return false;
}

void DateReader::take_rest_of_line()
{
    while (!ended_ && last_ != '\n')
        next_byte();
}

bool DateReader::read(DayDate& date)
{
    return read_part(date.year) && read_part(date.month) && read_part(date.day);
}

} // namespace varnel
