#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "record/sample_record.hpp"

namespace varnel {

namespace layout {
struct Variant;
} // namespace layout

// The ways the reader's accelerator can take, fastest first.  Each but
// none is built in a file of its own, for its instruction set; none
// declines every record, which leaves them all to the general parse.
enum class AcceleratorPath { avx2, sse2, portable, none };

// The reader's accelerator.  A logger writes record after record in the
// same layout: its eleven numbers in the same places with the same number
// of digits, and the same bytes between them.  A record of a layout seen
// before can be read by checking its bytes against the layout several at a
// time and converting its digits straight away, with no scanning.  Where
// layouts do not repeat, it soon stops looking them up, and leaves runs of
// records to the general parse (see layout::Table).
//
// The accelerator only ever reads what the general parse (parse_record)
// would read from the same bytes, or declines and leaves the record to it;
// it is never needed for a right answer.  The build has some of the paths
// (SSE2 with its AVX2 variant and the portable one on x86-64, the portable
// one elsewhere, or none); the path is chosen once for the process, the
// best that the processor runs unless VARNEL_ACCELERATOR names another
// (see choose_from_environment), and each accelerator keeps its learnt
// layouts in a state of its path's own, made once with it (it may throw
// std::bad_alloc) and kept for its life.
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

    // How many records the general parse should read, from the one that
    // read_many() has just declined, before the accelerator is asked again:
    // 1, or more where layouts have not been coming back.
    std::size_t general_run() const;

    // Tells the accelerator that the general parse has just read `count`
    // records starting at `p`, after read_many() declined the first; it may
    // learn the first one's layout.
    void declined(const char* p, const char* end, std::size_t count = 1);

    // Reads records as read_buffered_records does, with the path's own
    // parse of their numbers where it has one: for the records that
    // read_many() declines.
    std::size_t read_general(const char*& from, const char* end, SampleRecord* records, std::size_t count) const;

    // Forgets every layout learnt and the records read, so that what it
    // reads next reads as with a new accelerator; it allocates nothing.
    void forget();

    // Counts the line feeds in [p, end).
    static std::uint64_t count_line_ends(const char* p, const char* end);

    // True when this accelerator's path reads any record (all but none).
    bool reads() const;

    // True when the build has any path but none.
    static bool built();

    // How many records read_many() has read, for tests.
    std::uint64_t records_read() const { return records_read_; }

    // The path that this accelerator took.
    AcceleratorPath path() const { return path_; }

    // A path's name, as VARNEL_ACCELERATOR takes it.
    static std::string_view name(AcceleratorPath path);

    // Whether the build has the path and the processor runs it.
    static bool available(AcceleratorPath path);

    // The fastest path that is available: AVX2 only where it gains on
    // every kind of day (see the definition).
    static AcceleratorPath best();

    // Makes the accelerators made from now on take `path`, which must be
    // available; for tests, and for the environment's choice.
    static void use(AcceleratorPath path);

    // Whether the accelerators made from now on may rest (see
    // layout::Table): tests that compare the table's reads with the general
    // parse's keep it asked about every record.
    static void allow_rests(bool allowed);

    // Takes the path that the environment's VARNEL_ACCELERATOR names
    // (avx2, sse2, portable or none; unset or empty: the best).  Returns
    // an empty string, or what is wrong with the name, for a message.
    static std::string choose_from_environment();

    // The longest record, leading white space included, that is learnt.
    static constexpr std::size_t max_length = 128;

    // How far before a record read_many() may read, into bytes it ignores.
    static constexpr std::size_t reach_before = 16;

private:
    const layout::Variant* variant_;
    void* state_ = nullptr;
    AcceleratorPath path_;
    std::uint64_t records_read_ = 0;
};

} // namespace varnel
