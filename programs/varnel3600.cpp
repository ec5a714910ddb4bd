// varnel3600: averages one day file's samples over each hour.
#include "day_run.hpp"

int main()
{
    return varnel::run_day({"varnel3600", varnel::IntervalKind::hour, "....%s...", "good"});
}
