#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "sample_record.hpp"

namespace varnel {

// The layout of a record: where its eleven numbers stand and how many
// digits each has, and every byte of it that is not a digit.  A logger
// writes record after record in the same layout, and a record that has the
// layout of the one before can be read by checking its bytes against that
// layout sixteen at a time and converting its digits straight away, with no
// scanning.  The layouts learnt are those of the common records only: time
// parts and channel values of at most seven whole digits and eight digits
// in all, no exponent.
class RecordShape {
public:
    // The longest record, leading white space included, that is learnt.
    static constexpr std::size_t max_length = 128;

    // Learns the layout of the record at `p`, which a reader has just read
    // without error; forgets the layout learnt before.  Returns false when
    // the record is not of a form that is learnt.  The data ends at `end`,
    // where a NUL and padding follow.  Never allocates.
    bool learn(const char* p, const char* end);

    // Reads the record at `p` when it has the learnt layout and is followed
    // by white space.  Returns the byte after its last digit, or nullptr
    // when the record must be read the ordinary way.  Never allocates.
    const char* read(const char* p, const char* end, SampleRecord& record) const;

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

    std::size_t length_ = 0; // 0 while no layout is known
    std::size_t chunks_ = 0;
    alignas(16) std::array<std::array<unsigned char, 16>, max_length / 16> fixed_{}; // digits as 0
    alignas(16) std::array<std::array<unsigned char, 16>, max_length / 16> inside_{}; // 0xFF within the record
    std::array<std::uint32_t, max_length / 16> digit_bits_{};
    std::array<Number, 3 + channel_count> numbers_{};
};

} // namespace varnel
