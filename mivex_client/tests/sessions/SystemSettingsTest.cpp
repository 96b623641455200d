// The system's connection settings: on this platform the desktop's proxy
// configuration as libproxy resolves it, here from http_proxy, https_proxy
// and no_proxy, applied per request by a plugin on every leased context.

#include "SessionSupport.h"

#include "zel/webservice/client/SoapCache.h"
#include "zel/webservice/client/SoapLease.h"
#include "zel/webservice/client/SystemProxyPlugin.h"
#include "zel/webservice/client/Transport.h"

#include <zel/testing/TestCertificates.h>
#include <zel/testing/Tinyproxy.h>

#include "soapH.h"

#include <gtest/gtest.h>

#include <optional>

namespace zel::test {
namespace {

using testing::CertificateKind;
using testing::EnvVarGuard;
using testing::TestCertificates;
using testing::Tinyproxy;
using webservice::client::DeviceManager;
using webservice::client::SoapLease;
using webservice::client::transport::parseProxyUrl;
using webservice::client::transport::ProxyRoute;
using webservice::client::transport::systemProxyPluginId;

std::unique_ptr<DeviceManager> systemManager(const std::string& url)
{
    return std::make_unique<DeviceManager>(url + "/DeviceManager",
                                           webservice::client::HttpConnections::KeepAlive,
                                           webservice::client::SystemSettings::Use, "", 0, "", "");
}

bool viaProxy(const testing::Request& request)
{
    return request.header("Via").value_or("").find("tinyproxy") != std::string::npos;
}

class SystemSettings : public ::testing::Test
{
protected:
    /// "http://user:password@127.0.0.1:port" of the tinyproxy.
    std::string proxyUrl(const std::string& password) const
    {
        return "http://" + proxy_.user() + ":" + password
               + "@127.0.0.1:" + std::to_string(proxy_.port());
    }

    CleanNetworkEnvironment environment_;
    Tinyproxy proxy_;
};

TEST_F(SystemSettings, PlainHttpGoesThroughTheProxyOfTheEnvironment)
{
    EnvVarGuard proxy("http_proxy", proxyUrl(proxy_.password()));
    testing::FakeMivex service;
    auto manager = systemManager(service.url());
    manager->refreshDevices();
    ASSERT_EQ(service.service().requestCount(), 1u);
    EXPECT_TRUE(viaProxy(service.service().request(0)));
    EXPECT_EQ(service.service().request(0).target, "/DeviceManager");
}

TEST_F(SystemSettings, HttpsGoesThroughATunnelAndIsVerified)
{
    EnvVarGuard proxy("https_proxy", proxyUrl(proxy_.password()));
    testing::FakeMivex service(TestCertificates::instance().server(CertificateKind::Localhost));
    auto manager = systemManager(service.url());
    manager->refreshDevices();
    manager->refreshDevices();
    EXPECT_NE(proxy_.log().find("CONNECT"), std::string::npos) << proxy_.log();
    for (const testing::Request& request : service.service().requests()) {
        EXPECT_EQ(request.target, "/DeviceManager");
        EXPECT_FALSE(request.hasHeader("Proxy-Authorization"));
    }

    testing::FakeMivex impostor(TestCertificates::instance().server(CertificateKind::EmbeddedNul));
    auto refused = systemManager(impostor.url());
    const std::string message = failureOf([&] { refused->refreshDevices(); });
    EXPECT_NE(message.find("hostname mismatch"), std::string::npos) << message;
    EXPECT_EQ(impostor.service().requestCount(), 0u);
}

TEST_F(SystemSettings, AWrongPasswordInTheEnvironmentIsRefusedByTheProxy)
{
    EnvVarGuard proxy("http_proxy", proxyUrl("wrong"));
    testing::FakeMivex service;
    auto manager = systemManager(service.url());
    const std::string message = failureOf([&] { manager->refreshDevices(); });
    EXPECT_NE(message.find("401"), std::string::npos) << message;
    EXPECT_EQ(service.service().requestCount(), 0u);
}

TEST_F(SystemSettings, WithoutProxySettingsTheServiceIsReachedDirectly)
{
    testing::FakeMivex service;
    auto manager = systemManager(service.url());
    manager->refreshDevices();
    {
        EnvVarGuard proxy("http_proxy", proxyUrl(proxy_.password()));
        EnvVarGuard bypass("no_proxy", "127.0.0.1");
        manager->refreshDevices();
    }
    ASSERT_EQ(service.service().requestCount(), 2u);
    EXPECT_FALSE(viaProxy(service.service().request(0)));
    EXPECT_FALSE(viaProxy(service.service().request(1)));
}

// The settings are asked at every request, also on a kept-alive connection.
TEST_F(SystemSettings, EveryRequestFollowsTheCurrentSettings)
{
    testing::FakeMivex service;
    auto manager = systemManager(service.url());
    SoapLease lease(*manager->cache(), webservice::client::OnFailure::Report);
    zdev__listResponse reply;
    EXPECT_EQ(soap_call_zdev__list(lease.soap(), lease.endpoint(), "", reply), SOAP_OK);
    {
        EnvVarGuard proxy("http_proxy", proxyUrl(proxy_.password()));
        EXPECT_EQ(soap_call_zdev__list(lease.soap(), lease.endpoint(), "", reply), SOAP_OK);
    }
    EXPECT_EQ(soap_call_zdev__list(lease.soap(), lease.endpoint(), "", reply), SOAP_OK);
    lease.release();
    ASSERT_EQ(service.service().requestCount(), 3u);
    EXPECT_FALSE(viaProxy(service.service().request(0)));
    EXPECT_TRUE(viaProxy(service.service().request(1)));
    EXPECT_FALSE(viaProxy(service.service().request(2)));
}

TEST_F(SystemSettings, AProxyOfAnotherKindIsNotGoneAround)
{
    EnvVarGuard proxy("http_proxy", "socks5://127.0.0.1:1");
    testing::FakeMivex service;
    auto manager = systemManager(service.url());
    const std::string message = failureOf([&] { manager->refreshDevices(); });
    EXPECT_NE(message.find("proxies of a kind this client cannot use"), std::string::npos)
        << message;
    EXPECT_EQ(service.service().requestCount(), 0u);
}

// The transport is a plugin on leased contexts only; the process-wide flag
// follows the manager constructed last.
TEST_F(SystemSettings, ThePluginIsOnLeasedContextsOnly)
{
    testing::FakeMivex service;
    auto manager = systemManager(service.url());
    EXPECT_TRUE(webservice::client::useWinInetTransport);
    {
        SoapLease lease(*manager->cache(), webservice::client::OnFailure::Report);
        void* plugin = soap_lookup_plugin(lease.soap(), systemProxyPluginId);
        EXPECT_NE(plugin, nullptr);
        webservice::client::transport::prepareLease(lease.soap());
        EXPECT_EQ(soap_lookup_plugin(lease.soap(), systemProxyPluginId), plugin)
            << "registered once";
        lease.release();
    }
    EXPECT_EQ(soap_lookup_plugin(manager->cache()->prototype().context(), systemProxyPluginId),
              nullptr);

    auto plain = plainManager(service.url());
    EXPECT_FALSE(webservice::client::useWinInetTransport);
    SoapLease lease(*plain->cache(), webservice::client::OnFailure::Report);
    EXPECT_EQ(soap_lookup_plugin(lease.soap(), systemProxyPluginId), nullptr);
}

struct ProxyUrlCase
{
    std::string name;
    std::string url;
    std::optional<ProxyRoute> route;
};

void PrintTo(const ProxyUrlCase& c, std::ostream* os)
{
    *os << c.name;
}

class ProxyUrl : public ::testing::TestWithParam<ProxyUrlCase>
{
};

TEST_P(ProxyUrl, IsReadAsLibproxyWritesIt)
{
    const ProxyUrlCase& c = GetParam();
    ProxyRoute route;
    route.host = "untouched";
    EXPECT_EQ(parseProxyUrl(c.url, route), c.route.has_value());
    if (c.route)
        EXPECT_TRUE(route == *c.route)
            << route.host << ":" << route.port << " " << route.user << "/" << route.password;
    else
        EXPECT_EQ(route.host, "untouched");
}

ProxyRoute proxyAt(std::string host, int port, std::string user = {}, std::string password = {})
{
    return ProxyRoute{false, std::move(host), port, std::move(user), std::move(password)};
}

INSTANTIATE_TEST_SUITE_P(
    SystemSettings, ProxyUrl,
    ::testing::Values(
        ProxyUrlCase{"Direct", "direct://", ProxyRoute{}},
        ProxyUrlCase{"HostAndPort", "http://proxy.example:3128", proxyAt("proxy.example", 3128)},
        ProxyUrlCase{"SchemeInCapitalsAndSlash", "HTTP://proxy.example:3128/",
                     proxyAt("proxy.example", 3128)},
        ProxyUrlCase{"DefaultPort", "http://proxy.example", proxyAt("proxy.example", 80)},
        ProxyUrlCase{"PercentEncodedAccount", "http://us%40er:p%3Aw@10.0.0.1:8080",
                     proxyAt("10.0.0.1", 8080, "us@er", "p:w")},
        ProxyUrlCase{"Ipv6Host", "http://[::1]:3128", proxyAt("::1", 3128)},
        ProxyUrlCase{"Socks", "socks5://proxy.example:1080", std::nullopt},
        ProxyUrlCase{"HttpsProxy", "https://proxy.example:443", std::nullopt},
        ProxyUrlCase{"PortZero", "http://proxy.example:0", std::nullopt},
        ProxyUrlCase{"PortNotANumber", "http://proxy.example:http", std::nullopt},
        ProxyUrlCase{"NoHost", "http://:3128", std::nullopt}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace zel::test
