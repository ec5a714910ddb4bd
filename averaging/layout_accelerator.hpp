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
// stand the reader's zeroed padding bytes (see RecordReader).  Neither ever
// allocates.
class LayoutAccelerator {
public:
    // Reads the record that starts at `p` (its leading white space
    // included) when it has a layout learnt before and is followed by white
    // space.  Returns the byte after the record, or nullptr to decline.
    const char* read(const char* p, const char* end, SampleRecord& record);

    // Tells the accelerator that the general parse has just read a record
    // starting at `p`, which it had declined; it may learn the layout.
    void declined(const char* p, const char* end);

    // Counts the line feeds in as many whole 16-byte blocks from `p` as
    // lie before `end`, and moves `p` past them.
    static std::uint64_t count_line_ends(const char*& p, const char* end);

    // True when the build has the accelerator.
    static bool built();

    // How many records read() has read, for tests.
    std::uint64_t records_read() const { return records_read_; }

    // The longest record, leading white space included, that is learnt.
    static constexpr std::size_t max_length = 128;

private:
    struct Number {
        // Digit values of the whole digits, from the eight bytes at the
        // first digit, and of the fraction, from the eight bytes after it.
        std::uint64_t whole_values;
        std::uint64_t fraction_values;
        float power;         // 10 to the number of fraction digits
        std::uint8_t offset; // of the first digit, from the record's start
        std::uint8_t shift;  // 64 - 8 * digits
        std::uint8_t digits;
        bool negative;
    };

    struct Layout {
        std::size_t length = 0; // 0 while nothing is learnt
        std::size_t chunks = 0;
        alignas(16) std::array<std::array<unsigned char, 16>, max_length / 16> fixed{};  // digits as 0
        alignas(16) std::array<std::array<unsigned char, 16>, max_length / 16> inside{}; // 0xFF within the record
        std::array<std::uint32_t, max_length / 16> digit_bits{};
        std::array<Number, 3 + channel_count> numbers{};
    };

    bool learn(Layout& layout, const char* p, const char* end);
    const char* match(const Layout& layout, const char* p, const char* end, SampleRecord& record) const;

    // The layouts learnt last: a value that wavers around zero, or around
    // a power of ten, switches a record between two.
    std::array<Layout, 2> layouts_{};
    std::size_t newest_ = 0;
    std::uint32_t misses_ = 0;
    std::uint64_t records_read_ = 0;
};

} // namespace varnel
