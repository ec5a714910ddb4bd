#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file_names.hpp"
#include "interval_kind.hpp"

namespace varnel {

// One entry of an archive run, in the order its lines are reported.
struct ArchiveEntry {
    enum class Kind {
        day,     // a day to average
        failed,  // a path that could not be looked at; counts as a failed day
        skipped, // a named file that is no day file; reported, not counted
    };
    Kind kind = Kind::day;
    std::string path;    // the day file, or the path as given, for messages
    std::string folder;  // the day file's folder, "" for the working folder
    std::string name;    // the day file's name
    std::string message; // why it failed
    DayDate date;
    std::uint64_t size = 0; // of the day file, for the progress shown
};

// True when `name` is a day file's: six digits and ".txt", the ".txt" in
// any case; sets `date` to the date its digits give.
bool is_day_file_name(const std::string& name, DayDate& date);

// The entries that `paths` stand for: a day file for itself, a folder for
// the regular files directly in it whose names are day files', by name.
// A day named twice (the same folder and name) is taken once.
std::vector<ArchiveEntry> archive_entries(const std::vector<std::string>& paths);

} // namespace varnel
