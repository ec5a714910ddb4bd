#include "archive_days.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>

#include "folder.hpp"
#include "platform.hpp"

namespace varnel {
namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

ArchiveEntry failure(const std::string& path, std::string message)
{
    ArchiveEntry entry;
    entry.kind = ArchiveEntry::Kind::failed;
    entry.path = path;
    entry.message = std::move(message);
    return entry;
}

// A day is its result's folder and name: the folder is the day file's,
// and the result is named by the date alone, so two dates are two days
// whatever their bytes, and a day reached twice (its file and its folder,
// a folder through a link) is done once.
using DayKey = std::tuple<std::uint64_t, std::uint64_t, std::string>;

// ".txt" in every case, in byte order.  Looking a day's file up by each
// finds the others of its day without listing the folder, and where the
// file system does not tell case apart they all name one file.
constexpr std::array<std::string_view, 8> txt_spellings = {".TXT", ".TXt", ".TxT", ".Txt",
                                                           ".tXT", ".tXt", ".txT", ".txt"};

// "a, b and c".
std::string listed(const std::vector<std::string>& names)
{
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            text += i + 1 == names.size() ? " and " : ", ";
        text += names[i];
    }
    return text;
}

// Adds the day of the day file `name` in `folder` unless it was taken
// before.  Where the folder holds more than one file for the day (names in
// other cases that are not the same file), they would write one result:
// the day fails, naming them all, and nothing is replaced.
void add_day(std::vector<ArchiveEntry>& entries, std::set<DayKey>& days, const platform::FileInfo& folder_info,
             const std::string& folder, const std::string& name, const std::string& path, const DayDate& date,
             const platform::FileInfo& day_info)
{
    const std::string digits = name.substr(0, 6);
    if (!days.emplace(folder_info.device, folder_info.inode, digits).second)
        return;
    std::vector<std::string> names;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> files;
    for (const std::string_view spelling : txt_spellings) {
        const std::string other = digits + std::string(spelling);
        platform::FileInfo info = day_info;
        int error = 0;
        if (other != name && (!platform::file_info(platform::join_path(folder, other), info, error) || !info.regular))
            continue;
        names.push_back(other);
        if (std::find(files.begin(), files.end(), std::pair(info.device, info.inode)) == files.end())
            files.emplace_back(info.device, info.inode);
    }
    if (files.size() > 1) {
        entries.push_back(failure(path, listed(names) + " beside it are day files of one day; "
                                            + (names.size() == 2 ? "neither" : "none") + " is done"));
        return;
    }
    ArchiveEntry entry;
    entry.path = path;
    entry.folder = folder;
    entry.name = name;
    entry.date = date;
    entry.size = day_info.size;
    entries.push_back(std::move(entry));
}

ArchiveEntry notice(const std::string& path, std::string message)
{
    ArchiveEntry entry = failure(path, std::move(message));
    entry.kind = ArchiveEntry::Kind::skipped;
    return entry;
}

} // namespace

bool is_day_file_name(const std::string& name, DayDate& date)
{
    if (name.size() != 10 || !std::all_of(name.begin(), name.begin() + 6, is_digit) || name[6] != '.'
        || lower(name[7]) != 't' || lower(name[8]) != 'x' || lower(name[9]) != 't')
        return false;
    const auto two = [&name](std::size_t at) { return (name[at] - '0') * 10 + (name[at + 1] - '0'); };
    date.day = two(0);
    date.month = two(2);
    date.year = two(4);
    return true;
}

std::vector<ArchiveEntry> archive_entries(const std::vector<std::string>& paths)
{
    std::vector<ArchiveEntry> entries;
    std::set<DayKey> days;
    for (const std::string& path : paths) {
        platform::FileInfo info;
        int error = 0;
        DayDate date;
        const std::string name = platform::name_of(path);
        if (!platform::file_info(path, info, error) || !info.exists) {
            entries.push_back(failure(path, is_day_file_name(name, date) ? "there is no " + name + " a file"
                                                                         : platform::describe_error(error)));
            continue;
        }
        if (!info.folder) {
            if (!is_day_file_name(name, date)) {
                entries.push_back(notice(path, "skipped, not a day file (six digits and .txt)"));
                continue;
            }
            const std::string folder = platform::folder_of(path);
            platform::FileInfo folder_info;
            if (!platform::file_info(folder.empty() ? "." : folder, folder_info, error)) {
                entries.push_back(failure(path, "cannot read: " + platform::describe_error(error)));
                continue;
            }
            add_day(entries, days, folder_info, folder, name, path, date, info);
            continue;
        }
        std::vector<std::string> names;
        if (!platform::folder_entries(path, names, error)) {
            entries.push_back(failure(path, "cannot read: " + platform::describe_error(error)));
            continue;
        }
        std::sort(names.begin(), names.end());
        bool any = false;
        for (const std::string& entry_name : names) {
            platform::FileInfo day_info;
            const std::string day_path = platform::join_path(path, entry_name);
            // Only regular files are looked at: a FIFO named like a day
            // file would hold the run up.
            if (is_day_file_name(entry_name, date) && platform::file_info(day_path, day_info, error)
                && day_info.regular) {
                any = true;
                add_day(entries, days, info, path, entry_name, day_path, date, day_info);
            }
        }
        if (!any)
            entries.push_back(notice(path, "no day files"));
    }
    return entries;
}

} // namespace varnel
