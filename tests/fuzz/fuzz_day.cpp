// libFuzzer entry: arbitrary bytes as a day file.  A broken rule ends the
// run, which keeps the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "day_bytes.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string rule = varnel::test::broken_day_rule(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!rule.empty()) {
        std::fprintf(stderr, "day bytes (%zu): %s\n", size, rule.c_str());
        std::abort();
    }
    return 0;
}
