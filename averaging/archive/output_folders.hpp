#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace varnel {

namespace platform {

// One folder under an output folder, as the platform made it.
struct MadeFolder {
    bool made = false; // by this call, not there before
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// Makes each of the folders `parts` under the folder `root`, one within
// the other, that is not there yet (0777 less the umask), and notes in
// `made` which it made.  What stands there is judged as the result file
// judges its name (POSIX): links are followed a part at a time, at most
// 40, and in a sticky folder that all may write, a link or a folder of
// anyone but the runner and the folder's owner is refused.  Returns false
// with `error` (an errno value) set and `failed_at` the part that failed,
// or parts.size() where the root itself did.
bool make_folders(const std::string& root, const std::vector<std::string>& parts, std::vector<MadeFolder>& made,
                  std::size_t& failed_at, int& error);

// Removes the folder `parts` under `root` where it is still the folder
// `folder` and empty.  Returns true when it is gone.
bool remove_empty_folder(const std::string& root, const std::vector<std::string>& parts, const MadeFolder& folder);

} // namespace platform

// The folders under an output folder that a run's days write their
// results in: made as a day needs them, and removed again where a failed
// day left them empty and no other running day holds them.
class OutputFolders {
public:
    explicit OutputFolders(std::string root) : root_(std::move(root)) {}
    OutputFolders(const OutputFolders&) = delete;
    OutputFolders& operator=(const OutputFolders&) = delete;

    // Makes what is not there yet of the folder `subfolder` under the root
    // for one day, which holds it until release().  Returns "" or, where
    // it cannot, the message (its paths shown); nothing is then held.
    std::string make(const std::string& subfolder);
    // The day is over; where it `failed`, the folders made for it that it
    // left empty and no running day holds are removed.
    void release(const std::string& subfolder, bool failed);

private:
    struct Folder {
        std::size_t holders = 0;
        platform::MadeFolder made; // made.made: this run made it, and it is there
    };
    void let_go(const std::vector<std::string>& parts, bool failed);

    std::string root_;
    std::mutex lock_;
    std::map<std::string, Folder> folders_; // by their paths under the root
};

} // namespace varnel
