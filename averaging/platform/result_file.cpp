/*
 * Turns the failures that the result and log classes recorded into message text, and tells whether
 * the log is a given file or name. ResultFile and LogFile share one table of texts, which falls
 * back to the system's words for the error code. LogFile::refuse() stores what reason() later
 * reads.
 */
#include "platform/result_file.hpp"

#include <algorithm>

namespace varnel {

ResultToCheck::~ResultToCheck()
{
    // The handle that file() lends out ends here with its owner.
    if (file_ != platform::no_handle)
        platform::close(file_);
}

std::string ResultToCheck::reason() const
{
    if (not_regular_)
        return "it is not a regular file";
    return platform::describe_error(error_);
}

namespace {

std::string refusal_text(ResultFile::Refusal refusal, int error, const std::string& day_name)
{
    using Refusal = ResultFile::Refusal;
    switch (refusal) {
    case Refusal::none:
        // Leaves the switch, so that the error code gives the text.
        break;
    case Refusal::day_file:
        return "it is the day file " + day_name;
    case Refusal::no_reader:
        return "it is a FIFO that no program reads";
    case Refusal::leased:
        return "another program holds a lease on it";
    case Refusal::changed:
        return "another program changed what stands at the name during the run";
    case Refusal::block_device:
        return "it is a block device";
    case Refusal::socket:
        return "it is a socket";
    case Refusal::through_proc:
        return "it leads through /proc to a file that is open elsewhere, not to a FIFO or a device";
    case Refusal::append_only:
        return "its folder only lets files be added (append-only or immutable)";
    }
    return platform::describe_error(error);
}

} // namespace

std::string ResultFile::reason(const std::string& day_name) const
{
    return refusal_text(refusal_, error_, day_name);
}

bool LogFile::refuse(Refusal refusal, int error)
{
    refusal_ = refusal;
    error_ = error;
    // The constant false lets a caller record a failure and return it in one statement.
    return false;
}

bool LogFile::is_file(std::uint64_t device, std::uint64_t inode) const
{
    // The numbers start at 0, so without exists_ a name where nothing stands would match device 0,
    // inode 0.
    return exists_ && device == device_ && inode == inode_;
}

bool LogFile::is_name_in(std::uint64_t device, std::uint64_t inode, const std::string& name) const
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // The sizes must agree before std::equal runs, since it reads as many characters of name_ as
    // name has.
    return device == folder_device_ && inode == folder_inode_ && name.size() == name_.size()
           && std::equal(name.begin(), name.end(), name_.begin(), [&](char a, char b) { return lower(a) == lower(b); });
}

std::string LogFile::reason() const
{
    // The texts of a result's refusals; the run itself judges whether it
    // is a day file.
    return refusal_text(refusal_, error_, "");
}

} // namespace varnel
