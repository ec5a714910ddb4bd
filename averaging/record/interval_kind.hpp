#pragma once

#include <cstdint>

namespace varnel {

// The length of the intervals a program averages over.
enum class IntervalKind { minute, hour };

// The key that groups records: the interval's start in seconds after
// midnight.  It is computed in 64 bits so that no hour or minute a day file
// can hold makes two different intervals collide.
constexpr std::int64_t interval_key(IntervalKind kind, std::int32_t hour, std::int32_t minute)
{
    const std::int64_t start = std::int64_t{hour} * 3600;
    return kind == IntervalKind::minute ? start + std::int64_t{minute} * 60 : start;
}

// The number written in a result line's first column: the minute of the
// day, or the hour of the day.
constexpr std::int64_t interval_label(IntervalKind kind, std::int32_t hour, std::int32_t minute)
{
    return kind == IntervalKind::minute ? std::int64_t{hour} * 60 + minute : std::int64_t{hour};
}

// The first letter of the result file's name.
constexpr char result_letter(IntervalKind kind)
{
    return kind == IntervalKind::minute ? 'M' : 'H';
}

} // namespace varnel
