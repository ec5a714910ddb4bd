#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "sample_record.hpp"

namespace varnel {

// The reader's accelerator.  A logger writes record after record in the
// same layout: its eleven numbers in the same places with the same number
// of digits, and the same bytes between them.  A record of a layout seen
// before can be read by checking its bytes against the layout sixteen at a
// time and converting its digits straight away, with no scanning.
//
// The accelerator only ever reads what the general parse (parse_record)
// would read from the same bytes, or declines and leaves the record to it;
// it is never needed for a right answer.  The build may leave it out
// (VARNEL_SIMD=OFF, or a processor without SSE2): then it declines every
// record.
//
// Both calls take the reader's buffer: the data ends at `end`, behind which
// stand the reader's zeroed padding bytes, and reach_before bytes of the
// buffer stand before any record (see RecordReader).  Neither ever
// allocates.
class LayoutAccelerator {
public:
    // Reads up to `count` records into `records`, one after the other from
    // `p` (the first one's leading white space included), for as long as
    // each has a layout learnt before and is followed by white space, and
    // moves `p` past them.  Returns how many; 0 declines the record at `p`.
    std::size_t read_many(const char*& p, const char* end, SampleRecord* records, std::size_t count);

    // Tells the accelerator that the general parse has just read a record
    // starting at `p`, which it had declined; it may learn the layout.
    void declined(const char* p, const char* end);

    // Counts the line feeds in as many whole 16-byte blocks from `p` as
    // lie before `end`, and moves `p` past them.
    static std::uint64_t count_line_ends(const char*& p, const char* end);

    // True when the build has the accelerator.
    static bool built();

    // How many records read_many() has read, for tests.
    std::uint64_t records_read() const { return records_read_; }

    // The longest record, leading white space included, that is learnt.
    static constexpr std::size_t max_length = 128;

    // How far before a record read_many() may read, into bytes it ignores.
    static constexpr std::size_t reach_before = 16;

private:
    // Where a record's eleven numbers take their digits, two numbers to a
    // 16-byte register, one to each 64-bit lane: lanes 0 to 2 the hour,
    // minute and second, lane 3 none, lanes 4 to 11 the channels.  The
    // eight bytes that end at a number's last digit (`last`, counted from
    // the record's start) give its fraction digits, or all its digits when
    // it has no fraction; the eight before them, one byte further back, its
    // whole digits, so that the digits close up over the point.  `low` and
    // `high` keep the digit values of each and clear the rest.
    static constexpr std::size_t lanes = 12;

    struct Layout {
        std::size_t length = 0; // 0 while nothing is learnt
        std::size_t chunks = 0;
        // A record fits when no byte of it has the top bit set in
        // (byte ^ expected) + add, saturated: the bytes that are no digit are
        // those learnt, and the digits are digits.  max_length / 16 is 8.
        alignas(16) std::array<std::array<unsigned char, 16>, max_length / 16> expected{};
        alignas(16) std::array<std::array<unsigned char, 16>, max_length / 16> add{};
        alignas(16) std::array<std::array<unsigned char, 16>, max_length / 16> inside{}; // 0xFF within the record
        std::array<std::uint8_t, lanes> last{};
        alignas(16) std::array<std::array<std::uint64_t, 2>, lanes / 2> low{};
        alignas(16) std::array<std::array<std::uint64_t, 2>, lanes / 2> high{};
        alignas(16) std::array<std::int32_t, 4> time_sign{};         // -1 for a negative hour, minute or second
        alignas(16) std::array<double, channel_count> power{};       // 10 to the number of fraction digits
        alignas(16) std::array<std::uint32_t, channel_count> sign{}; // the sign bit of a negative channel
    };

    bool learn(Layout& layout, const char* p, const char* end);
    // Inlined into read_many(), the loop the program spends most of its time in.
    [[gnu::always_inline]] inline const char* match(const Layout& layout, const char* p, const char* end,
                                                    SampleRecord& record) const;

    // The layouts learnt last: a value that wavers around zero, or around
    // a power of ten, switches a record between two.
    std::array<Layout, 2> layouts_{};
    std::size_t newest_ = 0;
    std::uint32_t misses_ = 0;
    std::uint64_t records_read_ = 0;
};

} // namespace varnel
