// libFuzzer target: request bodies made from the fuzzer's bytes by the
// grammar of XML forms, served through the service's request path in memory.

#include "RequestGrammar.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static zel::fuzz::RequestProbe probe;
    zel::fuzz::InputChoices choices(data, size);
    const std::string body = zel::fuzz::requestBody(choices);
    const std::string failure = probe.check(body);
    if (!failure.empty()) {
        std::fprintf(stderr, "request fuzzer: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
