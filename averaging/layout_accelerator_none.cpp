// The accelerator of a build without one: every record is declined.
#include "layout_accelerator.hpp"

namespace varnel {

// Complete but empty: unique_ptr needs the full type where the destructor is defined, and state_
// stays null.
struct LayoutAccelerator::State {};

LayoutAccelerator::LayoutAccelerator() = default;

LayoutAccelerator::~LayoutAccelerator() = default;

std::size_t LayoutAccelerator::read_many(const char*&, const char*, SampleRecord*, std::size_t)
{
    // Leaves `p` unmoved and `records` unwritten, so the general parse starts at the same byte.
    return 0;
}

void LayoutAccelerator::declined(const char*, const char*)
{
}

void LayoutAccelerator::forget()
{
    records_read_ = 0;
}

std::uint64_t LayoutAccelerator::count_line_ends(const char* p, const char* end)
{
    std::uint64_t total = 0;
    // Counting must still be right without an accelerator; an empty range gives 0.
    for (; p != end; ++p)
        total += *p == '\n';
    return total;
}

bool LayoutAccelerator::built()
{
    return false;
}

} // namespace varnel
