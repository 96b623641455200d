// Every failed connection and exchange is told by its cause: each kind of
// Failure is driven from a real peer (a closed port, a port that never
// answers, plain and TLS servers with the test certificates, a real
// tinyproxy, mivexd, broken replies), and its text names the detail and
// never a password.

#include <zel/testing/FailureScenarios.h>
#include "SessionSupport.h"

#include "zel/webservice/client/BoundsForTests.h"
#include "zel/webservice/client/ReplyLimits.h"

#include <zel/mivex/client/ConnectionCheck.h>
#include <zel/mivex/client/Mivex.h>
#include <zel/testing/FakeMivex.h>
#include <zel/testing/TestCertificates.h>
#include <zel/testing/Tinyproxy.h>

#include <gtest/gtest.h>

#include <thread>

namespace zel::test {
namespace {

using mivex::client::ConnectionParameters;
using mivex::client::Failure;
using mivex::client::Mivex;
using testing::againstMivexd;
using testing::CauseCase;
using testing::causeCases;
using testing::Endpoint;
using testing::kMivexdPassword;
using testing::kProxyPassword;
using testing::kUserPassword;
using testing::Scenario;
using Kind = Failure::Kind;

ConnectionParameters parametersOf(const Endpoint& e)
{
    ConnectionParameters p;
    p.url = e.url;
    p.user = e.user;
    p.password = e.password;
    p.proxyHost = e.proxyHost;
    p.proxyPort = e.proxyPort;
    p.proxyUser = e.proxyUser;
    p.proxyPassword = e.proxyPassword;
    return p;
}

// A shorter receive time-out than the library's own, so that it runs out
// in a second.
class Cause : public ::testing::TestWithParam<CauseCase>
{
protected:
    void SetUp() override
    {
        webservice::client::BoundsForTests::set(1);
        webservice::client::BoundsForTests::setConnectionSetUp(std::chrono::seconds(2));
    }
    void TearDown() override
    {
        webservice::client::BoundsForTests::reset();
        webservice::client::BoundsForTests::setConnectionSetUp(
            std::chrono::seconds(webservice::client::ReplyLimits::kConnectionSetUpSeconds));
    }

    CleanNetworkEnvironment environment_;
};

TEST_P(Cause, IsNamedAfterAFailedConnect)
{
    const CauseCase& c = GetParam();
    Scenario scenario = c.make();
    Mivex mivex;
    ASSERT_FALSE(mivex.connect(parametersOf(scenario.endpoint)));

    const Failure failure = mivex.lastFailure();
    RecordProperty("failure", failure.text());
    EXPECT_EQ(Failure::kindName(failure.kind()), std::string(Failure::kindName(c.kind)))
        << failure.text();
    for (const std::string& part : c.parts)
        EXPECT_NE(failure.text().find(part), std::string::npos)
            << "no \"" << part << "\" in: " << failure.text();
    for (const std::string& name : scenario.names)
        EXPECT_NE(failure.text().find(name), std::string::npos)
            << "no \"" << name << "\" in: " << failure.text();
    EXPECT_EQ(failure.text().find(kUserPassword), std::string::npos) << failure.text();
    EXPECT_EQ(failure.text().find(kProxyPassword), std::string::npos) << failure.text();
    EXPECT_EQ(failure.text().find('\n'), std::string::npos) << failure.text();
}

// The connection check runs the connect's own sequence: it fails where the
// connect fails, for the same cause, and names no secret either.
TEST_P(Cause, FailsTheConnectionCheckAsTheConnect)
{
    const CauseCase& c = GetParam();
    Scenario scenario = c.make();
    const mivex::client::CheckReport report =
        mivex::client::ConnectionCheck::run(parametersOf(scenario.endpoint));
    ASSERT_FALSE(report.passed());
    EXPECT_EQ(Failure::kindName(report.failure.kind()), std::string(Failure::kindName(c.kind)))
        << report.failure.text();
    ASSERT_FALSE(report.steps.empty());
    EXPECT_EQ(report.steps.back().outcome, mivex::client::CheckStep::Outcome::Failed);
    EXPECT_EQ(report.steps.back().found, report.failure.text());
    // A TLS step passes only for a handshake that took place, with its protocol.
    for (const mivex::client::CheckStep& step : report.steps) {
        if (step.name == "tls" && step.outcome == mivex::client::CheckStep::Outcome::Passed) {
            EXPECT_EQ(step.found.rfind("TLSv1.", 0), 0u) << step.found;
        }
    }
    for (const std::string& part : c.parts)
        EXPECT_NE(report.failure.text().find(part), std::string::npos)
            << "no \"" << part << "\" in: " << report.failure.text();
    EXPECT_EQ(report.failure.text().find(kUserPassword), std::string::npos);
    EXPECT_EQ(report.failure.text().find(kProxyPassword), std::string::npos);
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
    EXPECT_EQ(mivex.getVersionInfo2("Tessamix", &major, &minor, &patch, &build, &link, &password,
                                    &changes),
              -1);
    EXPECT_EQ(mivex.lastFailure().kind(), Kind::NotConnected);

    testing::FakeMivex service;
    service.answerRepository(testing::Reply::http(
        500, "Internal Server Error", testing::soap11Fault("Server", "database on fire")));
    ConnectionParameters parameters;
    parameters.url = service.url();
    parameters.user = "anna";
    parameters.password = kUserPassword;
    ASSERT_TRUE(mivex.connect(parameters));
    EXPECT_FALSE(mivex.lastFailure().isFailure());

    // The service's fault comes back as the operation's failure.
    EXPECT_EQ(mivex.getVersionInfo2("Tessamix", &major, &minor, &patch, &build, &link, &password,
                                    &changes),
              -1);
    EXPECT_EQ(mivex.lastFailure().kind(), Kind::ServiceFault) << mivex.lastFailure().text();
    EXPECT_NE(mivex.lastFailure().text().find("database on fire"), std::string::npos);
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
    s.endpoint.password = kMivexdPassword;
    Mivex mivex;
    ASSERT_TRUE(mivex.connect(parametersOf(s.endpoint))) << mivex.lastFailure().text();
    int major = 0, minor = 0, patch = 0, build = 0;
    std::string link, password, changes;
    EXPECT_EQ(mivex.getVersionInfo2("NoSuchProduct", &major, &minor, &patch, &build, &link,
                                    &password, &changes),
              2);
    EXPECT_FALSE(mivex.lastFailure().isFailure()) << mivex.lastFailure().text();
    EXPECT_EQ(mivex.getVersionInfo2("Tessamix", &major, &minor, &patch, &build, &link, &password,
                                    &changes),
              0);
    EXPECT_FALSE(mivex.lastFailure().isFailure());
}

// The layered check through a real proxy into TLS: each layer is seen on
// its own, the proxy's answer, the handshake with protocol, cipher and chain.
TEST(ConnectionCheckLayers, ThroughTinyproxyIntoTls)
{
    CleanNetworkEnvironment environment;
    testing::FakeMivex service(
        testing::TestCertificates::instance().server(testing::CertificateKind::Localhost));
    testing::Tinyproxy proxy("proxyuser", kProxyPassword);
    ConnectionParameters p;
    p.url = service.url();
    p.proxyHost = "127.0.0.1";
    p.proxyPort = static_cast<std::uint16_t>(proxy.port());
    p.proxyUser = "proxyuser";
    p.proxyPassword = kProxyPassword;

    std::vector<std::string> seen;
    const mivex::client::CheckReport report = mivex::client::ConnectionCheck::run(
        p, "Tessamix", [&](const mivex::client::CheckStep& step) { seen.push_back(step.name); });
    ASSERT_GE(report.steps.size(), 9u);
    EXPECT_EQ(seen.size(), report.steps.size()) << "every step is reported as it ends";
    auto step = [&](const std::string& name) {
        for (const auto& s : report.steps) {
            if (s.name == name)
                return s;
        }
        ADD_FAILURE() << "no step " << name;
        return mivex::client::CheckStep();
    };
    using Outcome = mivex::client::CheckStep::Outcome;
    EXPECT_EQ(step("tcp").outcome, Outcome::Passed);
    EXPECT_NE(step("tcp").found.find("the proxy 127.0.0.1:" + std::to_string(proxy.port())),
              std::string::npos);
    EXPECT_EQ(step("proxy").outcome, Outcome::Passed);
    EXPECT_EQ(step("proxy").found.rfind("CONNECT answered 200", 0), 0u) << step("proxy").found;
    EXPECT_EQ(step("tls").outcome, Outcome::Passed);
    EXPECT_EQ(step("tls").found.rfind("TLSv1.", 0), 0u) << step("tls").found;
    ASSERT_FALSE(step("tls").details.empty());
    EXPECT_NE(step("tls").details.back().find("subject O = ZEL test, CN = localhost"),
              std::string::npos);
    EXPECT_EQ(step("session").outcome, Outcome::Passed);
    EXPECT_EQ(step("version").outcome, Outcome::Passed);
    EXPECT_TRUE(report.passed()) << report.failure.text();
    EXPECT_EQ(report.steps.back().name, "close");
    for (const auto& s : report.steps) {
        EXPECT_EQ(s.found.find(kProxyPassword), std::string::npos);
        for (const auto& line : s.details)
            EXPECT_EQ(line.find(kProxyPassword), std::string::npos);
    }
}

} // namespace
} // namespace zel::test
