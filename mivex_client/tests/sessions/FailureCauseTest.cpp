// Every failed connection and exchange is told by its cause: each kind of
// Failure is driven from a real peer (a closed port, a port that never
// answers, plain and TLS servers with the test certificates, a real
// tinyproxy, mivexd, broken replies), and its text names the detail and
// never a password.

#include "FailureScenarios.h"
#include "SessionSupport.h"

#include "zel/webservice/client/BoundsForTests.h"

#include <zel/mivex/client/Mivex.h>

#include <gtest/gtest.h>

#include <thread>

namespace zel::test {
namespace {

using mivex::client::ConnectionParameters;
using mivex::client::Failure;
using mivex::client::Mivex;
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

// Shorter bounds than the library's own, so that the time-out and the size
// limit are reached in a second.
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
    ASSERT_FALSE(mivex.connect(parametersOf(scenario.endpoint)));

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
    ConnectionParameters parameters;
    parameters.url = service.url();
    parameters.user = "anna";
    parameters.password = kUserPassword;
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
    s.endpoint.password = kMivexdPassword;
    Mivex mivex;
    ASSERT_TRUE(mivex.connect(parametersOf(s.endpoint))) << mivex.lastFailure().text();
    int major = 0, minor = 0, patch = 0, build = 0;
    std::string link, password, changes;
    EXPECT_EQ(mivex.getVersionInfo2("NoSuchProduct", &major, &minor, &patch, &build, &link, &password, &changes), 2);
    EXPECT_FALSE(mivex.lastFailure().isFailure()) << mivex.lastFailure().text();
    EXPECT_EQ(mivex.getVersionInfo2("Tessamix", &major, &minor, &patch, &build, &link, &password, &changes), 0);
    EXPECT_FALSE(mivex.lastFailure().isFailure());
}

} // namespace
} // namespace zel::test
