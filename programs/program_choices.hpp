#pragma once

// What sets each program apart: its name, its interval and its texts.
#include "dialog/day_run.hpp"

namespace varnel {

inline constexpr DayRunChoices minute_program_choices{"varnel60", IntervalKind::minute, "Good", ""};
inline constexpr DayRunChoices hour_program_choices{"varnel3600", IntervalKind::hour, "....%s...", "good"};

} // namespace varnel
