#include "archive_days.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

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

// The day files seen so far, by their folder and themselves, and the
// days taken, by their folder and date (a day's result is named by its
// date), with the entry of each.
struct Seen {
    std::set<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t>> files;
    std::map<std::tuple<std::uint64_t, std::uint64_t, std::string>, std::size_t> dates;
};

// Adds the day file `name` in `folder` unless it was seen before.  Two
// day files of one date in one folder (010208.txt and 010208.TXT, where
// names tell case apart) would write the same result: the one the dialog
// reads, named in small letters, or else the first, is the day, and the
// other fails, whatever the order in which days are run.
void add_day(std::vector<ArchiveEntry>& entries, Seen& seen, const platform::FileInfo& folder_info,
             const std::string& folder, const std::string& name, const std::string& path, const DayDate& date,
             const platform::FileInfo& day_info)
{
    // A file named twice, or under two names, is one day.
    if (!seen.files.emplace(folder_info.device, folder_info.inode, day_info.device, day_info.inode).second)
        return;
    ArchiveEntry entry;
    entry.path = path;
    entry.folder = folder;
    entry.name = name;
    entry.date = date;
    entry.size = day_info.size;
    const auto [at, added] = seen.dates.try_emplace({folder_info.device, folder_info.inode, name.substr(0, 6)},
                                                    entries.size());
    if (added) {
        entries.push_back(std::move(entry));
        return;
    }
    ArchiveEntry& earlier = entries[at->second];
    const auto same_day = [](const ArchiveEntry& day, const std::string& other) {
        return failure(day.path, "the same day as " + other + " beside it, whose result it would replace");
    };
    if (name == day_file_name(date) && earlier.name != name) {
        earlier = same_day(earlier, name);
        at->second = entries.size();
        entries.push_back(std::move(entry));
        return;
    }
    entries.push_back(same_day(entry, earlier.name));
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
    Seen seen;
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
                ArchiveEntry entry;
                entry.kind = ArchiveEntry::Kind::skipped;
                entry.path = path;
                entries.push_back(std::move(entry));
                continue;
            }
            const std::string folder = platform::folder_of(path);
            platform::FileInfo folder_info;
            if (!platform::file_info(folder.empty() ? "." : folder, folder_info, error)) {
                entries.push_back(failure(path, "cannot read: " + platform::describe_error(error)));
                continue;
            }
            add_day(entries, seen, folder_info, folder, name, path, date, info);
            continue;
        }
        std::vector<std::string> names;
        if (!platform::folder_entries(path, names, error)) {
            entries.push_back(failure(path, "cannot read: " + platform::describe_error(error)));
            continue;
        }
        std::sort(names.begin(), names.end());
        for (const std::string& entry_name : names) {
            platform::FileInfo day_info;
            const std::string day_path = platform::join_path(path, entry_name);
            // Only regular files are looked at: a FIFO named like a day
            // file would hold the run up.
            if (is_day_file_name(entry_name, date) && platform::file_info(day_path, day_info, error)
                && day_info.regular)
                add_day(entries, seen, info, path, entry_name, day_path, date, day_info);
        }
    }
    return entries;
}

} // namespace varnel
