/*
 * Builds file names from two-character date parts, day first: year 8, month 2, day 1 gives 010208.
 * No part is range-checked here, so a value of 100 would put ':' in the tens place.
 */
#include "file_names.hpp"

namespace varnel {
namespace {

void append_two(std::string& out, int value)
{
    out += static_cast<char>('0' + value / 10);
    out += static_cast<char>('0' + value % 10);
}

std::string date_digits(const DayDate& date)
{
    std::string digits;
    append_two(digits, date.day);
    append_two(digits, date.month);
    append_two(digits, date.year);
    return digits;
}

} // namespace

std::string day_file_name(const DayDate& date)
{
    return date_digits(date) + ".txt";
}

std::string result_file_name(const DayDate& date, IntervalKind kind)
{
    return result_letter(kind) + date_digits(date) + ".dat";
}

std::string new_file_name(std::string_view base, int slot)
{
    std::string name = ".";
    name += base;
    name += '.';
    name += std::to_string(slot);
    return name + ".tmp";
}

} // namespace varnel
