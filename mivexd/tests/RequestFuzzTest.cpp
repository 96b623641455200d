// A bounded run of the request fuzzer's grammar and checks, in every build.

#include "RequestGrammar.h"
#include "XmlSubset.h"

#include <zel/testing/ProcessStatus.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

namespace zel::mivexd {
namespace {

TEST(RequestFuzz, EveryBodyFromTheGrammarIsRefusedOrServedInLinearTime)
{
    zel::fuzz::RequestProbe probe;
    int counts[3] = {0, 0, 0};
    std::size_t bytes = 0;
    // Ends the loop on a slow machine after 20 seconds, even if fewer than 4000 bodies were tried.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int run = 0;
    for (; run < 4000 && std::chrono::steady_clock::now() < deadline; ++run) {
        // The run number is the seed, so the number in a failure message is enough to make the
        // same body again.
        zel::fuzz::SeededChoices choices(static_cast<std::uint32_t>(run));
        const std::string body = zel::fuzz::requestBody(choices);
        bytes += body.size();
        // Uses the kind as an index, so its values must stay 0 to 2 in the order printed below.
        ++counts[static_cast<int>(checkXmlSubset(body).kind)];
        const std::string failure = probe.check(body);
        ASSERT_EQ(failure, "") << "seed " << run << ", body of " << body.size() << " bytes:\n"
                               << body.substr(0, 2000);
    }
    std::printf("%d bodies (%zu bytes): %d inside the subset, %d rewritten, %d refused\n", run,
                bytes, counts[0], counts[1], counts[2]);
    // Relative to the runs really made: after all 4000, more than 80 bodies must be inside the
    // subset.
    EXPECT_GT(counts[0], run / 50) << "the grammar reaches inside the subset";
    EXPECT_GT(counts[1], run / 50) << "and the forms that are rewritten";
    EXPECT_LT(zel::testing::peakResidentBytes(), std::size_t{1} << 30);
}

} // namespace
} // namespace zel::mivexd
