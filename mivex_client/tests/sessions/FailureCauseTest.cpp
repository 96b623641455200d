// Every failed connection and exchange is told by its cause: each kind of
// Failure is driven from a real peer (a closed port, a port that never
// answers, plain and TLS servers with the test certificates, a real
// tinyproxy, mivexd, broken replies), and its text names the detail and
// never a password.

#include "MivexdProcess.h"
#include "SessionSupport.h"

#include "zel/webservice/client/BoundsForTests.h"

#include <zel/mivex/client/Mivex.h>
#include <zel/testing/Ports.h>
#include <zel/testing/TestCertificates.h>
#include <zel/testing/Tinyproxy.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace zel::test {
namespace {

using mivex::client::ConnectionParameters;
using mivex::client::Failure;
using mivex::client::Mivex;
using testing::CertificateKind;
using testing::FakeService;
using testing::Reply;
using testing::Request;
using testing::TestCertificates;
using Kind = Failure::Kind;

const std::string kUserPassword = "user-secret-pw-4711";
const std::string kProxyPassword = "proxy-secret-pw-0815";

/// The peers of one case and the parameters that reach them; the peers
/// live as long as the case.
struct Scenario
{
    ConnectionParameters parameters;
    std::vector<std::shared_ptr<void>> peers;
    std::vector<testing::EnvVarGuard> environment;
    /// Text the failure must name, besides the case's own parts.
    std::vector<std::string> names;

    template <typename Peer>
    Peer& keep(std::shared_ptr<Peer> peer)
    {
        peers.push_back(peer);
        return *peer;
    }
};

/// A user with a password on every case, so that a leak would show.
ConnectionParameters toUrl(const std::string& url)
{
    ConnectionParameters p;
    p.url = url;
    p.user = "anna";
    p.password = kUserPassword;
    return p;
}

std::string local(int port, const std::string& scheme = "http", const std::string& host = "127.0.0.1")
{
    return scheme + "://" + host + ":" + std::to_string(port);
}

Scenario againstFake(std::function<Reply(const Request&)> handler, const std::string& scheme = "http")
{
    Scenario s;
    auto& service = s.keep(std::make_shared<FakeService>(std::move(handler)));
    s.parameters = toUrl(local(service.port(), scheme));
    s.names = {"127.0.0.1:" + std::to_string(service.port())};
    return s;
}

Scenario againstTls(CertificateKind kind, const std::string& host = "localhost")
{
    Scenario s;
    auto& service = s.keep(std::make_shared<ZdevService>(TestCertificates::instance().server(kind)));
    service.setDevices({ZdevService::device(1, "Mivex")});
    s.parameters = toUrl(service.fake().url(host));
    s.names = {host};
    return s;
}

/// An https service behind a real tinyproxy that wants an account.
Scenario behindTinyproxy(const std::string& proxyUser, const std::string& proxyPassword)
{
    Scenario s = againstTls(CertificateKind::Localhost);
    auto& proxy = s.keep(std::make_shared<testing::Tinyproxy>("proxyuser", kProxyPassword));
    s.parameters.proxyHost = "127.0.0.1";
    s.parameters.proxyPort = static_cast<std::uint16_t>(proxy.port());
    s.parameters.proxyUser = proxyUser;
    s.parameters.proxyPassword = proxyPassword;
    s.names = {"127.0.0.1:" + std::to_string(proxy.port())};
    return s;
}

Scenario againstMivexd()
{
    Scenario s;
    auto& directory = s.keep(std::make_shared<testing::TempDir>("failure-cause-mivexd"));
    auto& server = s.keep(std::make_shared<mivexd::test::MivexdServer>(
        mivexd::test::makeDemoDatabase(directory)));
    s.parameters = toUrl(server.url());
    return s;
}

std::string listReply(const std::string& devices)
{
    return testing::soap11Envelope(testing::qualifiedElement(
        "d", testing::deviceManagerNamespace(), "listResponse", devices));
}

struct CauseCase
{
    std::string name;
    std::function<Scenario()> make;
    Kind kind;
    std::vector<std::string> parts; // the text names these too
};

const std::vector<CauseCase>& causeCases()
{
    static const std::vector<CauseCase> cases = {
        {"ClosedPort",
         [] {
             Scenario s;
             auto& port = s.keep(std::make_shared<testing::ClosedPort>());
             s.parameters = toUrl(local(port.port()));
             s.names = {"127.0.0.1:" + std::to_string(port.port())};
             return s;
         },
         Kind::ConnectionRefused, {"refused"}},
        {"UnresolvableName", [] { return Scenario{toUrl("http://no-such-host.invalid:8080"), {}, {}, {}}; },
         Kind::NameNotResolved, {"no-such-host.invalid"}},
        {"NoAnswerToConnect",
         [] {
             Scenario s;
             auto& port = s.keep(std::make_shared<testing::UnansweredPort>());
             s.parameters = toUrl(local(port.port()));
             s.names = {"127.0.0.1:" + std::to_string(port.port())};
             return s;
         },
         Kind::ConnectTimeout, {"connect time-out of 2 s"}},
        {"AcceptsButNeverAnswers", [] { return againstFake([](const Request&) { return Reply::neverAnswer(); }); },
         Kind::ReplyTimeout, {"receive time-out of 1 s"}},
        {"NoSchemeInAddress",
         [] {
             Scenario s;
             auto& port = s.keep(std::make_shared<testing::ClosedPort>());
             s.parameters = toUrl("127.0.0.1:" + std::to_string(port.port()));
             return s;
         },
         Kind::InvalidAddress, {"no scheme", "http://HOST:PORT"}},
        {"HttpsAgainstPlainServer",
         [] { return againstFake([](const Request&) { return Reply::ok("x"); }, "https"); },
         Kind::TlsHandshakeFailed, {"TLS handshake"}},
        {"HttpAgainstTlsServer",
         [] {
             Scenario s = againstTls(CertificateKind::Localhost, "127.0.0.1");
             s.parameters.url = "http" + s.parameters.url.substr(5);
             return s;
         },
         Kind::ConnectionLost, {"https://"}},
        {"CertificateForAnotherName", [] { return againstTls(CertificateKind::OtherHost); },
         Kind::CertificateWrongName, {"other.example"}},
        {"ExpiredCertificate", [] { return againstTls(CertificateKind::Expired); },
         Kind::CertificateExpired, {"expired on", "CN = localhost"}},
        {"SelfSignedCertificate", [] { return againstTls(CertificateKind::SelfSigned); },
         Kind::CertificateUntrusted, {"self-signed", "SSL_CERT_FILE"}},
        {"CertificateOfAnUnknownCa",
         [] {
             Scenario s = againstTls(CertificateKind::Localhost);
             auto& directory = s.keep(std::make_shared<testing::TempDir>("failure-cause-ca"));
             directory.writeFile("empty.pem", "");
             s.environment.emplace_back("SSL_CERT_FILE", directory.file("empty.pem"));
             return s;
         },
         Kind::CertificateUntrusted, {"issued by", "does not trust", "SSL_CERT_FILE"}},
        {"ProxyWantsCredentials", [] { return behindTinyproxy("", ""); }, Kind::ProxyCredentials,
         {"asked for a user name and password", "407"}},
        {"ProxyRefusesTheCredentials", [] { return behindTinyproxy("proxyuser", "not-" + kProxyPassword); },
         Kind::ProxyCredentials, {"refused the user name and password", "proxyuser"}},
        {"ProxyUnreachable",
         [] {
             Scenario s = againstTls(CertificateKind::Localhost);
             auto& port = s.keep(std::make_shared<testing::ClosedPort>());
             s.parameters.proxyHost = "127.0.0.1";
             s.parameters.proxyPort = static_cast<std::uint16_t>(port.port());
             s.names = {"proxy 127.0.0.1:" + std::to_string(port.port())};
             return s;
         },
         Kind::ProxyUnreachable, {"refused"}},
        {"ProxyRefusesTheTunnel",
         [] {
             Scenario s = againstTls(CertificateKind::Localhost);
             auto& proxy = s.keep(std::make_shared<FakeService>(
                 [](const Request&) { return Reply::http(403, "Forbidden", "no"); }));
             s.parameters.proxyHost = "127.0.0.1";
             s.parameters.proxyPort = static_cast<std::uint16_t>(proxy.port());
             s.names = {"proxy 127.0.0.1:" + std::to_string(proxy.port())};
             return s;
         },
         Kind::ProxyRefusedTunnel, {"403 Forbidden", "localhost:"}},
        {"Http500",
         [] {
             return againstFake([](const Request&) {
                 return Reply::http(500, "Internal Server Error", "<html>broken</html>")
                     .withContentType("text/html");
             });
         },
         Kind::HttpError, {"HTTP 500 Internal Server Error"}},
        {"NotSoap",
         [] {
             return againstFake([](const Request&) {
                 return Reply::ok("<html><body>It works!</body></html>").withContentType("text/html");
             });
         },
         Kind::NotMivexService, {"not a Mivex service", "text/html"}},
        {"NoMivexDevice",
         [] {
             return againstFake([](const Request&) {
                 return Reply::ok(listReply("<d:devices><d:id>3</d:id><d:type>Printer</d:type>"
                                            "<d:maxTimeout>30</d:maxTimeout></d:devices>"));
             });
         },
         Kind::NoMivexDevice, {"\"Mivex\"", "id 3, type \"Printer\", time-out 30 s"}},
        {"WrongPasswordAtMivexd", [] { return againstMivexd(); }, Kind::SessionRefused,
         {"user \"anna\"", "wrong user name or password"}},
        {"OversizedReply",
         [] {
             return againstFake([](const Request&) {
                 // A device list whose description runs on for 4 MiB.
                 const std::string reply = listReply("<d:devices><d:id>1</d:id><d:description>@</d:description>"
                                                     "</d:devices>");
                 const auto at = reply.find('@');
                 const std::uint64_t fill = 4u << 20;
                 return Reply::streamed(reply.size() - 1 + fill,
                                        testing::paddedBody(reply.substr(0, at), 'x', fill, reply.substr(at + 1)));
             });
         },
         Kind::ReplyTooLarge, {"limit of 1 MiB"}},
        {"ConnectionLostMidReply",
         [] {
             return againstFake([](const Request&) {
                 return Reply::ok(listReply("<d:devices><d:id>1</d:id><d:type>Mivex</d:type>"
                                            "<d:maxTimeout>60</d:maxTimeout></d:devices>"))
                     .truncatedAfter(150);
             });
         },
         Kind::ConnectionLost, {"closed before the reply was complete"}},
    };
    return cases;
}

class Cause : public ::testing::TestWithParam<CauseCase>
{
protected:
    void SetUp() override { webservice::client::BoundsForTests::set(1, 1u << 20); }
    void TearDown() override { webservice::client::BoundsForTests::reset(); }

    CleanNetworkEnvironment environment_;
};

TEST_P(Cause, IsNamedAfterAFailedConnect)
{
    const CauseCase& c = GetParam();
    Scenario scenario = c.make();
    Mivex mivex;
    ASSERT_FALSE(mivex.connect(scenario.parameters));

    const Failure failure = mivex.lastFailure();
    RecordProperty("failure", failure.text());
    EXPECT_EQ(Failure::kindName(failure.kind()), std::string(Failure::kindName(c.kind))) << failure.text();
    for (const std::string& part : c.parts)
        EXPECT_NE(failure.text().find(part), std::string::npos) << "no \"" << part << "\" in: " << failure.text();
    for (const std::string& name : scenario.names)
        EXPECT_NE(failure.text().find(name), std::string::npos) << "no \"" << name << "\" in: " << failure.text();
    EXPECT_EQ(failure.text().find(kUserPassword), std::string::npos) << failure.text();
    EXPECT_EQ(failure.text().find(kProxyPassword), std::string::npos) << failure.text();
    EXPECT_EQ(failure.text().find('\n'), std::string::npos) << failure.text();
}

INSTANTIATE_TEST_SUITE_P(Failure, Cause, ::testing::ValuesIn(causeCases()),
                         [](const auto& info) { return info.param.name; });

// The failure belongs to the call: a later success leaves none behind, and
// an operation reports its own.
TEST(FailureOfCalls, FollowsEachCallOfTheThread)
{
    CleanNetworkEnvironment environment;
    Mivex mivex;
    int major = 0, minor = 0, patch = 0, build = 0;
    std::string link, password, changes;
    EXPECT_FALSE(mivex.lastFailure().isFailure());
    EXPECT_EQ(mivex.getVersionInfo2("Tessamix", &major, &minor, &patch, &build, &link, &password, &changes), -1);
    EXPECT_EQ(mivex.lastFailure().kind(), Kind::NotConnected);

    ZdevService service;
    service.setDevices({ZdevService::device(1, "Mivex")});
    ConnectionParameters parameters = toUrl(service.url());
    ASSERT_TRUE(mivex.connect(parameters));
    EXPECT_FALSE(mivex.lastFailure().isFailure());

    // The fake device manager answers no repository operation: its fault
    // comes back as the operation's failure.
    EXPECT_EQ(mivex.getVersionInfo2("Tessamix", &major, &minor, &patch, &build, &link, &password, &changes), -1);
    EXPECT_TRUE(mivex.lastFailure().isFailure()) << mivex.lastFailure().text();
    EXPECT_EQ(mivex.lastFailure().text().find(kUserPassword), std::string::npos);

    // Another thread has its own record.
    std::thread([&] { EXPECT_FALSE(mivex.lastFailure().isFailure()); }).join();

    ASSERT_TRUE(mivex.connect(parameters)); // unchanged: no traffic, a success
    EXPECT_FALSE(mivex.lastFailure().isFailure());
}

TEST(FailureOfCalls, AServiceStatusIsNoFailure)
{
    CleanNetworkEnvironment environment;
    Scenario s = againstMivexd();
    s.parameters.password = "anna-demo";
    Mivex mivex;
    ASSERT_TRUE(mivex.connect(s.parameters)) << mivex.lastFailure().text();
    int major = 0, minor = 0, patch = 0, build = 0;
    std::string link, password, changes;
    EXPECT_EQ(mivex.getVersionInfo2("NoSuchProduct", &major, &minor, &patch, &build, &link, &password, &changes), 2);
    EXPECT_FALSE(mivex.lastFailure().isFailure()) << mivex.lastFailure().text();
    EXPECT_EQ(mivex.getVersionInfo2("Tessamix", &major, &minor, &patch, &build, &link, &password, &changes), 0);
    EXPECT_FALSE(mivex.lastFailure().isFailure());
}

} // namespace
} // namespace zel::test
