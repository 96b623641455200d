// Broken and hostile servers, each answering the update check
// (getVersionInfo2) on an open session: every fault ends the call with -1
// (or, where the reply is merely slow, with the right result), and the same
// connected Mivex goes on working with a good server afterwards.

#include "RobustnessSupport.h"

#include "zel/webservice/client/BoundsForTests.h"

#include <zel/testing/Soap.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

namespace zel::test {
namespace {

using namespace zel::testing;

std::string goodBody()
{
    return goodVersionReply().body;
}

std::string nested(int depth)
{
    std::string open, close;
    open.reserve(static_cast<std::size_t>(depth) * 5);
    close.reserve(static_cast<std::size_t>(depth) * 6);
    for (int i = 0; i < depth; ++i) {
        open += "<m:x>";
        close += "</m:x>";
    }
    return open + close;
}

struct Fault
{
    const char* name;
    std::function<Reply()> reply;
    int expected; // result of getVersionInfo2
};

void PrintTo(const Fault& fault, std::ostream* out)
{
    *out << fault.name;
}

const Fault kFaults[] = {
    {"TruncatedAfterItsHead", [] { return Reply::rawBytes(httpHead(goodBody().size())); }, -1},
    {"ClosedInTheMiddleOfTheBody",
     [] {
         const std::string body = goodBody();
         return Reply::rawBytes(httpHead(body.size()) + body.substr(0, body.size() / 2));
     },
     -1},
    // The runtime reads a whole envelope whatever the Content-Length says:
    // the record is complete, so the call succeeds.
    {"ContentLengthLongerThanTheBody",
     [] { return Reply::rawBytes(httpHead(goodBody().size() + 100) + goodBody()); }, 0},
    {"ContentLengthShorterThanTheBody",
     [] {
         return Reply::rawBytes(httpHead(goodBody().size() - 150) + goodBody()).keepingConnection();
     },
     0},
    {"ChunkSizeThatIsNoNumber",
     [] {
         return Reply::rawBytes(
             "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked\r\n\r\n"
             "zz\r\n"
             + goodBody() + "\r\n0\r\n\r\n");
     },
     -1},
    {"HeaderLineOfOneMebibyte",
     [] { return goodVersionReply().withHeader("X-Padding", std::string(1024 * 1024, 'a')); }, -1},
    // The head has a bound on its lines.
    {"TwoHundredThousandHeaderLines",
     [] {
         Reply reply = goodVersionReply();
         for (int i = 0; i < 200000; ++i)
             reply.withHeader("X-Line", std::to_string(i));
         return reply;
     },
     -1},
    // An unknown element is skipped whole, however deep; a known one that
    // holds such nesting is no value of its type.
    {"NestingOneHundredThousandLevelsDeepInAnUnknownElement",
     [] {
         Reply reply = goodVersionReply();
         reply.body.insert(reply.body.find("<m:major>"), nested(100000));
         return reply;
     },
     0},
    {"NestingOneHundredThousandLevelsDeepInTheStatus",
     [] {
         return Reply::ok(repositoryEnvelope("getVersionInfo2Response",
                                             "<m:status>" + nested(100000) + "</m:status>"));
     },
     -1},
    {"DrippingOneByteAtATime",
     [] { return goodVersionReply().dripping(std::chrono::milliseconds(1)); }, 0},
    {"ClosedWithoutAnswer", [] { return Reply::closeWithoutAnswer(); }, -1},
};

class FaultInjection : public ::testing::TestWithParam<Fault>
{
};

TEST_P(FaultInjection, EndsTheCallAndTheConnectionGoesOnWorking)
{
    FakeMivex service;
    auto mivex = connectTo(service.url());
    ASSERT_TRUE(mivex);
    const Fault& fault = GetParam();
    service.answerRepository([&](const std::string&) { return fault.reply(); });

    if (fault.expected == 0) {
        EXPECT_TRUE(readsGoodVersion(*mivex));
    } else {
        int major = -7;
        std::string link = "untouched";
        EXPECT_EQ(mivex->getVersionInfo2("Tessamix", &major, nullptr, nullptr, nullptr, &link,
                                         nullptr, nullptr),
                  fault.expected);
        EXPECT_EQ(major, -7);
        EXPECT_EQ(link, "untouched");
    }

    service.answerRepository([](const std::string&) { return goodVersionReply(); });
    EXPECT_TRUE(mivex->isConnected());
    EXPECT_TRUE(readsGoodVersion(*mivex));
    EXPECT_TRUE(readsGoodVersion(*mivex));
}

INSTANTIATE_TEST_SUITE_P(Replies, FaultInjection, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<Fault>& info) {
                             return info.param.name;
                         });

// A server that accepts the request and never answers holds the call for
// the receive time-out of the configuration (60 s, here shortened through
// the library's test seam to 1 s), no longer.
TEST(FaultInjectionTimeouts, ServerThatNeverAnswersFailsTheCallAfterTheReceiveTimeout)
{
    const webservice::client::BoundsForTests::Shortened receiveTimeout(1);
    FakeMivex service;
    auto mivex = connectTo(service.url());
    ASSERT_TRUE(mivex);
    service.answerRepository([](const std::string&) { return Reply::neverAnswer(); });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(mivex->getVersionInfo2("Tessamix", nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr),
              -1);
    EXPECT_EQ(mivex->lastFailure().kind(), mivex::client::Failure::Kind::ReplyTimeout)
        << mivex->lastFailure().text();
    // A wide bound: the time-out, not a hang.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    service.answerRepository([](const std::string&) { return goodVersionReply(); });
    EXPECT_TRUE(readsGoodVersion(*mivex));
}

// The server closes the kept-alive connection between two calls without
// announcing it: the next call notices and connects anew.
TEST(FaultInjectionKeepAlive, ConnectionClosedByTheServerBetweenTwoCalls)
{
    FakeMivex service;
    service.dropConnectionsAfterEachReply(true);
    service.answerRepository([](const std::string&) { return goodVersionReply(); });
    auto mivex = connectTo(service.url());
    ASSERT_TRUE(mivex);
    // Twice round the pool, so that every context meets a dropped connection.
    for (int call = 0; call < 10; ++call) {
        // Let the server's close arrive before the next call.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(readsGoodVersion(*mivex)) << "call " << call;
    }
    // Every exchange found its connection gone and made a new one.
    EXPECT_EQ(service.service().connectionCount(), service.service().requestCount());
}

} // namespace
} // namespace zel::test
