#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace varnel {

// What the archive form does with each day.
enum class ArchiveMode {
    replace, // every day's result is replaced
    update,  // only where the result is older than its day file, or missing
    check,   // each day's result is compared with its result file
};

struct ArchiveOptions {
    unsigned jobs = 0; // days at once; 0 for as many as there are processors
    ArchiveMode mode = ArchiveMode::replace;
    bool verbose = false;
    bool recursive = false; // folders within folders, at any depth
    std::string output_dir; // where results go instead of beside the day files, "" for beside them
    std::vector<std::string> paths;
    bool dry_run = false; // say what would be done, doing nothing
    std::string log;      // the log of the days, "-" for standard output, "" for none
};

// Reads the archive form's arguments in the GNU form: "-j4", "-j 4",
// "--jobs=4", "--jobs 4", "-u"/"--update", "-c"/"--check",
// "-v"/"--verbose", "-r"/"--recursive", "-o DIR", "-oDIR",
// "--output-dir=DIR", "--output-dir DIR", "-n"/"--dry-run" (not with
// --check), "--log=FILE", "--log FILE", short options bundled ("-ruvj4"),
// options and paths in any order, and "--" ending the options.  With an
// output folder no PATH may hold a ".." part, which would lead out of it.
// Returns "" on success, else why the arguments are refused.
std::string read_archive_options(const std::vector<std::string>& arguments, ArchiveOptions& options);

} // namespace varnel
