// The largest replies of real repositories arrive in full through the
// façade; replies beyond the library's bounds fail the call at a bounded
// cost in memory, and the connection goes on working.

#include "RobustnessSupport.h"

#include "zel/webservice/client/ReplyLimits.h"

#include <zel/testing/Soap.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace zel::test {
namespace {

using namespace zel::testing;
using zel::core::memory::ByteArray;
using zel::webservice::client::ReplyLimits;

constexpr std::size_t kMiB = 1024 * 1024;

/// Byte i of a test model; its period of 768 bytes is a whole number of
/// base64 groups, so its encoding repeats every 1024 characters.
unsigned char modelByte(std::size_t i)
{
    return static_cast<unsigned char>((i % 768) * 131 % 251);
}

std::string encodedPeriod()
{
    std::string period;
    for (std::size_t i = 0; i < 768; ++i)
        period += static_cast<char>(modelByte(i));
    return testing::base64(period);
}

/// A getModelResponse whose model is `size` bytes (a multiple of 768) of
/// modelByte(), made on the fly.
Reply modelReply(std::uint64_t size)
{
    const std::string envelope = repositoryEnvelope(
        "getModelResponse", "<m:data>@</m:data><m:owner>o</m:owner><m:rev>3</m:rev>");
    const std::string head = envelope.substr(0, envelope.find('@'));
    const std::string tail = envelope.substr(envelope.find('@') + 1);
    const std::string period = encodedPeriod();
    const std::uint64_t encoded = size / 768 * 1024;
    const std::uint64_t length = head.size() + encoded + tail.size();
    return Reply::streamed(length, [=](std::uint64_t offset, char* out, std::size_t capacity) {
        std::size_t written = 0;
        while (written < capacity && offset < length) {
            std::size_t n;
            if (offset < head.size()) {
                n = std::min<std::uint64_t>(capacity - written, head.size() - offset);
                std::memcpy(out + written, head.data() + offset, n);
            } else if (offset < head.size() + encoded) {
                const std::uint64_t at = offset - head.size();
                n = std::min<std::uint64_t>(
                    {capacity - written, encoded - at, period.size() - at % period.size()});
                std::memcpy(out + written, period.data() + at % period.size(), n);
            } else {
                const std::uint64_t at = offset - head.size() - encoded;
                n = std::min<std::uint64_t>(capacity - written, tail.size() - at);
                std::memcpy(out + written, tail.data() + at, n);
            }
            written += n;
            offset += n;
        }
        return written;
    });
}

std::string revisionList(std::size_t objects)
{
    std::string inner;
    inner.reserve(objects * 90);
    for (std::size_t i = 0; i < objects; ++i)
        inner += "<m:ids>model-" + std::to_string(i) + "</m:ids>";
    for (std::size_t i = 0; i < objects; ++i)
        inner += "<m:revs>" + std::to_string(i % 100) + "</m:revs>";
    for (std::size_t i = 0; i < objects; ++i)
        inner += "<m:owners>owner-" + std::to_string(i % 7) + "</m:owners>";
    for (std::size_t i = 0; i < objects; ++i)
        inner += "<m:sizes>" + std::to_string(i * 3) + "</m:sizes>";
    return repositoryEnvelope("getRevisionsOwnersSizesResponse",
                              inner + "<m:status>MIVEX-SUCCESS</m:status>");
}

class LargeReplies : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mivex_ = connectTo(service_.url());
        ASSERT_TRUE(mivex_);
    }

    FakeMivex service_;
    std::unique_ptr<mivex::client::Mivex> mivex_;
};

TEST_F(LargeReplies, RevisionListOfOneMillionObjectsArrivesInFull)
{
    constexpr std::size_t kObjects = 1000000;
    const std::string body = revisionList(kObjects);
    service_.answerRepository([&](const std::string&) { return Reply::ok(body); });
    std::vector<std::string> ids, owners;
    std::vector<int> revs;
    std::vector<unsigned int> sizes;
    ASSERT_EQ(mivex_->getRevisionsOwnersSizes(&ids, &revs, &owners, &sizes), 0);
    ASSERT_EQ(ids.size(), kObjects);
    ASSERT_EQ(revs.size(), kObjects);
    ASSERT_EQ(owners.size(), kObjects);
    ASSERT_EQ(sizes.size(), kObjects);
    for (std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{543210}, kObjects - 1}) {
        EXPECT_EQ(ids[i], "model-" + std::to_string(i));
        EXPECT_EQ(revs[i], static_cast<int>(i % 100));
        EXPECT_EQ(owners[i], "owner-" + std::to_string(i % 7));
        EXPECT_EQ(sizes[i], i * 3);
    }
}

TEST_F(LargeReplies, ModelOf256MiBArrivesInFullAndTheNextDownloadToo)
{
    // 256 MiB, rounded up to whole periods of the pattern.
    constexpr std::size_t kSize = (256 * kMiB + 767) / 768 * 768;
    service_.answerRepository([&](const std::string&) { return modelReply(kSize); });
    ByteArray model;
    std::string owner;
    int rev = 0;
    ASSERT_EQ(mivex_->getModel("big", &model, &owner, &rev), 0);
    ASSERT_EQ(model.size(), kSize);
    std::size_t firstWrong = kSize;
    for (std::size_t i = 0; i < kSize && firstWrong == kSize; ++i) {
        if (model.constData()[i] != modelByte(i))
            firstWrong = i;
    }
    EXPECT_EQ(firstWrong, kSize) << "first wrong byte";
    EXPECT_EQ(owner, "o");
    EXPECT_EQ(rev, 3);

    // A smaller model on the same device leaves the first one as it was.
    service_.answerRepository([&](const std::string&) { return modelReply(768 * 10); });
    ByteArray small;
    ASSERT_EQ(mivex_->getModel("small", &small, nullptr, nullptr), 0);
    EXPECT_EQ(small.size(), 7680u);
    EXPECT_EQ(model.size(), kSize);
    EXPECT_EQ(model.constData()[kSize - 1], modelByte(kSize - 1));
}

// A reply of several GiB is cut off at the reply size limit: the call fails,
// the memory it took stays below the limit and is given back, and the next
// download works.
TEST_F(LargeReplies, ReplyOfSeveralGiBFailsAtTheSizeLimitWithBoundedMemory)
{
    constexpr std::uint64_t kThreeGiB = 3ull * 1024 * kMiB;
    const std::string envelope = repositoryEnvelope("getModelResponse", "<m:data>@</m:data>");
    service_.answerRepository([&](const std::string&) {
        return Reply::streamed(kThreeGiB, paddedBody(envelope.substr(0, envelope.find('@')), 'Q',
                                                     kThreeGiB - envelope.size() + 1,
                                                     envelope.substr(envelope.find('@') + 1)));
    });
    const std::size_t before = residentBytes();
    resetPeakResident();
    ByteArray model(std::string("untouched"));
    EXPECT_EQ(mivex_->getModel("huge", &model, nullptr, nullptr), -1);
    EXPECT_EQ(model.toStdString(), "untouched");
    if (kResidentSizeMeansSomething) {
        const std::size_t growth = peakResidentBytes() - before;
        EXPECT_LT(growth, ReplyLimits::kMaxReplyBytes) << growth / kMiB << " MiB";
        EXPECT_LT(residentBytes(), before + 64 * kMiB)
            << "kept after the call: " << (residentBytes() - before) / kMiB << " MiB";
    }

    service_.answerRepository([&](const std::string&) { return modelReply(768 * 1000); });
    ASSERT_EQ(mivex_->getModel("next", &model, nullptr, nullptr), 0);
    EXPECT_EQ(model.size(), 768000u);
}

// Ten million elements of one sequence: the element limit stops the reading
// long before memory runs out; the outputs hold what was read.
TEST_F(LargeReplies, TenMillionElementsFailTheCallAtTheElementLimit)
{
    constexpr std::size_t kElements = 10000000;
    std::string inner;
    inner.reserve(kElements * 8);
    for (std::size_t i = 0; i < kElements; ++i)
        inner += "<m:ids/>";
    const std::string body = repositoryEnvelope("getRevisionsOwnersSizesResponse", inner);
    inner = std::string();
    service_.answerRepository([&](const std::string&) { return Reply::ok(body); });
    std::vector<std::string> ids{"old"};
    std::vector<int> revs{1};
    EXPECT_EQ(mivex_->getRevisionsOwnersSizes(&ids, &revs, nullptr, nullptr), -1);
    EXPECT_LE(ids.size(), ReplyLimits::kMaxOccurs + 1);
    EXPECT_TRUE(revs.empty());

    service_.answerRepository([](const std::string&) { return goodVersionReply(); });
    EXPECT_TRUE(readsGoodVersion(*mivex_));
}

} // namespace
} // namespace zel::test
