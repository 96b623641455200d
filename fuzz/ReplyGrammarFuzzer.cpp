// libFuzzer target: replies made from the grammar of ReplyGrammar.h, each
// read as the library reads replies, within the bounds on heap and time.

#include "ReplyGrammar.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string why;
    if (!zel::fuzz::readWithinBounds(zel::fuzz::generateReply(data, size), why)) {
        std::fprintf(stderr, "reply grammar fuzzer: %s\n", why.c_str());
        std::abort();
    }
    return 0;
}
