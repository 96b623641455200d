// libFuzzer target: arbitrary bytes as a server's answer to any of the
// service's operations, read as the library reads replies.

#include "ReplyReader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    zel::fuzz::readFuzzInput(data, size);
    return 0;
}
