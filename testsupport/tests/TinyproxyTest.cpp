/*
 * Sends requests through a running tinyproxy to a FakeService, once as plain HTTP and once through
 * a CONNECT tunnel with TLS inside. The client connects to the proxy's port, never to the
 * service's, so whatever the service records has passed through the proxy. Failed checks print the
 * proxy's log.
 */
#include <zel/testing/FakeService.h>
#include <zel/testing/LoopbackClient.h>
#include <zel/testing/TestCertificates.h>
#include <zel/testing/Tinyproxy.h>

#include <gtest/gtest.h>

namespace zel::testing {
namespace {

class TinyproxyTest : public ::testing::Test
{
protected:
    Tinyproxy proxy;
    FakeService service{
        [](const Request& request) { return Reply::ok("via proxy:" + request.body); }};

    // A proxy needs the absolute URL in the request line to know where to forward. The service
    // behind it still sees just "/path".
    std::string absolutePost(const Headers& extra) const
    {
        return LoopbackClient::post(service.url() + "/path", "plain", extra);
    }
};

TEST_F(TinyproxyTest, refusesRequestsWithoutTheRightCredentials)
{
    // Leaving the credentials out gives 407, while wrong ones give 401.
    const struct
    {
        Headers headers;
        int status;
    } cases[] = {
        {{}, 407},
        {{{"Proxy-Authorization", basicAuthorization(proxy.user(), "wrong")}}, 401},
    };
    for (const auto& c : cases) {
        LoopbackClient client(proxy.port());
        client.send(absolutePost(c.headers));
        EXPECT_EQ(client.receiveResponse().status, c.status) << proxy.log();
    }
    EXPECT_EQ(service.requestCount(), 0u);
}

TEST_F(TinyproxyTest, forwardsPlainHttpWithCredentials)
{
    LoopbackClient client(proxy.port());
    client.send(absolutePost({{"Proxy-Authorization", proxy.authorization()}}));

    EXPECT_EQ(client.receiveResponse().body, "via proxy:plain") << proxy.log();
    EXPECT_EQ(service.request(0).target, "/path");
}

TEST(TinyproxyTunnelTest, tunnelsTlsToAnyPortWithCredentials)
{
    Tinyproxy proxy;
    FakeService service(
        [](const Request& request) { return Reply::ok("tunnelled:" + request.body); },
        TestCertificates::instance().server(CertificateKind::Localhost));

    LoopbackClient client(proxy.port());
    const std::string authority = "localhost:" + std::to_string(service.port());
    client.send("CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority
                + "\r\nProxy-Authorization: " + proxy.authorization() + "\r\n\r\n");
    // The tunnel's reply head is read byte-exactly: what follows is TLS.
    std::string head;
    // A read may return part of the head, so pieces are collected until the blank line. An empty
    // piece means the proxy closed, and without the check the loop would not end.
    while (head.find("\r\n\r\n") == std::string::npos) {
        const std::string part = client.receiveSome();
        ASSERT_FALSE(part.empty()) << "proxy closed; log:\n" << proxy.log();
        head += part;
    }
    // Characters 9 to 11 of the status line are the code, as in "HTTP/1.0 200".
    ASSERT_EQ(head.substr(0, 12).substr(9), "200") << head;
    // Surplus bytes would belong to the TLS stream and be lost to startTls().
    ASSERT_EQ(head.size(), head.find("\r\n\r\n") + 4) << "bytes after the tunnel's head";

    client.startTls(TestCertificates::instance().caFile(), "localhost");
    client.send(LoopbackClient::post("/inside", "secret-free"));

    EXPECT_EQ(client.receiveResponse().body, "tunnelled:secret-free");
    const Request inside = service.request(0);
    EXPECT_EQ(inside.target, "/inside");
    // The credentials went with the CONNECT request, which ends at the proxy.
    EXPECT_FALSE(inside.hasHeader("Proxy-Authorization"));
}

} // namespace
} // namespace zel::testing
