// Replies made from the grammar of the fuzzer (fuzz/ReplyGrammar.h): a
// fixed budget of generated ones and the kept corpus, each read within the
// bounds on heap (4 x the reply + 16 MiB) and time that every reply must
// keep, however it is formed.

#include "ReplyGrammar.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <vector>

namespace zel::test {
namespace {

namespace fs = std::filesystem;

TEST(ReplyGrammar, TheHeapCounterSeesAllocations)
{
    if (!fuzz::allocations::installed())
        GTEST_SKIP() << "no allocation counter in this build";
    fuzz::allocations::resetPeak();
    const std::size_t before = fuzz::allocations::current();
    std::vector<char> block(1 << 20);
    block[0] = 1;
    EXPECT_GE(fuzz::allocations::peak() - before, std::size_t(1) << 20);
}

TEST(ReplyGrammar, GeneratedRepliesAreReadWithinTheBounds)
{
    std::mt19937 random(19);
    std::vector<std::uint8_t> choices(512);
    int read = 0;
    std::size_t bytes = 0;
    const int rounds = 300;
    for (int round = 0; round < rounds; ++round) {
        for (std::uint8_t& choice : choices)
            choice = static_cast<std::uint8_t>(random());
        const fuzz::GeneratedReply reply = fuzz::generateReply(choices.data(), choices.size());
        std::string why;
        int status = -1;
        EXPECT_TRUE(fuzz::readWithinBounds(reply, why, &status))
            << "round " << round << ": " << why;
        read += status == 0;
        bytes += reply.bytes.size();
    }
    std::cout << rounds << " generated replies of " << bytes / rounds
              << " bytes on average: " << read << " read, " << rounds - read
              << " refused or failed\n";
}

TEST(ReplyGrammar, TheKeptCorpusIsReadWithinTheBounds)
{
    const fs::path corpus = fs::path(ZEL_FUZZ_DIR) / "grammar-corpus";
    ASSERT_TRUE(fs::exists(corpus));
    for (const auto& entry : fs::directory_iterator(corpus)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
        const fuzz::GeneratedReply reply =
            fuzz::generateReply(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        std::string why;
        EXPECT_TRUE(fuzz::readWithinBounds(reply, why)) << entry.path().filename() << ": " << why;
    }
}

} // namespace
} // namespace zel::test
