#include "file_names.hpp"

#include <charconv>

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

std::string new_file_name(std::string_view base, unsigned long pid, int attempt)
{
    std::string name = ".";
    name += base;
    name += '.';
    name += std::to_string(pid);
    if (attempt > 0) {
        name += '-';
        name += std::to_string(attempt);
    }
    return name + ".tmp";
}

bool is_new_file_name(std::string_view entry, std::string_view base, unsigned long& pid)
{
    const auto digits = [](std::string_view text) {
        return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (entry.size() < base.size() + 6 || entry[0] != '.' || entry.substr(1, base.size()) != base
        || entry[base.size() + 1] != '.' || entry.substr(entry.size() - 4) != ".tmp")
        return false;
    const std::string_view tail = entry.substr(base.size() + 2, entry.size() - base.size() - 6);
    const std::string_view process = tail.substr(0, tail.find('-'));
    if (!digits(process) || (process.size() < tail.size() && !digits(tail.substr(process.size() + 1))))
        return false;
    const auto [end, error] = std::from_chars(process.data(), process.data() + process.size(), pid);
    return error == std::errc{} && pid > 0;
}

} // namespace varnel
