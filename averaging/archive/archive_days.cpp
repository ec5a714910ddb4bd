#include "archive/archive_days.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <map>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>

#include "platform/folder.hpp"
#include "platform/platform.hpp"
#include "record/byte_classes.hpp"

namespace varnel {
namespace {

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

ArchiveEntry notice(const std::string& path, std::string message, ArchiveEntry::Kind kind = ArchiveEntry::Kind::skipped)
{
    ArchiveEntry entry = failure(path, std::move(message));
    entry.kind = kind;
    return entry;
}

std::string cannot_read(int error)
{
    return "cannot read: " + platform::describe_error(error);
}

// A day is its result's folder and name: the folder is the day file's,
// and the result is named by the date alone, so two dates are two days
// whatever their bytes, and a day reached twice (its file and its folder,
// a folder through a link) is done once.
using DayKey = std::tuple<std::uint64_t, std::uint64_t, std::string>;
using FolderKey = std::pair<std::uint64_t, std::uint64_t>;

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

// `parts` joined by the system's separator.
std::string joined(const std::vector<std::string>& parts, std::size_t from = 0, std::size_t to = std::string::npos)
{
    std::string path;
    for (std::size_t i = from; i < parts.size() && i < to; ++i)
        path = platform::join_path(path, parts[i]);
    return path;
}

// Looks a name up in the folder of a day.
using LookUp = std::function<bool(const std::string& name, platform::FileInfo& info, int& error)>;

// A folder that days are taken from.
struct DayFolder {
    const platform::FileInfo& info;
    const std::string& path;   // as messages show it, "" for the working folder
    const std::string& output; // its part under the output folder
};

class Lister {
public:
    Lister(const ArchiveOptions& options, IntervalKind kind) : options_(options), kind_(kind) {}

    // Looks at the output folder, if any; false with `problem` set where
    // it cannot be one.
    bool set_up(std::string& problem);
    void add(const std::string& path);
    // Fails the days that would write one result under the output folder.
    void judge_results();

    std::vector<ArchiveEntry> entries;

private:
    void add_day(const DayFolder& folder, const std::string& name, const std::string& path, const DayDate& date,
                 const platform::FileInfo& day_info, const LookUp& look_up);
    void add_tree(const std::string& path);
    std::string result_folder(const std::string& folder, const std::string& output) const
    {
        if (options_.output_dir.empty())
            return folder;
        return output.empty() ? options_.output_dir : platform::join_path(options_.output_dir, output);
    }
    bool is_output_folder(const platform::FileInfo& info) const
    {
        return !options_.output_dir.empty() && info.device == output_info_.device && info.inode == output_info_.inode;
    }

    const ArchiveOptions& options_;
    IntervalKind kind_;
    platform::FileInfo output_info_;
    std::set<DayKey> days_;
    std::set<FolderKey> entered_;
};

bool Lister::set_up(std::string& problem)
{
    if (options_.output_dir.empty())
        return true;
    int error = 0;
    if (!platform::file_info(options_.output_dir, output_info_, error) || !output_info_.exists
        || !output_info_.folder) {
        problem = platform::shown_path(options_.output_dir)
                  + ": cannot be the output folder: " + platform::describe_error(output_info_.exists ? ENOTDIR : error);
        return false;
    }
    return true;
}

// Adds the day of the day file `name` in `folder` unless it was taken
// before.  Where the folder holds more than one file for the day (names in
// other cases that are not the same file), they would write one result:
// the day fails, naming them all, and nothing is replaced.
void Lister::add_day(const DayFolder& folder, const std::string& name, const std::string& path, const DayDate& date,
                     const platform::FileInfo& day_info, const LookUp& look_up)
{
    const std::string digits = name.substr(0, 6);
    if (!days_.emplace(folder.info.device, folder.info.inode, digits).second)
        return;
    std::vector<std::string> names;
    std::vector<FolderKey> files;
    for (const std::string_view spelling : txt_spellings) {
        const std::string other = digits + std::string(spelling);
        platform::FileInfo info = day_info;
        int error = 0;
        if (other != name && (!look_up(other, info, error) || !info.regular))
            continue;
        names.push_back(other);
        if (std::find(files.begin(), files.end(), FolderKey(info.device, info.inode)) == files.end())
            files.emplace_back(info.device, info.inode);
    }
    if (files.size() > 1) {
        entries.push_back(failure(path, listed(names) + " beside it are day files of one day; "
                                            + (names.size() == 2 ? "neither" : "none") + " is done"));
        return;
    }
    ArchiveEntry entry;
    entry.path = path;
    entry.folder = folder.path;
    entry.name = name;
    entry.date = date;
    entry.size = day_info.size;
    entry.result_folder = result_folder(folder.path, folder.output);
    entry.output_subfolder = folder.output;
    entries.push_back(std::move(entry));
}

void Lister::add(const std::string& path)
{
    platform::FileInfo info;
    int error = 0;
    DayDate date;
    const std::string name = platform::name_of(path);
    if (!platform::file_info(path, info, error) || !info.exists) {
        entries.push_back(failure(path, is_day_file_name(name, date) ? "there is no " + name + " a file"
                                                                     : platform::describe_error(error)));
        return;
    }
    if (info.folder) {
        if (options_.recursive && is_output_folder(info)) {
            entries.push_back(failure(path, "it is the output folder, which --recursive does not enter"));
            return;
        }
        // A folder reached again, through another path or as a subfolder
        // of one named before, has been looked through already.
        if (entered_.emplace(info.device, info.inode).second)
            add_tree(path);
        return;
    }
    if (!is_day_file_name(name, date)) {
        entries.push_back(notice(path, "skipped, not a day file (six digits and .txt)"));
        return;
    }
    const std::string folder = platform::folder_of(path);
    platform::FileInfo folder_info;
    if (!platform::file_info(folder.empty() ? "." : folder, folder_info, error)) {
        entries.push_back(failure(path, cannot_read(error)));
        return;
    }
    const std::string output = joined(platform::path_parts(folder));
    add_day({folder_info, folder, output}, name, path, date, info,
            [&folder](const std::string& other, platform::FileInfo& found, int& why) {
                return platform::file_info(platform::join_path(folder, other), found, why);
            });
}

// The folder `path` and, with --recursive, every folder within it, depth
// first: each folder's days by name, then its subfolders by name.  The walk
// holds its place in a list of its own, not on the call stack, so that no
// depth of tree can exhaust the stack.
void Lister::add_tree(const std::string& path)
{
    struct Subfolder {
        std::string name;
        bool link; // a link to a folder, which is not entered
    };
    struct Frame {
        std::string path;
        std::string output;
        std::vector<Subfolder> subfolders;
        std::size_t next = 0;
    };
    platform::FolderWalk walk;
    platform::FileInfo info;
    int error = 0;
    if (!walk.start(path, info, error)) {
        entries.push_back(failure(path, cannot_read(error)));
        return;
    }
    bool any = false;
    bool trouble = false;
    std::vector<Frame> frames;
    const LookUp look_up = [&walk](const std::string& name, platform::FileInfo& found, int& why) {
        return walk.look_up(name, found, why);
    };
    // Takes the days of the current folder and notes its subfolders.
    const auto visit = [&](const std::string& folder_path, const std::string& output,
                           const platform::FileInfo& folder_info) {
        std::vector<platform::FolderEntry> listing;
        if (!walk.list(listing, error)) {
            entries.push_back(failure(folder_path, cannot_read(error)));
            trouble = true;
            return false;
        }
        std::sort(listing.begin(), listing.end(),
                  [](const platform::FolderEntry& a, const platform::FolderEntry& b) { return a.name < b.name; });
        Frame frame{folder_path, output, {}, 0};
        for (const platform::FolderEntry& entry : listing) {
            using Type = platform::FolderEntry::Type;
            DayDate date;
            const bool day_name = is_day_file_name(entry.name, date);
            // Only regular files are days: a FIFO named like a day file
            // would hold the run up.
            platform::FileInfo target;
            const bool looked = (entry.type == Type::link && (day_name || options_.recursive))
                                || (entry.type == Type::regular && day_name);
            if (looked && !walk.look_up(entry.name, target, error))
                continue;
            if (day_name && looked && target.regular) {
                any = true;
                add_day({folder_info, folder_path, output}, entry.name, platform::join_path(folder_path, entry.name),
                        date, target, look_up);
            } else if (options_.recursive && entry.type == Type::folder) {
                frame.subfolders.push_back({entry.name, false});
            } else if (options_.recursive && entry.type == Type::link && target.folder) {
                frame.subfolders.push_back({entry.name, true});
            }
        }
        frames.push_back(std::move(frame));
        return true;
    };
    visit(path, joined(platform::path_parts(path)), info);
    while (!frames.empty()) {
        Frame& top = frames.back();
        if (top.next == top.subfolders.size()) {
            frames.pop_back();
            if (!frames.empty())
                walk.leave();
            continue;
        }
        const Subfolder subfolder = top.subfolders[top.next++];
        const std::string sub_path = platform::join_path(top.path, subfolder.name);
        const std::string sub_output = platform::join_path(top.output, subfolder.name);
        if (subfolder.link) {
            entries.push_back(notice(sub_path, "not entered, a link to a folder", ArchiveEntry::Kind::noted));
            continue;
        }
        platform::FileInfo sub_info;
        if (!walk.enter(subfolder.name, sub_info, error)) {
            entries.push_back(failure(sub_path, cannot_read(error)));
            trouble = true;
            continue;
        }
        if (is_output_folder(sub_info)) {
            walk.leave();
            entries.push_back(notice(sub_path, "not entered, the output folder", ArchiveEntry::Kind::noted));
            continue;
        }
        if (!entered_.emplace(sub_info.device, sub_info.inode).second || !visit(sub_path, sub_output, sub_info))
            walk.leave();
    }
    if (!any && !trouble)
        entries.push_back(notice(path, "no day files"));
}

void Lister::judge_results()
{
    if (options_.output_dir.empty())
        return;
    // A result folder is told by the (device, inode) of the deepest of its
    // folders that exists, and the names under that one.
    std::map<std::string, DayKey> folders;
    const auto folder_key = [&](const std::string& output) {
        const auto known = folders.find(output);
        if (known != folders.end())
            return known->second;
        const std::vector<std::string> parts = platform::path_parts(output);
        DayKey key{output_info_.device, output_info_.inode, joined(parts)};
        for (std::size_t k = parts.size(); k > 0; --k) {
            platform::FileInfo info;
            int error = 0;
            if (platform::file_info(platform::join_path(options_.output_dir, joined(parts, 0, k)), info, error)
                && info.folder) {
                key = {info.device, info.inode, joined(parts, k)};
                break;
            }
        }
        folders.emplace(output, key);
        return key;
    };
    std::map<std::pair<DayKey, std::string>, std::vector<std::size_t>> results;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].kind == ArchiveEntry::Kind::day)
            results[{folder_key(entries[i].output_subfolder), entries[i].name.substr(0, 6)}].push_back(i);
    for (const auto& [result, days] : results) {
        if (days.size() < 2)
            continue;
        for (const std::size_t i : days) {
            std::vector<std::string> others;
            for (const std::size_t other : days)
                if (other != i)
                    others.push_back(platform::shown_path(entries[other].path));
            const ArchiveEntry& entry = entries[i];
            const std::string result_path = platform::join_path(entry.result_folder,
                                                                result_file_name(entry.date, kind_));
            entries[i] = failure(entry.path, platform::shown_path(result_path) + " would be the result of "
                                                 + listed(others) + " too; " + (days.size() == 2 ? "neither" : "none")
                                                 + " is done");
        }
    }
}

} // namespace

bool is_day_file_name(const std::string& name, DayDate& date)
{
    if (name.size() != 10 || !std::all_of(name.begin(), name.begin() + 6, [](char c) { return is_digit(c); })
        || name[6] != '.' || lower(name[7]) != 't' || lower(name[8]) != 'x' || lower(name[9]) != 't')
        return false;
    const auto two = [&name](std::size_t at) { return (name[at] - '0') * 10 + (name[at + 1] - '0'); };
    date.day = two(0);
    date.month = two(2);
    date.year = two(4);
    return true;
}

std::vector<ArchiveEntry> archive_entries(const ArchiveOptions& options, IntervalKind kind, std::string& problem)
{
    Lister lister(options, kind);
    if (!lister.set_up(problem))
        return {};
    for (const std::string& path : options.paths)
        lister.add(path);
    lister.judge_results();
    return std::move(lister.entries);
}

} // namespace varnel
