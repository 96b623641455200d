// An explicit HTTP proxy: plain-HTTP requests go to the proxy with the
// absolute URL and the proxy's account; "https" endpoints are reached
// through a CONNECT tunnel, and inside it the service sees the path only and
// never the proxy's credentials. Refusals by the proxy are reported as what
// they are.

#include "SessionSupport.h"

#include <zel/testing/TestCertificates.h>
#include <zel/testing/Tinyproxy.h>

#include <gtest/gtest.h>

namespace zel::test {
namespace {

using testing::basicAuthorization;
using testing::CertificateKind;
using testing::TestCertificates;
using testing::Tinyproxy;
using webservice::client::DeviceManager;

// One proxy account and whether the proxy must see it. In the cases below it is sent when both
// user and password are non-empty; half an account counts as none.
struct AccountCase
{
    std::string name;
    std::string user;
    std::string password;
    bool sendsAccount;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// AccountCase; without it a failing case is printed as raw bytes.
void PrintTo(const AccountCase& c, std::ostream* os)
{
    *os << c.name;
}

class ProxyAccount : public ::testing::TestWithParam<AccountCase>
{
};

// A fake service stands in for the proxy, so the request head that reaches
// a proxy can be inspected as it is.
TEST_P(ProxyAccount, PlainHttpGoesToTheProxyWithTheAbsoluteUrl)
{
    const AccountCase& c = GetParam();
    testing::FakeMivex proxy;
    // Names under .invalid never resolve, so the request can arrive only if the client leaves the
    // host name to the proxy instead of looking it up itself.
    const std::string endpoint = "http://service.invalid:8080/DeviceManager";
    DeviceManager manager(endpoint, webservice::client::HttpConnections::KeepAlive,
                          webservice::client::SystemSettings::Ignore, "127.0.0.1",
                          proxy.service().port(), c.user, c.password);
    manager.refreshDevices();

    // Fatal on a mismatch, because request(0) below needs a recorded request; exactly one also
    // shows that nothing was sent twice.
    ASSERT_EQ(proxy.service().requestCount(), 1u);
    const testing::Request request = proxy.service().request(0);
    EXPECT_EQ(request.target, endpoint);
    if (c.sendsAccount)
        EXPECT_EQ(request.header("Proxy-Authorization"), basicAuthorization(c.user, c.password));
    else
        EXPECT_FALSE(request.hasHeader("Proxy-Authorization"));
    // The account is meant for the proxy alone. In this header it would be passed on to the
    // service as a login there.
    EXPECT_FALSE(request.hasHeader("Authorization"));
}

// The colon in "s3cr:et" is deliberate: Basic credentials are split at the first colon, so a
// password may contain one and must still arrive whole.
INSTANTIATE_TEST_SUITE_P(Proxy, ProxyAccount,
                         ::testing::Values(AccountCase{"UserAndPassword", "anna", "s3cr:et", true},
                                           AccountCase{"UserOnly", "anna", "", false},
                                           AccountCase{"PasswordOnly", "", "s3cret", false},
                                           AccountCase{"Neither", "", "", false}),
                         [](const auto& info) { return info.param.name; });

TEST(Proxy, PortZeroMeansNoProxy)
{
    testing::FakeMivex service;
    // Host and account are filled in and only the port is 0, so the port alone must switch the
    // proxy off.
    DeviceManager manager(
        service.url() + "/DeviceManager", webservice::client::HttpConnections::KeepAlive,
        webservice::client::SystemSettings::Ignore, "127.0.0.1", 0, "anna", "s3cret");
    manager.refreshDevices();
    ASSERT_EQ(service.service().requestCount(), 1u);
    // A request sent directly carries just the path; the absolute URL here would mean that the
    // client still wrote it for a proxy.
    EXPECT_EQ(service.service().request(0).target, "/DeviceManager");
    EXPECT_FALSE(service.service().request(0).hasHeader("Proxy-Authorization"));
}

// A status line with which the proxy turns the client away, for a plain request or for the CONNECT
// of an "https" endpoint.
struct RefusalCase
{
    int status;
    std::string reason;
    bool https;
};

void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.status << ' ' << c.reason << (c.https ? " through a tunnel" : "");
}

class ProxyRefusal : public ::testing::TestWithParam<RefusalCase>
{
};

TEST_P(ProxyRefusal, IsReportedWithItsStatus)
{
    const RefusalCase& c = GetParam();
    testing::FakeService proxy(
        [c](const testing::Request&) { return testing::Reply::http(c.status, c.reason); });
    const std::string endpoint =
        c.https ? "https://localhost:1/DeviceManager" : "http://localhost:1/DeviceManager";
    DeviceManager manager(endpoint, webservice::client::HttpConnections::KeepAlive,
                          webservice::client::SystemSettings::Ignore, "127.0.0.1", proxy.port(),
                          "anna", "s3cret");
    const std::string message = failureOf([&] { manager.refreshDevices(); });
    // Status and reason must stand together as in the status line, for example "407 Proxy
    // Authentication Required".
    EXPECT_NE(message.find(std::to_string(c.status) + " " + c.reason), std::string::npos)
        << message;
    // Only "https" asks for a tunnel, so only there must the text say that the tunnel was refused,
    // which tells it from an answer of the service.
    if (c.https) {
        EXPECT_NE(message.find("proxy refused the tunnel"), std::string::npos) << message;
        EXPECT_EQ(proxy.request(0).method, "CONNECT");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Proxy, ProxyRefusal,
    ::testing::Values(RefusalCase{407, "Proxy Authentication Required", false},
                      RefusalCase{401, "Unauthorized", false}, RefusalCase{403, "Forbidden", false},
                      RefusalCase{407, "Proxy Authentication Required", true},
                      RefusalCase{401, "Unauthorized", true}, RefusalCase{403, "Forbidden", true}),
    [](const auto& info) {
        // Test names allow no spaces, so the reason is left out. Status and kind are enough to
        // keep them unique, as in "407Plain" and "407Tunnel".
        return std::to_string(info.param.status) + (info.param.https ? "Tunnel" : "Plain");
    });

/// A session through a real tinyproxy.
class ThroughTinyproxy : public ::testing::Test
{
protected:
    // Takes a device from creation through open, a keep-alive and close with the given proxy
    // account. A failed ASSERT leaves only this helper, so the caller's checks on the recorded
    // requests still run.
    void runSession(testing::FakeMivex& service, const std::string& user,
                    const std::string& password)
    {
        service.setDevices({testing::FakeMivex::device(7, kRecorderType, 0)});
        DeviceManager manager(service.url() + "/DeviceManager",
                              webservice::client::HttpConnections::KeepAlive,
                              webservice::client::SystemSettings::Ignore, proxy_.host(),
                              proxy_.port(), user, password);
        // The factory has to be registered before createDevice, which relies on it to build a
        // device of this type.
        manager.registerDeviceType(kRecorderType, recorderFactory(std::make_shared<HookProbe>()));
        ASSERT_TRUE(manager.isServiceAvailable()) << proxy_.log();
        boost::shared_ptr<webservice::client::Device> device = manager.createDevice(kRecorderType);
        ASSERT_TRUE(device);
        device->open(webservice::client::KeepAlive::On, 1);
        // Waiting for a keep-alive shows that the session goes on working through the proxy after
        // the open, not just that it could be started.
        EXPECT_TRUE(service.waitFor("keepAlive", 1));
        device->close();
        EXPECT_EQ(service.count("close"), 1u);
    }

    // Declared before proxy_, so the variables are cleared before tinyproxy is constructed and
    // stay so until it is destroyed.
    CleanNetworkEnvironment environment_;
    Tinyproxy proxy_;
};

TEST_F(ThroughTinyproxy, PlainHttpSession)
{
    testing::FakeMivex service;
    runSession(service, proxy_.user(), proxy_.password());
    // Tinyproxy turns the absolute URL back into a path, adds Via and keeps the account to itself.
    // Via is thus the proof that a request did not go directly to the service.
    for (const testing::Request& request : service.service().requests()) {
        EXPECT_EQ(request.target, "/DeviceManager");
        // A missing header becomes an empty text, which fails the check instead of throwing.
        EXPECT_NE(request.header("Via").value_or("").find("tinyproxy"), std::string::npos);
        EXPECT_FALSE(request.hasHeader("Proxy-Authorization"));
    }
}

TEST_F(ThroughTinyproxy, HttpsSessionInsideTheTunnelCarriesNoProxyCredentials)
{
    // The certificate is issued for localhost by the test CA, which environment_ makes trusted, so
    // the handshake inside the tunnel can be verified.
    testing::FakeMivex service(TestCertificates::instance().server(CertificateKind::Localhost));
    runSession(service, proxy_.user(), proxy_.password());
    // Without a minimum, the loop below would pass on an empty list of requests.
    ASSERT_GE(service.service().requestCount(), 5u);
    for (const testing::Request& request : service.service().requests()) {
        EXPECT_EQ(request.target, "/DeviceManager")
            << "inside the tunnel the request line is the path";
        EXPECT_FALSE(request.hasHeader("Proxy-Authorization"))
            << "the proxy's password reached the service";
        EXPECT_FALSE(request.hasHeader("Via")) << "the request went round the tunnel";
    }
}

// An account that tinyproxy turns away, with the status expected in the message: "401" for a wrong
// password, "407" when none is sent.
struct BadAccountCase
{
    std::string name;
    std::string user;
    std::string password;
    std::string status;
};

void PrintTo(const BadAccountCase& c, std::ostream* os)
{
    *os << c.name;
}

// The bool chooses the endpoint: true for "https" through a tunnel, false for plain HTTP.
class TinyproxyAccount : public ::testing::TestWithParam<std::tuple<BadAccountCase, bool>>
{
protected:
    CleanNetworkEnvironment environment_;
};

TEST_P(TinyproxyAccount, IsRefusedByTheProxy)
{
    const auto& [c, https] = GetParam();
    Tinyproxy proxy;
    // Held by pointer because the choice between the TLS and the plain constructor is made at run
    // time.
    std::unique_ptr<testing::FakeMivex> service =
        https ? std::make_unique<testing::FakeMivex>(
            TestCertificates::instance().server(CertificateKind::Localhost))
              : std::make_unique<testing::FakeMivex>();
    DeviceManager manager(service->url(), webservice::client::HttpConnections::KeepAlive,
                          webservice::client::SystemSettings::Ignore, proxy.host(), proxy.port(),
                          c.user, c.password);
    const std::string message = failureOf([&] { manager.refreshDevices(); });
    EXPECT_NE(message.find(c.status), std::string::npos) << message;
    // The service is up and reachable, so a count of zero shows that the proxy stopped the request
    // before passing anything on.
    EXPECT_EQ(service->service().requestCount(), 0u);
}

// Two accounts times two kinds of endpoint give four tests, from WrongPasswordPlain to
// NoAccountTunnel.
INSTANTIATE_TEST_SUITE_P(
    Proxy, TinyproxyAccount,
    ::testing::Combine(::testing::Values(BadAccountCase{"WrongPassword", "proxyuser", "wrong",
                                                        "401"},
                                         BadAccountCase{"NoAccount", "", "", "407"}),
                       ::testing::Bool()),
    [](const auto& info) {
        return std::get<0>(info.param).name + (std::get<1>(info.param) ? "Tunnel" : "Plain");
    });

} // namespace
} // namespace zel::test
