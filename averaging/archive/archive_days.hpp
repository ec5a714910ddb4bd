#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive_options.hpp"
#include "record/file_names.hpp"
#include "record/interval_kind.hpp"

namespace varnel {

// One entry of an archive run, in the order its lines are reported.
struct ArchiveEntry {
    enum class Kind {
        day,     // a day to average
        failed,  // a path that could not be looked at, or a day that cannot
                 // be done; counts as a failed day
        skipped, // a named file that is no day file, a folder without day
                 // files; reported, not counted
        noted,   // a folder that a tree's walk did not enter; said only
                 // under --verbose, not counted
    };
    Kind kind = Kind::day;
    std::string path;    // the day file, or the path as given, for messages
    std::string folder;  // the day file's folder, "" for the working folder
    std::string name;    // the day file's name
    std::string message; // why it failed, or what is noted, its paths shown
    DayDate date;
    std::uint64_t size = 0; // of the day file, for the progress shown
    // Where the result goes: the day file's folder, or with an output
    // folder the folder under it that the path as given leads to
    // (`output_subfolder`, which may have to be made).
    std::string result_folder;
    std::string output_subfolder;
};

// True when `name` is a day file's: six digits and ".txt", the ".txt" in
// any case; sets `date` to the date its digits give.
bool is_day_file_name(const std::string& name, DayDate& date);

// The entries that `options.paths` stand for: a day file for itself, a
// folder for the regular files directly in it whose names are day files',
// by name, and with `options.recursive` then for its subfolders, by name,
// each as a folder again (links to folders met on the way are not
// followed).  A day is its folder and date: one reached twice is taken
// once, and one whose folder holds two files for it (names in other cases)
// fails, as do days that would write one result under the output folder
// (results of `kind`).
// Sets `problem` and returns nothing where the run cannot start at all.
std::vector<ArchiveEntry> archive_entries(const ArchiveOptions& options, IntervalKind kind, std::string& problem);

} // namespace varnel
