// The accelerator that dispatches to the path chosen once for the process.
// No instruction set beyond the baseline is used here: each path's code is
// in a file of its own (layout_accelerator_sse2.cpp, _avx2.cpp,
// _portable.cpp), where the build has it.
#include "reading/accelerators/layout_accelerator.hpp"

#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <string>

#include "reading/accelerators/layout_variants.hpp"
#include "reading/buffered_records.hpp"
#include "record/escape_bytes.hpp"

namespace varnel {
namespace {

// The variant of every path but none, where the build has it.
const layout::Variant* variant_of(AcceleratorPath path)
{
    // A null result means two things, that the path is none or that the build lacks it, and the
    // member functions treat both alike: they decline, or fall back to the general parse.
    switch (path) {
    case AcceleratorPath::avx2:
#ifdef VARNEL_PATH_AVX2
        return &layout::avx2_variant;
#else
        return nullptr;
#endif
    case AcceleratorPath::sse2:
#ifdef VARNEL_PATH_SSE2
        return &layout::sse2_variant;
#else
        return nullptr;
#endif
    case AcceleratorPath::portable:
#ifdef VARNEL_PATH_PORTABLE
        // The portable path reads little-endian words.
        return std::endian::native == std::endian::little ? &layout::portable_variant : nullptr;
#else
        return nullptr;
#endif
    case AcceleratorPath::none:
        break;
    }
    return nullptr;
}

// The path of accelerators made from now on; readers in several threads
// make theirs at once.
std::atomic<AcceleratorPath>& chosen()
{
    // Set on the first call, which C++ makes safe when several threads arrive together. best()
    // must not call chosen() in turn, as it would re-enter this initialisation.
    static std::atomic<AcceleratorPath> path{LayoutAccelerator::best()};
    return path;
}

// Read once by each constructor, so a change leaves accelerators that already exist as they were.
std::atomic<bool> rests{true};

} // namespace

LayoutAccelerator::LayoutAccelerator() : variant_(variant_of(chosen().load())), path_(chosen().load())
{
    // With no variant the state stays null, and each later call tests variant_ before it passes
    // the state on.
    if (variant_ != nullptr)
        state_ = variant_->make(rests.load());
}

LayoutAccelerator::~LayoutAccelerator()
{
    if (variant_ != nullptr)
        variant_->destroy(state_);
}

std::size_t LayoutAccelerator::read_many(const char*& p, const char* end, SampleRecord* records, std::size_t count)
{
    // `p` stays where it is, so the caller still has the declined record to parse.
    if (variant_ == nullptr)
        return 0;
    const std::size_t got = variant_->read_many(state_, p, end, records, count);
    records_read_ += got;
    return got;
}

std::size_t LayoutAccelerator::general_run() const
{
    // Without a variant the run is the largest count there is: asking again would only bring
    // another refusal.
    return variant_ == nullptr ? ~std::size_t{0} : variant_->general_run(state_);
}

void LayoutAccelerator::declined(const char* p, const char* end, std::size_t count)
{
    if (variant_ != nullptr)
        variant_->declined(state_, p, end, count);
}

std::size_t LayoutAccelerator::read_general(const char*& from, const char* end, SampleRecord* records,
                                            std::size_t count) const
{
    // A variant may leave this pointer null when its path has no number parse of its own.
    if (variant_ != nullptr && variant_->read_general != nullptr)
        return variant_->read_general(from, end, records, count);
    return read_buffered_records(from, end, records, count);
}

void LayoutAccelerator::forget()
{
    if (variant_ != nullptr)
        variant_->forget(state_);
    records_read_ = 0;
}

bool LayoutAccelerator::reads() const
{
    return variant_ != nullptr;
}

std::uint64_t LayoutAccelerator::count_line_ends(const char* p, const char* end)
{
#ifdef VARNEL_PATH_SSE2
    // Chosen by the build and not by chosen(), so it also serves accelerators whose path is none.
    return layout::sse2_count_line_ends(p, end);
#else
    std::uint64_t total = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // Eight bytes at a time: a byte is a line feed where its xor with
        // line feeds is zero, which its top bit tells after the addition.
        constexpr std::uint64_t high_bits = 0x8080808080808080;
        // Stops with at most seven bytes left, so no load passes `end`; the loop below counts
        // those.
        for (; end - p >= 8; p += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, p, sizeof word);
            const std::uint64_t x = word ^ 0x0A0A0A0A0A0A0A0A;
            // Masking to seven bits keeps each byte's sum at most 0xFE, so nothing carries into
            // its neighbour. A line feed gives x = 0, sum 0x7F, inverted 0x80: counted. 0x0B gives
            // x = 1 and sum 0x80, inverted 0x7F: not counted. 0x8A gives x = 0x80 and sum 0x7F,
            // but or-ing x back sets the top bit, so it is not counted either.
            total += static_cast<std::uint64_t>(
                std::popcount(~(((x & 0x7F7F7F7F7F7F7F7F) + 0x7F7F7F7F7F7F7F7F) | x) & high_bits));
        }
    }
    for (; p != end; ++p)
        total += *p == '\n';
    return total;
#endif
}

bool LayoutAccelerator::built()
{
    return available(AcceleratorPath::sse2) || available(AcceleratorPath::portable);
}

std::string_view LayoutAccelerator::name(AcceleratorPath path)
{
    switch (path) {
    case AcceleratorPath::avx2:
        return "avx2";
    case AcceleratorPath::sse2:
        return "sse2";
    case AcceleratorPath::portable:
        return "portable";
    case AcceleratorPath::none:
        break;
    }
    return "none";
}

bool LayoutAccelerator::available(AcceleratorPath path)
{
    // Must come before the null test, which would otherwise report none as unavailable.
    if (path == AcceleratorPath::none)
        return true;
    if (variant_of(path) == nullptr)
        return false;
#ifdef VARNEL_PATH_AVX2
    // Being built is not enough for AVX2: the processor is asked too, for BMI1 and BMI2 as well.
    if (path == AcceleratorPath::avx2)
        return layout::avx2_runs();
#endif
    return true;
}

AcceleratorPath LayoutAccelerator::best()
{
    // The order is the preference: the first available path wins.
    for (const AcceleratorPath path : {AcceleratorPath::avx2, AcceleratorPath::sse2, AcceleratorPath::portable})
        if (available(path))
            return path;
    return AcceleratorPath::none;
}

void LayoutAccelerator::use(AcceleratorPath path)
{
    // An unavailable path is replaced by the best one, so a path stored here has a variant unless
    // it is none.
    chosen().store(available(path) ? path : best());
}

void LayoutAccelerator::allow_rests(bool allowed)
{
    rests.store(allowed);
}

std::string LayoutAccelerator::choose_from_environment()
{
    const char* const value = std::getenv("VARNEL_ACCELERATOR");
    // Goes through use(), so an earlier choice is undone as well.
    if (value == nullptr || *value == '\0') {
        use(best());
        return {};
    }
    const std::string_view wanted = value;
    for (const AcceleratorPath path :
         {AcceleratorPath::avx2, AcceleratorPath::sse2, AcceleratorPath::portable, AcceleratorPath::none}) {
        // The match is exact, case included: "AVX2" ends at the last message below.
        if (wanted != name(path))
            continue;
        // Returns before use(), so the path chosen earlier stays in force.
        if (!available(path))
            return "VARNEL_ACCELERATOR=" + escape_bytes(wanted) + ": "
                   + (variant_of(path) == nullptr ? "this build has no such path" : "this processor does not run it");
        use(path);
        return {};
    }
    return "VARNEL_ACCELERATOR must be avx2, sse2, portable or none (or unset, for the best), not '"
           + escape_bytes(wanted) + "'";
}

} // namespace varnel
