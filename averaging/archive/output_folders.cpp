/*
 * Counts, for each folder path under the root, the days that hold it, and remembers which folders
 * this run made. make() raises the counts along the whole path and release() lowers them again, so
 * each make() that succeeds needs one release() with the same subfolder.
 */
#include "archive/output_folders.hpp"

#include "platform/folder.hpp"
#include "platform/platform.hpp"

namespace varnel {
namespace {

std::string prefix(const std::vector<std::string>& parts, std::size_t count)
{
    std::string path;
    for (std::size_t i = 0; i < count; ++i)
        path = platform::join_path(path, parts[i]);
    return path;
}

} // namespace

std::string OutputFolders::make(const std::string& subfolder)
{
    const std::vector<std::string> parts = platform::path_parts(subfolder);
    // Made under the lock, so that no failed day removes a folder between
    // another day's making it and that day's holding it.
    const std::lock_guard<std::mutex> held(lock_);
    // Each level is counted: days in a/b and a/c give a two holders. Counting comes first, so that
    // let_go() below can undo it in full.
    for (std::size_t k = 1; k <= parts.size(); ++k)
        ++folders_[prefix(parts, k)].holders;
    std::vector<platform::MadeFolder> made;
    std::size_t failed_at = 0;
    int error = 0;
    const bool ok = platform::make_folders(root_, parts, made, failed_at, error);
    // Noted even where a later part failed, or let_go() would not remove those already made.
    for (std::size_t k = 0; k < made.size() && k < parts.size(); ++k)
        if (made[k].made)
            folders_[prefix(parts, k + 1)].made = made[k];
    if (ok)
        return {};
    let_go(parts, true);
    const std::string failed = failed_at < parts.size() ? platform::join_path(root_, prefix(parts, failed_at + 1))
                                                        : root_;
    return platform::shown_path(failed) + ": cannot create: " + platform::describe_error(error);
}

void OutputFolders::release(const std::string& subfolder, bool failed)
{
    const std::lock_guard<std::mutex> held(lock_);
    const std::vector<std::string> parts = platform::path_parts(subfolder);
    let_go(parts, failed);
}

// The caller holds lock_, which is not recursive.
void OutputFolders::let_go(const std::vector<std::string>& parts, bool failed)
{
    // The deepest first: a folder can only go once those within it have.
    bool removing = failed;
    for (std::size_t k = parts.size(); k > 0; --k) {
        const std::vector<std::string> upto(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(k));
        Folder& folder = folders_[prefix(parts, k)];
        --folder.holders;
        // Once one level stays, those above it stay too, though their counts still fall.
        removing = removing && folder.holders == 0 && folder.made.made
                   && platform::remove_empty_folder(root_, upto, folder.made);
        // Forgotten, so that a folder made here later by someone else is not taken for this run's.
        if (removing)
            folder.made.made = false;
    }
}

} // namespace varnel
