#pragma once

#include <cstddef>
#include <cstdint>

namespace varnel::test {

// Runs `size` bytes as a day file through the record reader, the interval
// averager and the result writer, in memory and for both interval kinds,
// and checks what must hold for any bytes: a run either writes its lines or
// reports a malformed record on a line that lies within the data, and
// reading the same bytes in pieces of another size gives the same answer.
// A broken rule ends the process with a message on standard error.
void check_day_bytes(const std::uint8_t* data, std::size_t size);

} // namespace varnel::test
