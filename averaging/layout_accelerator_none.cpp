// The accelerator of a build without it: every record is declined.
#include "layout_accelerator.hpp"

namespace varnel {

std::size_t LayoutAccelerator::read_many(const char*&, const char*, SampleRecord*, std::size_t)
{
    return 0;
}

void LayoutAccelerator::declined(const char*, const char*)
{
}

std::uint64_t LayoutAccelerator::count_line_ends(const char*&, const char*)
{
    return 0;
}

bool LayoutAccelerator::built()
{
    return false;
}

} // namespace varnel
