// libFuzzer entry: arbitrary bytes as a day file.
#include <cstddef>
#include <cstdint>

#include "day_bytes.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    varnel::test::check_day_bytes(data, size);
    return 0;
}
