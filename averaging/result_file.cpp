/*
 * Closes the file of a result to be checked, and puts into words why a result cannot be checked or
 * replaced. Refusals with a cause of their own have fixed texts; other failures are described from
 * the saved error number.
 */
#include "result_file.hpp"

namespace varnel {

ResultToCheck::~ResultToCheck()
{
    if (file_ != platform::no_handle)
        platform::close(file_);
}

std::string ResultToCheck::reason() const
{
    if (not_regular_)
        return "it is not a regular file";
    return platform::describe_error(error_);
}

std::string ResultFile::reason(const std::string& day_name) const
{
    switch (refusal_) {
    // Leaves the switch for the errno text below, as no special refusal explains the failure; the
    // other cases return their own.
    case Refusal::none:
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
    return platform::describe_error(error_);
}

} // namespace varnel
