#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform.hpp"
#include "result_writer.hpp"

namespace varnel {

// A result file that replaces the file of its name whole or not at all.
//
// A symbolic link at the name is kept: the file it leads to is replaced
// (the links are followed once, on create()), and a link that leads nowhere
// gets its file created.  The new contents go to a new file in that file's
// folder, which commit() syncs and puts in place of the old one in one
// step; until then, and whenever a step fails, the earlier file is
// untouched, and the new file is removed again unless it was committed.
// Where the system allows, the new file has no name at all until it is
// complete, so that a run that is killed leaves nothing behind.
//
// The new file takes the earlier file's permissions (and, for a run by the
// superuser, its owner and group); a file that did not exist gets those of a
// newly created file (0666 less the umask).
class ResultFile final : public ByteSink {
public:
    explicit ResultFile(const platform::SystemCalls& calls = platform::system_calls()) : calls_(calls) {}
    ResultFile(const ResultFile&) = delete;
    ResultFile& operator=(const ResultFile&) = delete;
    ~ResultFile() override { discard(); }

    // Creates the new, empty file that is to replace `name`.  Returns false
    // on failure; failed_step() and error() then say what went wrong.
    bool create(const std::string& name);

    bool write(const char* data, std::size_t size) override;

    // Syncs the new file and puts it in place of the old one.  Returns false
    // on failure, having removed the new file.
    bool commit();

    // Removes the new file, if there is one and it was not committed.
    void discard();

    // "create", "write" or "replace": the step that failed, for messages.
    const char* failed_step() const { return failed_step_; }
    // The errno of the failure.
    int error() const { return error_; }

private:
    // Notes the step that failed and errno, and removes the new file.
    bool fail(const char* step)
    {
        failed_step_ = step;
        error_ = errno;
        discard();
        return false;
    }
    bool give_name(bool create_file);

    const platform::SystemCalls& calls_;
    std::string target_;    // the file to replace: the name, or where its links lead
    std::string temporary_; // the new file's name, while it has one
    platform::Handle file_ = platform::no_handle;
    bool keeps_earlier_ = false; // an earlier file's permissions are kept
    std::uint32_t mode_ = 0;
    std::uint32_t owner_ = 0;
    std::uint32_t group_ = 0;
    const char* failed_step_ = "";
    int error_ = 0;
};

} // namespace varnel
