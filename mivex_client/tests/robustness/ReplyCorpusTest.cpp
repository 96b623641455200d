// Replays the fuzzer's seed corpus and every input the fuzzer found to crash
// through the same in-memory reading of replies: valid seeds are read, and
// no input ever crashes.

#include "ReplyReader.h"

#include "stdsoap2.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace zel::test {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> filesIn(const fs::path& directory)
{
    std::vector<fs::path> files;
    if (fs::exists(directory)) {
        for (const auto& entry : fs::directory_iterator(directory)) {
            if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
                files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string contentOf(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int replay(const fs::path& file)
{
    const std::string bytes = contentOf(file);
    return fuzz::readFuzzInput(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

TEST(ReplyCorpus, EverySeedCoversAnOperationAndTheValidOnesAreRead)
{
    const std::vector<fs::path> seeds = filesIn(fs::path(ZEL_FUZZ_DIR) / "corpus");
    std::vector<bool> covered(fuzz::replyKindCount());
    for (const fs::path& seed : seeds) {
        const std::string name = seed.filename().string();
        const bool failure = name.find("fault") != std::string::npos
                             || name.find("http") != std::string::npos
                             || name.find("refused") != std::string::npos;
        const int status = replay(seed);
        EXPECT_EQ(status == SOAP_OK, !failure) << name << ": status " << status;
        covered[static_cast<unsigned char>(contentOf(seed)[0]) % covered.size()] = true;
    }
    for (std::size_t kind = 0; kind < covered.size(); ++kind)
        EXPECT_TRUE(covered[kind]) << "no seed for " << fuzz::replyKindName(kind);
}

// The fuzzer's crash reproducers and hostile replies (malformed framing and
// numbers, broken references and entities, NUL bytes, nesting beyond the
// runtime's limit, no HTTP head): reaching the end, under the sanitizers
// cleanly, is the test.
TEST(ReplyCorpus, CrashReproducersAndHostileRepliesAreReadWithoutHarm)
{
    const std::vector<fs::path> inputs = filesIn(fs::path(ZEL_FUZZ_DIR) / "crashes");
    ASSERT_FALSE(inputs.empty()) << "the corpus of crashes holds no input";
    for (const fs::path& input : inputs)
        replay(input);
}

} // namespace
} // namespace zel::test
