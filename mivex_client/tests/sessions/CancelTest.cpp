// Mivex::cancel and Cancellation from another thread: a call blocked on a
// silent service returns at once with the failure kind "cancelled", and the
// object goes on working.

#include <zel/mivex/client/ConnectionCheck.h>
#include <zel/mivex/client/Mivex.h>

#include <zel/testing/FakeMivex.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>

using namespace zel::testing;
using zel::mivex::client::ConnectionParameters;
using zel::mivex::client::Failure;
using zel::mivex::client::Mivex;

namespace {

using Clock = std::chrono::steady_clock;

// Far below the receive time-out of 60 s that a silent service would
// otherwise cost, and far above any scheduling delay.
constexpr auto kPromptly = std::chrono::seconds(5);

ConnectionParameters parametersFor(const std::string& url)
{
    ConnectionParameters p;
    p.url = url;
    return p;
}

int queryVersion(Mivex& mivex)
{
    int major = 0, minor = 0, patch = 0, build = 0;
    std::string link, password, changes;
    return mivex.getVersionInfo2("Tessamix", &major, &minor, &patch, &build, &link, &password,
                                 &changes);
}

// Runs `call` on a thread of its own, cancels it once `waitUntilBlocked`
// says the service holds it, and returns the call's result and failure.
struct CancelledCall
{
    int result;
    Failure failure;
    Clock::duration afterCancel;
};

CancelledCall cancelWhileBlocked(Mivex& mivex, const std::function<int()>& call,
                                 const std::function<bool()>& waitUntilBlocked)
{
    auto running = std::async(std::launch::async, [&] {
        const int result = call();
        return std::make_pair(result, mivex.lastFailure());
    });
    EXPECT_TRUE(waitUntilBlocked());
    const Clock::time_point cancelled = Clock::now();
    mivex.cancel();
    EXPECT_EQ(running.wait_for(kPromptly), std::future_status::ready);
    const auto [result, failure] = running.get();
    return {result, failure, Clock::now() - cancelled};
}

TEST(Cancel, ConnectToASilentServiceReturnsAtOnceAndTheObjectConnectsAfterwards)
{
    FakeService silent([](const Request&) { return Reply::neverAnswer(); });
    Mivex mivex;
    const CancelledCall call = cancelWhileBlocked(
        mivex, [&] { return mivex.connect(parametersFor(silent.url())) ? 1 : 0; },
        [&] { return silent.waitForRequests(1); });
    EXPECT_EQ(call.result, 0);
    EXPECT_EQ(call.failure.kind(), Failure::Kind::Cancelled) << call.failure.text();
    EXPECT_STREQ(Failure::kindName(call.failure.kind()), "cancelled");
    EXPECT_LT(call.afterCancel, kPromptly);
    EXPECT_FALSE(mivex.isConnected());

    FakeMivex service;
    EXPECT_TRUE(mivex.connect(parametersFor(service.url())));
    EXPECT_EQ(mivex.lastFailure().kind(), Failure::Kind::None);
}

TEST(Cancel, AnOperationOnASilentServiceReturnsMinusOneAndTheSessionStays)
{
    FakeMivex service;
    service.answerRepository(Reply::neverAnswer());
    Mivex mivex;
    ASSERT_TRUE(mivex.connect(parametersFor(service.url())));
    const CancelledCall call = cancelWhileBlocked(
        mivex, [&] { return queryVersion(mivex); },
        [&] { return service.waitFor("getVersionInfo2", 1); });
    EXPECT_EQ(call.result, -1);
    EXPECT_EQ(call.failure.kind(), Failure::Kind::Cancelled) << call.failure.text();
    EXPECT_TRUE(mivex.isConnected());

    service.answerVersion({2, 1, 0, 3, "", "", ""});
    EXPECT_EQ(queryVersion(mivex), 0);
    mivex.disconnect();
    EXPECT_EQ(service.count("close"), 1u);
}

TEST(Cancel, ACancelWithNothingRunningLeavesLaterCallsAlone)
{
    FakeMivex service;
    Mivex mivex;
    mivex.cancel();
    EXPECT_TRUE(mivex.connect(parametersFor(service.url())));
    mivex.cancel();
    EXPECT_EQ(queryVersion(mivex), 0);
}

// The connection check under a Cancellation: cut at its silent HTTP
// exchange, it ends at once with the kind "cancelled"; one cancelled
// before it starts takes no step.
TEST(Cancel, AConnectionCheckEndsAtOnceWithCancelled)
{
    FakeService silent([](const Request&) { return Reply::neverAnswer(); });
    zel::mivex::client::Cancellation cancellation;
    auto running = std::async(std::launch::async, [&] {
        return zel::mivex::client::ConnectionCheck::run(parametersFor(silent.url()), "Tessamix", {},
                                                        cancellation);
    });
    ASSERT_TRUE(silent.waitForRequests(1));
    cancellation.cancel();
    ASSERT_EQ(running.wait_for(kPromptly), std::future_status::ready);
    const zel::mivex::client::CheckReport report = running.get();
    EXPECT_EQ(report.failure.kind(), Failure::Kind::Cancelled) << report.failure.text();

    const zel::mivex::client::CheckReport none = zel::mivex::client::ConnectionCheck::run(
        parametersFor(silent.url()), "Tessamix", {}, cancellation);
    EXPECT_TRUE(none.steps.empty());
    EXPECT_EQ(none.failure.kind(), Failure::Kind::Cancelled);
    EXPECT_EQ(silent.requestCount(), 1u);
}

} // namespace
