#pragma once

#include <cstddef>
#include <string>

#include "result_writer.hpp"

namespace varnel {

// The system calls a ResultFile makes, gathered so that tests can make any
// one of them fail.
struct FileCalls {
    int (*open)(const char* path, int flags, unsigned mode);
    long (*write)(int fd, const void* data, std::size_t size);
    int (*fsync)(int fd);
    int (*close)(int fd);
    int (*rename)(const char* from, const char* to);
    int (*unlink)(const char* path);
};

// The real system calls.
const FileCalls& system_file_calls();

// A result file that replaces the file of its name whole or not at all.
// The contents go to a new file beside it, which commit() syncs and renames
// over the name; until then, and whenever a step fails, the earlier file of
// that name is untouched, and the new file is removed again unless it was
// committed.  The new file gets the permissions a newly created file gets
// (0666 less the umask).
class ResultFile final : public ByteSink {
public:
    explicit ResultFile(const FileCalls& calls = system_file_calls()) : calls_(calls) {}
    ResultFile(const ResultFile&) = delete;
    ResultFile& operator=(const ResultFile&) = delete;
    ~ResultFile() override { discard(); }

    // Creates the new, empty file that is to replace `name`.  Returns false
    // on failure; failed_step() and error() then say what went wrong.
    bool create(const std::string& name);

    bool write(const char* data, std::size_t size) override;

    // Syncs the new file and puts it in place of the name.  Returns false
    // on failure, having removed the new file.
    bool commit();

    // Removes the new file, if there is one and it was not committed.
    void discard();

    // "create", "write" or "replace": the step that failed, for messages.
    const char* failed_step() const { return failed_step_; }
    int error() const { return error_; }

private:
    bool fail(const char* step);

    const FileCalls& calls_;
    std::string name_;
    std::string temporary_;
    int fd_ = -1;
    const char* failed_step_ = "";
    int error_ = 0;
};

} // namespace varnel
