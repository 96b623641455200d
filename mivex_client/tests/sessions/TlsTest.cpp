// TLS: the server must verify against the trusted CAs (the test CA through
// SSL_CERT_FILE) and its name must match the host, checked by OpenSSL in the
// handshake; TLS below 1.2 is refused. This holds for the configured
// connection and for the system-settings transport alike, and for a context
// reset after a failed exchange. The contexts of a pool resume the TLS
// session of the first handshake, and a resumed session is still checked
// against the server's name.

#include "SessionSupport.h"

#include "zel/webservice/client/SoapCache.h"
#include "zel/webservice/client/SoapLease.h"
#include "zel/webservice/client/Transport.h"

#include <zel/testing/TestCertificates.h>

#include "soapH.h"

#include <gtest/gtest.h>

#include <openssl/ssl.h>

namespace zel::test {
namespace {

using testing::CertificateKind;
using testing::TestCertificates;
using webservice::client::DeviceManager;

enum class Transport { Configured, SystemSettings };

std::string nameOf(Transport transport)
{
    return transport == Transport::Configured ? "Configured" : "SystemSettings";
}

void PrintTo(Transport transport, std::ostream* os)
{
    *os << nameOf(transport);
}

std::unique_ptr<DeviceManager> managerFor(const std::string& url, Transport transport)
{
    return std::make_unique<DeviceManager>(url, webservice::client::HttpConnections::KeepAlive,
                                           transport == Transport::SystemSettings
                                               ? webservice::client::SystemSettings::Use
                                               : webservice::client::SystemSettings::Ignore,
                                           "", 0, "", "");
}

struct CertificateCase
{
    std::string name;
    CertificateKind kind;
    std::string host;  // empty: the service's own URL
    std::string cause; // empty: the session works
};

void PrintTo(const CertificateCase& c, std::ostream* os)
{
    *os << c.name;
}

class Certificate : public ::testing::TestWithParam<std::tuple<CertificateCase, Transport>>
{
protected:
    CleanNetworkEnvironment environment_;
};

TEST_P(Certificate, IsVerifiedBeforeAnythingIsSent)
{
    const auto& [c, transport] = GetParam();
    testing::FakeMivex service(TestCertificates::instance().server(c.kind));
    service.setDevices({testing::FakeMivex::device(1, kRecorderType)});
    auto manager =
        managerFor(c.host.empty() ? service.url() : service.service().url(c.host), transport);

    if (c.cause.empty()) {
        manager->refreshDevices();
        EXPECT_EQ(manager->devices().size(), 1u);
        return;
    }
    const std::string message = failureOf([&] { manager->refreshDevices(); });
    EXPECT_NE(message.find(c.cause), std::string::npos) << message;
    EXPECT_EQ(service.service().requestCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Tls, Certificate,
    ::testing::Combine(
        ::testing::Values(
            CertificateCase{"Verified", CertificateKind::Localhost, "", ""},
            CertificateCase{"VerifiedByIpAddress", CertificateKind::Localhost, "127.0.0.1", ""},
            CertificateCase{"OtherHost", CertificateKind::OtherHost, "", "hostname mismatch"},
            CertificateCase{"OtherHostByIpAddress", CertificateKind::OtherHost, "127.0.0.1",
                            "IP address mismatch"},
            CertificateCase{"EmbeddedNul", CertificateKind::EmbeddedNul, "", "hostname mismatch"},
            CertificateCase{"Expired", CertificateKind::Expired, "", "certificate has expired"},
            CertificateCase{"SelfSigned", CertificateKind::SelfSigned, "",
                            "self-signed certificate"}),
        ::testing::Values(Transport::Configured, Transport::SystemSettings)),
    [](const auto& info) {
        return std::get<0>(info.param).name + nameOf(std::get<1>(info.param));
    });

class OldTlsVersion : public ::testing::TestWithParam<std::tuple<testing::TlsVersion, Transport>>
{
protected:
    CleanNetworkEnvironment environment_;
};

TEST_P(OldTlsVersion, IsRefused)
{
    testing::TlsOptions tls = TestCertificates::instance().server(CertificateKind::Localhost);
    tls.minVersion = std::get<0>(GetParam());
    tls.maxVersion = std::get<0>(GetParam());
    testing::FakeMivex service(tls);
    auto manager = managerFor(service.url(), std::get<1>(GetParam()));
    const std::string message = failureOf([&] { manager->refreshDevices(); });
    EXPECT_NE(message.find("protocol version"), std::string::npos) << message;
    EXPECT_EQ(service.service().requestCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Tls, OldTlsVersion,
    ::testing::Combine(::testing::Values(testing::TlsVersion::Tls1_0, testing::TlsVersion::Tls1_1),
                       ::testing::Values(Transport::Configured, Transport::SystemSettings)),
    [](const auto& info) {
        return testing::nameOf(std::get<0>(info.param)) + nameOf(std::get<1>(info.param));
    });

// TLS 1.2 is spoken with ECDHE and an AEAD cipher only: a server that
// offers CBC suites alone is refused, one that offers ECDHE with AES-GCM or
// ChaCha20-Poly1305 is read. (The test certificates carry EC keys, with
// which no static key exchange exists; the client's list names none.)
TEST(Tls, TheClientOffersOnlyEcdheWithAnAeadCipherInTls12)
{
    CleanNetworkEnvironment environment;
    struct Case
    {
        const char* ciphers;
        bool accepted;
    };
    for (const Case& c :
         {Case{"ECDHE-ECDSA-AES128-SHA:ECDHE-ECDSA-AES256-SHA384", false},
          Case{"ECDHE-ECDSA-AES128-SHA256", false}, Case{"ECDHE-ECDSA-AES256-GCM-SHA384", true},
          Case{"ECDHE-ECDSA-CHACHA20-POLY1305", true}}) {
        SCOPED_TRACE(c.ciphers);
        testing::TlsOptions tls = TestCertificates::instance().server(CertificateKind::Localhost);
        tls.maxVersion = testing::TlsVersion::Tls1_2;
        tls.ciphers = c.ciphers;
        testing::FakeMivex service(tls);
        auto manager = managerFor(service.url(), Transport::Configured);
        if (c.accepted) {
            EXPECT_NO_THROW(manager->refreshDevices());
        } else {
            const std::string message = failureOf([&] { manager->refreshDevices(); });
            EXPECT_NE(message.find("handshake"), std::string::npos) << message;
            EXPECT_EQ(service.service().requestCount(), 0u);
        }
    }
}

class TlsTransport : public ::testing::TestWithParam<Transport>
{
protected:
    CleanNetworkEnvironment environment_;
};

// A failed exchange resets the leased context to a fresh copy of the
// prototype; the copies must verify all the same. Six attempts go round the
// pool of four more than once.
TEST_P(TlsTransport, ResetContextsStillVerify)
{
    testing::FakeMivex service(TestCertificates::instance().server(CertificateKind::EmbeddedNul));
    auto manager = managerFor(service.url(), GetParam());
    for (int attempt = 0; attempt < 6; ++attempt) {
        const std::string message = failureOf([&] { manager->refreshDevices(); });
        EXPECT_NE(message.find("hostname mismatch"), std::string::npos)
            << attempt << ": " << message;
    }
    EXPECT_EQ(service.service().requestCount(), 0u);
}

TEST_P(TlsTransport, TheSchemeIsMatchedInAnyCase)
{
    testing::FakeMivex service(TestCertificates::instance().server(CertificateKind::Localhost));
    std::string url = service.url();
    url.replace(0, 5, "HtTpS");
    auto manager = managerFor(url, GetParam());
    EXPECT_TRUE(manager->isServiceAvailable());
}

INSTANTIATE_TEST_SUITE_P(Tls, TlsTransport,
                         ::testing::Values(Transport::Configured, Transport::SystemSettings),
                         [](const auto& info) { return nameOf(info.param); });

// A context configured for plain HTTP has no TLS client of ours. The runtime
// would make one of its own on demand, whose weaker name check accepts the
// embedded-NUL certificate; it is refused instead.
TEST(Tls, NoTlsIsOpenedWithoutOurVerifyingSetUp)
{
    CleanNetworkEnvironment environment;
    testing::FakeMivex plain;
    testing::FakeMivex impostor(TestCertificates::instance().server(CertificateKind::EmbeddedNul));
    auto manager = plainManager(plain.url());
    webservice::client::SoapLease lease(*manager->cache(), webservice::client::OnFailure::Report);
    zdev__listResponse reply;
    const std::string endpoint = impostor.url();
    EXPECT_NE(soap_call_zdev__list(lease.soap(), endpoint.c_str(), "", reply), SOAP_OK);
    const std::string message = webservice::client::completeAndDescribeFault(lease.soap());
    lease.release();
    EXPECT_NE(message.find("TLS refused"), std::string::npos) << message;
    EXPECT_EQ(impostor.service().requestCount(), 0u);
}

/// One exchange on a context of its own, held while `inspect` looks at it.
template <typename Inspect>
std::string listOnOwnContext(DeviceManager& manager, Inspect inspect)
{
    webservice::client::SoapLease lease(*manager.cache(), webservice::client::OnFailure::Report);
    zdev__listResponse reply;
    std::string message;
    if (soap_call_zdev__list(lease.soap(), lease.endpoint(), "", reply) != SOAP_OK)
        message = webservice::client::completeAndDescribeFault(lease.soap());
    else
        inspect(lease.soap());
    lease.release();
    return message;
}

TEST(Tls, ContextsOfAPoolResumeTheFirstSession)
{
    CleanNetworkEnvironment environment;
    testing::FakeMivex service(TestCertificates::instance().server(CertificateKind::Localhost));
    auto manager = managerFor(service.url(), Transport::Configured);
    // Two leases at once: two contexts, two connections.
    webservice::client::SoapLease first(*manager->cache(), webservice::client::OnFailure::Report);
    zdev__listResponse reply;
    ASSERT_EQ(soap_call_zdev__list(first.soap(), first.endpoint(), "", reply), SOAP_OK);
    ASSERT_NE(first.soap()->ssl, nullptr);
    EXPECT_FALSE(SSL_session_reused(first.soap()->ssl));
    bool resumed = false;
    EXPECT_EQ(
        listOnOwnContext(*manager,
                         [&](soap* context) { resumed = SSL_session_reused(context->ssl) == 1; }),
        "");
    EXPECT_TRUE(resumed);
    first.release();
}

// A resumed handshake shows no certificate to check: the one its session
// carries is checked again against the name the context expects.
TEST(Tls, AResumedSessionIsCheckedAgainstTheExpectedName)
{
    CleanNetworkEnvironment environment;
    testing::FakeMivex service(TestCertificates::instance().server(CertificateKind::Localhost));
    auto manager = managerFor(service.url(), Transport::Configured);
    webservice::client::SoapLease first(*manager->cache(), webservice::client::OnFailure::Report);
    zdev__listResponse reply;
    ASSERT_EQ(soap_call_zdev__list(first.soap(), first.endpoint(), "", reply), SOAP_OK);
    const std::size_t requests = service.service().requestCount();
    // All contexts of the pool share the TLS client and with it the name.
    ASSERT_TRUE(webservice::client::transport::expectServerName(first.soap(), "other.example"));
    const std::string message = listOnOwnContext(*manager, [](soap*) {});
    EXPECT_NE(message.find("does not name the server"), std::string::npos) << message;
    EXPECT_EQ(service.service().requestCount(), requests);
    first.release();
}

} // namespace
} // namespace zel::test
