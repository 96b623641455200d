// The progress line of a long download: drawn on standard error when that is
// a terminal, never mixed into the downloaded bytes, absent otherwise.

#include <zel/testing/FakeMivex.h>
#include <zel/testing/Process.h>
#include <zel/testing/Soap.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <thread>

namespace zel::mivex::cli::test {
namespace {

using namespace zel::testing;

/// A model big enough for many pieces of the reply.
constexpr std::size_t kModelSize = 1536 * 1024;
/// The pause after each 64 KiB piece of the reply: the whole reply takes
/// over 2 s, well beyond the second after which the line appears.
constexpr std::chrono::milliseconds kPause{70};

/// Bytes of every value in no pattern, so that a byte lost, doubled or
/// changed on the way shows.
std::string modelBytes()
{
    std::mt19937 generator(4711);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string bytes(kModelSize, '\0');
    for (char& c : bytes)
        c = static_cast<char>(byte(generator));
    return bytes;
}

/// The getModel reply carrying `model`, sent piece by piece with a pause
/// after each: a service that delivers slowly.
Reply slowModelReply(const std::string& model)
{
    const auto body = std::make_shared<const std::string>(soap11Envelope(qualifiedElement(
        "r", ns::tolvar, "getModelResponse",
        textElement("r", "data", base64(model)) + textElement("r", "rev", "1")
            + textElement("r", "owner", "al") + textElement("r", "status", "MIVEX-SUCCESS"))));
    return Reply::streamed(
        body->size(), [body](std::uint64_t offset, char* buffer, std::size_t capacity) {
            std::this_thread::sleep_for(kPause);
            const std::size_t size =
                std::min<std::size_t>(capacity, body->size() - static_cast<std::size_t>(offset));
            std::memcpy(buffer, body->data() + offset, size);
            return size;
        });
}

/// The counts of the progress lines in `terminal`, in bytes, in the order
/// drawn; empty unless the text is nothing but progress lines, each redrawn
/// in place, and the erasing of the line at the end.
std::vector<double> progressCounts(const std::string& terminal)
{
    static const std::regex line("\rmivex: getModel: ([0-9]+(\\.[0-9])?) (bytes|KiB|MiB) "
                                 "transferred\x1b\\[K");
    static const std::map<std::string, double> unit = {
        {"bytes", 1}, {"KiB", 1024}, {"MiB", 1024 * 1024}};
    const std::string erase = "\r\x1b[K";
    if (terminal.size() < erase.size()
        || terminal.compare(terminal.size() - erase.size(), erase.size(), erase) != 0)
        return {};
    const std::string lines = terminal.substr(0, terminal.size() - erase.size());
    std::vector<double> counts;
    std::size_t consumed = 0;
    for (auto it = std::sregex_iterator(lines.begin(), lines.end(), line);
         it != std::sregex_iterator(); ++it) {
        if (static_cast<std::size_t>(it->position()) != consumed)
            return {};
        consumed += static_cast<std::size_t>(it->length());
        counts.push_back(std::stod((*it)[1]) * unit.at((*it)[3]));
    }
    return consumed == lines.size() ? counts : std::vector<double>{};
}

class MivexProgress : public ::testing::Test
{
protected:
    ProcessResult download(const ProcessOptions& options)
    {
        fake.answerRepository(slowModelReply(model));
        return runProcess(MIVEX_PROGRAM, {"--url", fake.url(), "getModel", "m1"}, options);
    }

    const std::string model = modelBytes();
    FakeMivex fake;

private:
    // A device time-out long enough that no keep-alive falls into the run.
    void SetUp() override { fake.setDevices({FakeMivex::device(3, "Mivex", 600)}); }
};

TEST_F(MivexProgress, DrawsTheLineOnATerminalAndKeepsItOutOfTheBytes)
{
    ProcessOptions options;
    options.stderrIsTerminal = true;
    const ProcessResult result = download(options);

    EXPECT_EQ(result.exitStatus, 0) << result.terminal;
    EXPECT_TRUE(result.out == model) << "standard output holds " << result.out.size()
                                     << " bytes, not the " << model.size() << " of the model";
    const std::vector<double> counts = progressCounts(result.terminal);
    ASSERT_FALSE(counts.empty()) << "no progress line alone on the terminal: "
                                 << ::testing::PrintToString(result.terminal);
    EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()))
        << "the count went back: " << ::testing::PrintToString(result.terminal);
    // The exchange carries the model in base64 (4/3 of its size) and a few
    // hundred bytes of requests; a count far beyond counts something else.
    EXPECT_LE(counts.back(), 2.0 * kModelSize)
        << "more than was transferred: " << ::testing::PrintToString(result.terminal);
}

TEST_F(MivexProgress, DrawsNoLineWhenStandardErrorIsNoTerminal)
{
    const ProcessResult result = download({});

    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_TRUE(result.out == model) << "standard output holds " << result.out.size()
                                     << " bytes, not the " << model.size() << " of the model";
    EXPECT_EQ(result.err, "");
}

} // namespace
} // namespace zel::mivex::cli::test
