/*
 * Drives a scripted HTTP service over loopback connections and checks both ends: what the client
 * receives and what the service recorded. A handler turns each request into a reply, and the reply
 * also carries its scripted misbehaviour, such as cutting, delaying or dripping its bytes. The
 * fault cases pair such a reply with a client-side check, and one parameterised test runs each
 * pair against a new service. The last test destroys a service with clients still attached, so it
 * first waits until the service has registered them.
 */
#include <zel/testing/FakeService.h>
#include <zel/testing/LoopbackClient.h>

#include <gtest/gtest.h>

#include <functional>

namespace zel::testing {
namespace {

using namespace std::chrono_literals;

TEST(FakeServiceTest, servesTwoRequestsOnOneKeptAliveConnectionAndRecordsThem)
{
    FakeService service(
        [](const Request& request) { return Reply::ok("<reply>" + request.body + "</reply>"); });
    LoopbackClient client(service.port());

    client.send(
        LoopbackClient::post("/first", "one", {{"SOAPAction", "\"\""}, {"X-Mixed-Case", "v"}}));
    const Response first = client.receiveResponse();
    client.send(LoopbackClient::post("/second", "two"));
    const Response second = client.receiveResponse();

    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, "<reply>one</reply>");
    EXPECT_EQ(first.header("content-type"), "text/xml; charset=utf-8");
    // The body counts 7 bytes for the opening tag, 3 for "one" and 8 for the closing tag.
    EXPECT_EQ(first.header("Content-Length"), "18");
    EXPECT_EQ(second.body, "<reply>two</reply>");

    ASSERT_EQ(service.requestCount(), 2u);
    EXPECT_EQ(service.connectionCount(), 1u);
    const Request recorded = service.request(0);
    EXPECT_EQ(recorded.method, "POST");
    EXPECT_EQ(recorded.target, "/first");
    EXPECT_EQ(recorded.version, "HTTP/1.1");
    EXPECT_EQ(recorded.body, "one");
    EXPECT_EQ(recorded.header("soapaction"), "\"\"");
    EXPECT_EQ(recorded.header("x-mixed-case"), "v");
    // Besides the two headers passed in, post() adds Host in front and one more. Names keep their
    // spelling and order in the list, although header() finds them in any case.
    ASSERT_EQ(recorded.headers.size(), 4u);
    EXPECT_EQ(recorded.headers[0].name, "Host");
    EXPECT_EQ(recorded.headers[2].name, "X-Mixed-Case");
    EXPECT_EQ(service.request(1).connectionIndex, 0u);
}

TEST(FakeServiceTest, decodesChunkedBodiesAndTakesANewHandlerAtRunTime)
{
    FakeService service([](const Request&) { return Reply::ok("old"); });
    LoopbackClient client(service.port());
    // The client is already connected here, so the handler must be looked up when a request
    // arrives, not fixed when the connection opens.
    service.setHandler([](const Request& request) { return Reply::ok("new:" + request.body); });

    // Two chunks of 3 and 4 bytes join to "abcdefg". The extension after the second size must be
    // skipped, and the chunk of size 0 ends the body.
    client.send("POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                "3\r\nabc\r\n4;ext=1\r\ndefg\r\n0\r\n\r\n");

    EXPECT_EQ(client.receiveResponse().body, "new:abcdefg");
    EXPECT_EQ(service.request(0).body, "abcdefg");
}

TEST(FakeServiceTest, answersAMalformedRequestWith400AndCloses)
{
    FakeService service([](const Request&) { return Reply::ok("unused"); });
    LoopbackClient client(service.port());
    client.send("POST / HTTP/1.1\r\nContent-Length: many\r\n\r\n");

    EXPECT_EQ(client.receiveResponse().status, 400);
    EXPECT_TRUE(client.peerClosed());
    // A request that cannot be parsed is neither recorded nor passed to the handler.
    EXPECT_EQ(service.requestCount(), 0u);
}

// Every fault mode, seen from a raw client that must not wait for ever.
struct FaultCase
{
    const char* name;
    Reply reply;
    std::function<void(LoopbackClient&)> check;
};

const std::string envelope = "<e:Envelope xmlns:e=\"urn:x\"/>";
constexpr std::size_t fill = 3 * 1024 * 1024;
// Promises 99 bytes but holds 5, so a client that trusts the length cannot complete the response.
// The check for it reads to the end of the connection instead.
const std::string badFraming = "HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\nshort";

std::vector<FaultCase> faultCases()
{
    // Truncation counts from the first byte of the status line, not of the body: ten bytes are
    // "HTTP/1.1 2". Replies that end early are checked with receiveAll(), complete ones with
    // receiveResponse().
    return {
        {"closeWithoutAnswer", Reply::closeWithoutAnswer(),
         [](LoopbackClient& c) { EXPECT_EQ(c.receiveAll(), ""); }},
        {"truncated", Reply::ok(envelope).truncatedAfter(10),
         [](LoopbackClient& c) { EXPECT_EQ(c.receiveAll(), "HTTP/1.1 2"); }},
        {"raw", Reply::rawBytes(badFraming),
         [](LoopbackClient& c) { EXPECT_EQ(c.receiveAll(), badFraming); }},
        {"dripped", Reply::ok(envelope).dripping(1ms),
         [](LoopbackClient& c) { EXPECT_EQ(c.receiveResponse().body, envelope); }},
        {"delayed", Reply::ok(envelope).after(20ms),
         [](LoopbackClient& c) { EXPECT_EQ(c.receiveResponse().body, envelope); }},
        {"status", Reply::http(404, "Not Found").withHeader("X-Extra", "1"),
         [](LoopbackClient& c) {
             const Response r = c.receiveResponse();
             EXPECT_EQ(r.status, 404);
             EXPECT_EQ(r.reason, "Not Found");
             EXPECT_EQ(r.header("X-Extra"), "1");
             EXPECT_EQ(r.body, "");
         }},
        {"closing", Reply::ok(envelope).closingConnection(),
         [](LoopbackClient& c) {
             EXPECT_EQ(c.receiveResponse().header("Connection"), "close");
             EXPECT_TRUE(c.peerClosed());
         }},
        {"streamed", Reply::streamed(5 + fill + 7, paddedBody("<b64>", 'A', fill, "</b64>\n")),
         [](LoopbackClient& c) {
             const Response r = c.receiveResponse();
             // 5 and 7 are the lengths of the opening tag and of the closing tag with its newline.
             // The total passed to streamed() has to match what paddedBody() produces.
             ASSERT_EQ(r.body.size(), 5 + fill + 7);
             EXPECT_EQ(r.body.substr(0, 6), "<b64>A");
             EXPECT_EQ(r.body.substr(r.body.size() - 8), "A</b64>\n");
             // Searching from just behind the opening tag, the first byte other than A must be the
             // closing tag, which proves the whole filling without a second copy of 3 MiB.
             EXPECT_EQ(r.body.find_first_not_of('A', 5), 5 + fill);
         }},
    };
}

void PrintTo(const FaultCase& c, std::ostream* out)
{
    *out << c.name;
}

class FaultModeTest : public ::testing::TestWithParam<FaultCase>
{
};

TEST_P(FaultModeTest, behavesAsScripted)
{
    // The handler holds its own copy of the reply and returns a copy of that, so it can be called
    // again.
    FakeService service([reply = GetParam().reply](const Request&) { return reply; });
    LoopbackClient client(service.port());
    client.send(LoopbackClient::post("/", "request"));
    GetParam().check(client);
}

INSTANTIATE_TEST_SUITE_P(Modes, FaultModeTest, ::testing::ValuesIn(faultCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FakeServiceTest, stopsWhileClientsAreIdleOrWaitingForAnAnswer)
{
    auto service =
        std::make_unique<FakeService>([](const Request&) { return Reply::neverAnswer(); });
    LoopbackClient idle(service->port());
    LoopbackClient waiting(service->port());
    LoopbackClient slow(service->port());
    waiting.send(LoopbackClient::post("/", "hold me"));
    // The first request must have arrived before the handler is replaced, otherwise it could get
    // the delayed reply instead of none.
    ASSERT_TRUE(service->waitForRequests(1));
    service->setHandler([](const Request&) { return Reply::ok("x").after(std::chrono::hours(1)); });
    slow.send(LoopbackClient::post("/", "delay me"));
    ASSERT_TRUE(service->waitForRequests(2));
    // The idle client sends nothing, so its arrival shows in the connection count but not in the
    // request count.
    ASSERT_TRUE(service->waitForConnections(3));

    // One reply is held back for good and another for an hour, so the destructor has to break off
    // both waits and close the connections; otherwise this line would block.
    service.reset();

    EXPECT_TRUE(idle.peerClosed());
    EXPECT_TRUE(waiting.peerClosed());
    EXPECT_TRUE(slow.peerClosed());
}

} // namespace
} // namespace zel::testing
