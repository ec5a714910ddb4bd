/*
 * Turns the words of an archive command line into an ArchiveOptions, or into a message saying why
 * they are refused. One pass over the words sorts them into paths, long options and bundled short
 * ones, and the first word that cannot be accepted ends the pass. Rules that involve more than one
 * argument are checked after the pass, so the order of the words does not matter to them. The mode
 * is settled last, once no conflict is left.
 */
#include "archive/archive_options.hpp"

#include <charconv>

#include "platform/folder.hpp"
#include "record/escape_bytes.hpp"

namespace varnel {
namespace {

// Reads the job count `text`: a whole number of at least 1.
bool read_jobs(std::string_view text, unsigned& jobs)
{
    // For an unsigned target from_chars takes no sign and no leading space, so "-1", "+4" and " 4"
    // all fail, as does a number too large for the type.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), jobs);
    // The end must be reached too, or "4x" would pass as 4. A "0" is refused here, although 0 is
    // the field's own default for "not asked".
    return error == std::errc{} && end == text.data() + text.size() && jobs >= 1;
}

std::string quoted(std::string_view text)
{
    // The quotes keep an empty value visible: "--jobs=" is answered with "found ''".
    std::string out = "'";
    out += escape_bytes(text);
    out += '\'';
    return out;
}

} // namespace

// Paths are appended and other fields overwritten, so `options` should come in fresh. On a refusal
// it may be partly filled, with `mode` still as it came.
std::string read_archive_options(const std::vector<std::string>& arguments, ArchiveOptions& options)
{
    // Kept apart from `options.mode` so that giving both can be noticed; setting the mode directly
    // would let the later one win.
    bool update = false;
    bool check = false;
    bool options_ended = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        // A lone "-" and an empty word count as paths. After "--" everything does, even "-v" or a
        // second "--".
        if (options_ended || argument.size() < 2 || argument[0] != '-') {
            options.paths.emplace_back(argument);
            continue;
        }
        if (argument == "--") {
            options_ended = true;
            continue;
        }
        if (argument.substr(0, 2) == "--") {
            // Without a '=' find gives npos and the name is the whole word; "--jobs=4" gives
            // "--jobs", and the value starts one past the name.
            const std::string_view name = argument.substr(0, argument.find('='));
            const bool has_value = name.size() < argument.size();
            if (name == "--jobs") {
                std::string_view value;
                if (has_value)
                    value = argument.substr(name.size() + 1);
                else if (i + 1 < arguments.size())
                    value = arguments[++i];
                else
                    return "--jobs needs a number";
                if (!read_jobs(value, options.jobs))
                    return "--jobs needs a whole number of at least 1, found " + quoted(value);
            } else if (name == "--output-dir") {
                if (has_value)
                    options.output_dir = argument.substr(name.size() + 1);
                else if (i + 1 < arguments.size())
                    options.output_dir = arguments[++i];
                else
                    return "--output-dir needs a folder";
                // An empty folder would otherwise mean "beside the day files", quietly dropping
                // what was asked for.
                if (options.output_dir.empty())
                    return "--output-dir needs a folder, found ''";
            } else if (has_value
                       && (name == "--update" || name == "--check" || name == "--verbose" || name == "--recursive")) {
                return std::string(name) + " takes no value, found " + quoted(argument);
            } else if (name == "--update") {
                update = true;
            } else if (name == "--check") {
                check = true;
            } else if (name == "--log") {
                // The next word is taken unexamined, so "--log -" works although "-" alone would
                // be a path.
                if (has_value)
                    options.log = argument.substr(name.size() + 1);
                else if (i + 1 < arguments.size())
                    options.log = arguments[++i];
                else
                    return "--log needs a file";
                if (options.log.empty())
                    return "--log needs a file, found ''";
            } else if (name == "--dry-run") {
                if (has_value)
                    return "--dry-run takes no value, found " + quoted(argument);
                options.dry_run = true;
            } else if (name == "--verbose") {
                options.verbose = true;
            } else if (name == "--recursive") {
                options.recursive = true;
            } else if (name == "--help" || name == "--version") {
                return std::string(name) + " takes no other argument";
            } else {
                return "unknown option " + quoted(argument);
            }
            continue;
        }
        // Short options, bundled; -j and -o take the rest of the word, or
        // the next word, as their value.
        for (std::size_t k = 1; k < argument.size(); ++k) {
            // "-ruvj4" sets three flags, then 'j' takes "4" and ends the word.
            const char letter = argument[k];
            if (letter == 'o') {
                std::string_view value = argument.substr(k + 1);
                if (value.empty()) {
                    if (i + 1 >= arguments.size())
                        return "-o needs a folder";
                    // Advancing `i` keeps the outer loop from reading the value again as a path or
                    // option.
                    value = arguments[++i];
                    if (value.empty())
                        return "-o needs a folder, found ''";
                }
                options.output_dir = value;
                // Leaves only the loop over letters: the rest of this word was the value, not more
                // options.
                break;
            }
            if (letter == 'j') {
                std::string_view value = argument.substr(k + 1);
                if (value.empty()) {
                    if (i + 1 >= arguments.size())
                        return "-j needs a number";
                    value = arguments[++i];
                }
                if (!read_jobs(value, options.jobs))
                    return "-j needs a whole number of at least 1, found " + quoted(value);
                break;
            }
            if (letter == 'u')
                update = true;
            else if (letter == 'c')
                check = true;
            else if (letter == 'n')
                options.dry_run = true;
            else if (letter == 'v')
                options.verbose = true;
            else if (letter == 'r')
                options.recursive = true;
            else {
                // The array has no terminating null, hence the explicit length of 2.
                const char option[] = {'-', letter};
                return "unknown option " + quoted(std::string_view(option, 2));
            }
        }
    }
    // Checked after the loop, so "-uc" and "-c -u" are refused alike.
    if (update && check)
        return "--update and --check cannot be used together";
    if (options.dry_run && check)
        return "--dry-run and --check cannot be used together";
    if (options.paths.empty())
        return "no day file or folder given";
    // Results go under the output folder as the paths are given; a ".."
    // would lead them out of it, or onto another path's.
    if (!options.output_dir.empty())
        for (const std::string& path : options.paths)
            for (const std::string& part : platform::path_parts(path))
                if (part == "..")
                    return "--output-dir takes no PATH with a '..' part, found '" + platform::shown_path(path) + "'";
    // At most one of the two flags can be set by now, so the order of the tests decides nothing.
    options.mode = check ? ArchiveMode::check : update ? ArchiveMode::update : ArchiveMode::replace;
    return {};
}

} // namespace varnel
