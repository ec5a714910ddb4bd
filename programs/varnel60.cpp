// varnel60: averages one day file's samples over each minute.
#include "day_run.hpp"

int main()
{
    return varnel::run_day({"varnel60", varnel::IntervalKind::minute, "Good", ""});
}
