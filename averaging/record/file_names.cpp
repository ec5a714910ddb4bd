/*
 * Turns a date into the fixed-width names of a day file and its result, and makes and recognizes
 * the hidden name of a new result file. new_file_name and is_new_file_name spell out the same
 * layout separately, so a change to one must be made in the other.
 */
#include "record/file_names.hpp"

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

std::string new_file_name(std::string_view base, const NewFileRandom& random)
{
    std::string name = ".";
    name += base;
    name += '.';
    // Byte 35 leaves a remainder of 3, hence the character '3'.
    for (const unsigned char byte : random)
        name += new_file_alphabet[byte % new_file_alphabet.size()];
    return name + ".tmp";
}

bool is_new_file_name(std::string_view name, std::string_view base)
{
    constexpr std::string_view suffix = ".tmp";
    // The length is tested first, so that the indexing and substr after it stay inside the name.
    if (name.size() != 2 + base.size() + new_file_random_characters + suffix.size() || name[0] != '.'
        || name.substr(1, base.size()) != base || name[1 + base.size()] != '.' || !name.ends_with(suffix))
        return false;
    const std::string_view drawn = name.substr(2 + base.size(), new_file_random_characters);
    return drawn.find_first_not_of(new_file_alphabet) == std::string_view::npos;
}

} // namespace varnel
