#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "sample_record.hpp"

namespace varnel {

// The reader's accelerator.  A logger writes record after record in the
// same layout: its eleven numbers in the same places with the same number
// of digits, and the same bytes between them.  A record of a layout seen
// before can be read by checking its bytes against the layout several at a
// time and converting its digits straight away, with no scanning.
//
// The accelerator only ever reads what the general parse (parse_record)
// would read from the same bytes, or declines and leaves the record to it;
// it is never needed for a right answer.  The build picks one (SSE2, or
// portable C++ in 64-bit words) or none, which declines every record; the
// SSE2 one has a variant for processors with AVX2, taken where the
// processor has them.
// Each keeps its learnt layouts in a state of its own, made once with the
// accelerator (it may throw std::bad_alloc) and kept for its life.
//
// The calls that read take the reader's buffer: the data ends at `end`,
// behind which stand the reader's zeroed padding bytes (parse_padding), and
// reach_before bytes of the buffer stand before any record (see
// RecordReader).  They never allocate.
class LayoutAccelerator {
public:
    LayoutAccelerator();
    ~LayoutAccelerator();
    LayoutAccelerator(const LayoutAccelerator&) = delete;
    LayoutAccelerator& operator=(const LayoutAccelerator&) = delete;

    // Reads up to `count` records into `records`, one after the other from
    // `p` (the first one's leading white space included), for as long as
    // each has a layout learnt before and is followed by white space, and
    // moves `p` past them.  Returns how many; 0 declines the record at `p`.
    std::size_t read_many(const char*& p, const char* end, SampleRecord* records, std::size_t count);

    // Tells the accelerator that the general parse has just read a record
    // starting at `p`, which it had declined; it may learn the layout.
    void declined(const char* p, const char* end);

    // Forgets every layout learnt and the records read, so that what it
    // reads next reads as with a new accelerator; it allocates nothing.
    void forget();

    // Counts the line feeds in [p, end).
    static std::uint64_t count_line_ends(const char* p, const char* end);

    // True when the build has an accelerator.
    static bool built();

    // How many records read_many() has read, for tests.
    std::uint64_t records_read() const { return records_read_; }

    // Which variant the accelerators made from now on take: the fastest
    // that the build has and the processor runs, or the build's baseline,
    // so that tests can compare the two on one machine.
    enum class Variant { fastest, baseline };
    static void use_variant(Variant variant) { variant_.store(variant); }

    // True when this accelerator took a variant beyond the build's baseline.
    bool beyond_baseline() const { return beyond_baseline_; }

    // The longest record, leading white space included, that is learnt.
    static constexpr std::size_t max_length = 128;

    // How far before a record read_many() may read, into bytes it ignores.
    static constexpr std::size_t reach_before = 16;

private:
    struct State;
    std::unique_ptr<State> state_;
    std::uint64_t records_read_ = 0;
    bool beyond_baseline_ = false;
    static inline std::atomic<Variant> variant_{Variant::fastest};
};

} // namespace varnel
