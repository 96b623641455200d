// The classes of hostile reply through the command-line client: each ends
// mivex within seconds with a failure that names its cause, under an
// address-space cap of 256 MiB that the replies' old costs (hundreds of MiB
// to GiB) would have broken.

#include <zel/testing/HostileReplies.h>
#include <zel/testing/Process.h>
#include <zel/testing/ProcessStatus.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace zel::mivex::cli::test {
namespace {

using Clock = std::chrono::steady_clock;
using zel::testing::HostileReplyClass;

/// mivex `program` with `arguments` under an address-space cap (not under
/// a sanitizer, whose shadow memory takes terabytes of address space).
zel::testing::ProcessResult runCapped(const std::string& program,
                                      std::vector<std::string> arguments)
{
    const char* cap = zel::testing::kResidentSizeMeansSomething ? "ulimit -v 262144; " : "";
    arguments.insert(arguments.begin(), {"-c", std::string(cap) + "exec \"$0\" \"$@\"", program});
    return zel::testing::runProcess("/bin/sh", arguments);
}

std::vector<std::string> wordsFor(const std::string& operation)
{
    if (operation == "getUserList")
        return {"getUserList"};
    return {"getVersionInfo2", "Tessamix"};
}

class HostileReplyThroughMivex : public ::testing::TestWithParam<HostileReplyClass>
{
};

TEST_P(HostileReplyThroughMivex, EndsWithItsCause)
{
    const HostileReplyClass& row = GetParam();
    zel::testing::HostilePeer peer(zel::testing::servingHostile(row.operation, row.answer()));
    std::vector<std::string> arguments{"--url", peer.url()};
    for (const std::string& word : wordsFor(row.operation))
        arguments.push_back(word);
    const Clock::time_point start = Clock::now();
    const zel::testing::ProcessResult result = runCapped(MIVEX_PROGRAM, arguments);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
    EXPECT_NE(result.exitStatus, 0);
    EXPECT_NE(result.err.find(row.failureMentions), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("bad_alloc"), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Classes, HostileReplyThroughMivex,
                         ::testing::ValuesIn(zel::testing::hostileReplyClasses()),
                         [](const ::testing::TestParamInfo<HostileReplyClass>& info) {
                             return std::string(info.param.name);
                         });

// The build of mivex whose connection set-up has a deadline of 2 s (the
// library's is 120 s) gives up on a ServerHello dripped byte by byte.
TEST(HostileHandshakeThroughMivex, EndsAtTheSetUpDeadline)
{
    zel::testing::DrippingHandshakePeer peer;
    const Clock::time_point start = Clock::now();
    const zel::testing::ProcessResult result = runCapped(
        MIVEX_SHORT_TIMEOUT_PROGRAM, {"--url", peer.url(), "getVersionInfo2", "Tessamix"});
    const auto took = Clock::now() - start;
    EXPECT_NE(result.exitStatus, 0);
    EXPECT_NE(result.err.find("did not finish within"), std::string::npos) << result.err;
    EXPECT_LT(took, std::chrono::seconds(15));
}

} // namespace
} // namespace zel::mivex::cli::test
