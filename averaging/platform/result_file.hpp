#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"
#include "writing/result_writer.hpp"

namespace varnel {

// A result file that replaces the file of its name whole or not at all.
//
// The new contents go to a new file in the result's folder, which commit()
// syncs and puts in place of the old one in one step; until then, and
// whenever a step fails, the earlier file is untouched, and the new file is
// removed again unless it was committed.  Where the system allows, the new
// file has no name at all until it is complete, so that a run that is
// killed leaves nothing behind.
//
// What stands at the name may have been put there by someone else, so it
// is checked before anything is written (POSIX):
// - Symbolic links are followed one at a time, and one in a sticky folder
//   that all may write is followed only when it belongs to the runner or
//   to the folder's owner; the link itself is kept.
// - In such a folder an earlier file or FIFO of anyone else is refused.
// - An earlier file is replaced only when the runner may write it.
// - A FIFO or a character device is written into directly, as the replaced
//   programs did; a FIFO that no program reads is refused at once.  A
//   folder, a block device or a socket is refused.
// - A name that leads through links to the day file is refused.
//
// The new file takes the earlier file's owner, group, access control list,
// user attributes and mode; a file that did not exist gets those of a
// newly created file (0666 less the umask).
// The folders that one run has looked through for what killed runs left,
// each once, with the hidden names that stood in each then and have not
// been looked at since.  Listing a large folder anew for each of its days
// would cost more than the days; a run that does many days shares one.
class LeftoverSweep {
public:
    // The names of `names_of_folder` that `take` accepts, from the folder
    // (device, inode), listed by `list` on the first call for it; they are
    // taken from the list.
    template <typename List, typename Take>
    std::vector<std::string> take(std::uint64_t device, std::uint64_t inode, const List& list, const Take& accept)
    {
        const std::lock_guard<std::mutex> held(lock_);
        auto at = std::find_if(folders_.begin(), folders_.end(),
                               [&](const Folder& f) { return f.device == device && f.inode == inode; });
        if (at == folders_.end()) {
            folders_.push_back({device, inode, list()});
            at = folders_.end() - 1;
        }
        std::vector<std::string> taken;
        std::erase_if(at->names, [&](const std::string& name) {
            const bool wanted = accept(name);
            if (wanted)
                taken.push_back(name);
            return wanted;
        });
        return taken;
    }

private:
    struct Folder {
        std::uint64_t device;
        std::uint64_t inode;
        std::vector<std::string> names;
    };
    std::mutex lock_;
    std::vector<Folder> folders_;
};

// A result file opened to be compared with a day's result (--check), by
// the rules that its replacement follows: links followed as for a write
// (in a shared folder only the runner's or the folder owner's), and only a
// regular file read, judged before it is opened, opened for reading alone
// and without waiting.  It needs no right to write, so that read-only
// archives can be checked.
class ResultToCheck {
public:
    ResultToCheck() = default;
    ~ResultToCheck();
    ResultToCheck(const ResultToCheck&) = delete;
    ResultToCheck& operator=(const ResultToCheck&) = delete;

    // Returns false when what stands at `name` cannot be read as a result;
    // reason() then says why.  Nothing standing there is no failure.
    bool open(const std::string& name);
    platform::Handle file() const { return file_; }
    bool missing() const { return missing_; }
    std::string reason() const;

private:
    platform::Handle file_ = platform::no_handle;
    bool missing_ = false;
    bool not_regular_ = false;
    int error_ = 0;
};

class ResultFile final : public ByteSink {
public:
    // Why a step failed, where errno alone does not say.
    enum class Refusal {
        none,      // error() says why
        day_file,  // the name leads to the day file
        no_reader, // a FIFO that no program reads
        leased,    // another program holds a lease on the earlier file
        changed,   // what stood at the name changed while the run wrote
        block_device,
        socket,
        through_proc, // a link of /proc to what is neither a FIFO nor a device
        append_only,  // the folder only lets names be added
    };

    // `sweep`, where given, is the run's record of the folders it has
    // looked through for leftovers; without one, each success looks anew.
    explicit ResultFile(const platform::SystemCalls& calls = platform::system_calls(), LeftoverSweep* sweep = nullptr)
        : calls_(calls), sweep_(sweep)
    {
    }
    ResultFile(const ResultFile&) = delete;
    ResultFile& operator=(const ResultFile&) = delete;
    ~ResultFile() override { discard(); }

    // Readies the new, empty file that is to replace `name`.  `day_file` is
    // the open day file, which the result must never be.  Returns false on
    // failure; failed_step() and reason() then say what went wrong.
    bool create(const std::string& name, platform::Handle day_file = platform::no_handle);

    // Judges what create() would meet at `name`, the result of the day file
    // at `day_path`, by the same rules, without opening anything for
    // writing and creating nothing (--dry-run): what stands at the name and
    // behind its links, the right to write it, and the right to add a file
    // to its folder.  What only a write finds out (a FIFO without a reader,
    // a lease, a full disk) is not known.  Returns false where create()
    // would refuse; failed_step() and reason() then say why.
    bool judge(const std::string& name, const std::string& day_path);

    bool write(const char* data, std::size_t size) override;

    // Syncs the new file and puts it in place of the old one.  Returns false
    // on failure, having removed the new file.
    bool commit();

    // Removes the new file, if there is one and it was not committed.
    void discard();

    // "create", "write" or "replace": the step that failed, for messages.
    const char* failed_step() const { return failed_step_; }
    // The errno of the failure, when refusal() is none.
    int error() const { return error_; }
    Refusal refusal() const { return refusal_; }
    // Why the step failed, for a message; `day_name` is the day file's name.
    std::string reason(const std::string& day_name) const;

private:
    // The file that a result must never be: the day file.
    struct Identity {
        bool known = false;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
    };
    // The look that create() and judge() share: follows `name` to where
    // the result goes and judges what stands there, setting folder_,
    // target_, earlier_ and direct_.  With `for_writing`, what stands
    // there is opened for writing (a FIFO or a device then becomes file_,
    // an earlier file `earlier`); without, only the right to write it is
    // asked.  Returns false, having failed, where the result is refused.
    bool look(const std::string& name, const Identity& day, bool for_writing, platform::Handle& earlier);
    // Notes the step that failed and errno, and removes the new file.
    bool fail(const char* step, Refusal refusal = Refusal::none)
    {
        failed_step_ = step;
        error_ = errno;
        refusal_ = refusal;
        discard();
        return false;
    }
    bool give_name(bool create_file);
    bool keep_earlier(int earlier);
    // Takes the new file's lock; true also where the folder keeps no locks.
    bool take_lock(int fd);
    // True when `name` in the folder leads to the new file.
    bool names_own_file(const std::string& name) const;
    // Closes the new file and removes its name, while that leads to it.
    void drop_own_file();

    const platform::SystemCalls& calls_;
    LeftoverSweep* sweep_;
    platform::Handle folder_ = platform::no_handle; // the folder that holds the target (POSIX)
    std::string target_;                            // the file to replace: its name in folder_ (Windows: its path)
    std::string temporary_;                         // the new file's name there, while it has one
    int pending_ = -1;                              // its entry among the files that an interrupt removes
    platform::Handle file_ = platform::no_handle;
    bool direct_ = false;      // the target itself is written: a FIFO or a device
    bool earlier_ = false;     // an earlier file stands at the target
    bool append_only_ = false; // the folder keeps every name given (POSIX)
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
    std::uint32_t mode_ = 0; // the earlier file's mode, owner and group
    std::uint32_t owner_ = 0;
    std::uint32_t group_ = 0;
    std::uint32_t kept_mode_ = 0;  // the mode the new file takes on commit
    std::uint64_t own_device_ = 0; // the new file itself
    std::uint64_t own_inode_ = 0;
    const char* failed_step_ = "";
    int error_ = 0;
    Refusal refusal_ = Refusal::none;
};

// The log of an archive run (--log), a line for each day, each written
// at once, so that a run that is killed leaves every line it wrote.  Its
// name is followed and judged by the rules of a result file's name (POSIX:
// links one at a time, none of a stranger's in a shared folder, a FIFO or
// a device written into, a folder, a block device or a socket refused, and
// a file of /proc's only where it is a FIFO or a device), but it is
// written in place, created or emptied, never replaced.
class LogFile {
public:
    using Refusal = ResultFile::Refusal;

    LogFile() = default;
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Follows `name` and judges what stands there, holding what it found
    // for open().  Returns false where it cannot be the log; reason() then
    // says why.
    bool look(const std::string& name);
    // After look(): true when what stands at the name is the file
    // (`device`, `inode`), and when the name is `name` in the folder
    // (`device`, `inode`), where a file of that name would be made
    // (names told apart regardless of the case of ASCII letters, as some
    // file systems tell them).
    bool is_file(std::uint64_t device, std::uint64_t inode) const;
    bool is_name_in(std::uint64_t device, std::uint64_t inode, const std::string& name) const;
    // Creates the file that look() judged, or opens and empties it, only
    // while it is still the one judged.  Returns false with reason() set.
    bool open();
    // The log is `stream` instead (standard output).
    void use_stream(std::FILE* stream);

    // Writes `line` and the system's line end in one write.  Returns 0 or
    // the error code (an errno value) of the failure.  No interrupt is
    // acted on here, so that the run's interrupt may write what is left.
    int write_line(std::string_view line);

    std::string reason() const;

private:
    bool refuse(Refusal refusal, int error);

    std::FILE* stream_ = nullptr;
    platform::Handle file_ = platform::no_handle;
    platform::Handle folder_ = platform::no_handle; // where the name is (POSIX)
    platform::Handle judged_ = platform::no_handle; // what stands there, unopened (POSIX)
    std::string path_;                              // the name as given (Windows)
    std::string name_;                              // its last part, once links are followed
    bool exists_ = false;
    bool regular_ = false;
    bool through_proc_ = false; // a link of /proc's, which names no path
    std::uint64_t device_ = 0;  // of what stands at the name
    std::uint64_t inode_ = 0;
    std::uint64_t folder_device_ = 0;
    std::uint64_t folder_inode_ = 0;
    Refusal refusal_ = Refusal::none;
    int error_ = 0;
};

} // namespace varnel
