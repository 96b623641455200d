// Sessions on a device of the fake service: open with and without an
// account, close, the hooks, the keep-alive loop and its timing, and the
// keep-alive thread's own close racing the owner.

#include "SessionSupport.h"

#include "zel/webservice/WebServiceException.h"

#include <zel/testing/SoapRequest.h>

#include <gtest/gtest.h>

#include <stdexcept>

namespace zel::test {
namespace {

using namespace std::chrono_literals;
using testing::leaf;
using testing::record;
using webservice::WebServiceException;
using webservice::client::Device;

// Each test makes its device through device(), with the factory already registered by the
// constructor. The probe is shared with the factory and outlives the device, so its counters can
// still be read after session.reset(). The service is declared first because the manager is built
// from its URL, and it is therefore destroyed last.
class DeviceTest : public ::testing::Test
{
protected:
    DeviceTest() : manager_(plainManager(service_.url()))
    {
        manager_->registerDeviceType(kRecorderType, recorderFactory(probe_));
    }

    /// The device of the service's one listed descriptor (id 7).
    boost::shared_ptr<Device> device(int maxTimeout = 60)
    {
        // The timeout in the descriptor sets the pace of the keep-alive thread: tests pass 0 for
        // keep-alives in quick succession, and 1 gives one every 500 ms.
        service_.setDevices({testing::FakeMivex::device(7, kRecorderType, maxTimeout)});
        boost::shared_ptr<Device> made = manager_->createDevice(kRecorderType);
        EXPECT_TRUE(made);
        return made;
    }

    // Searches from the newest request backwards, so after a reopen it finds the later session's
    // message. A missing request throws, which fails the test with the operation's name.
    testing::SoapMessage lastRequestOf(const std::string& operation) const
    {
        // A local copy, so requests that the keep-alive thread sends meanwhile cannot disturb the
        // iteration.
        std::vector<testing::Request> all = service_.service().requests();
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            if (testing::operationOf(it->body).localName == operation)
                return testing::SoapMessage::of(*it);
        }
        throw std::runtime_error("no " + operation + " request");
    }

    testing::FakeMivex service_;
    std::shared_ptr<HookProbe> probe_ = std::make_shared<HookProbe>();
    std::unique_ptr<webservice::client::DeviceManager> manager_;
};

const std::string& zdev()
{
    return testing::deviceManagerNamespace();
}

TEST_F(DeviceTest, OpenSendsIdAndAccessAndCloseSendsTheToken)
{
    auto session = device();
    // The access number appears on the wire as a name: 3 is expected as SERVICE-READ-WRITE here,
    // and 1 as SERVICE-READ in the test with an account.
    session->open(webservice::client::KeepAlive::Off, 3);
    EXPECT_TRUE(session->isOpen());
    EXPECT_EQ(session->token(), 4711);
    EXPECT_EQ(probe_->opened, 1);
    EXPECT_FALSE(session->isActive()) << "no keep-alive thread without keep-alive";
    EXPECT_TRUE(
        isOperation(lastRequestOf("open"), zdev(),
                    record("open", {leaf("id", "7"), leaf("accessMode", "SERVICE-READ-WRITE")})));

    session->close();
    EXPECT_FALSE(session->isOpen());
    EXPECT_EQ(probe_->closed, 1);
    // Without a keep-alive thread, the hook has to run on the thread that called close().
    EXPECT_EQ(probe_->closedOn.load(), std::this_thread::get_id());
    EXPECT_TRUE(
        isOperation(lastRequestOf("close"), zdev(), record("close", {leaf("token", "4711")})));

    // Neither a second close() nor the destructor may send another request or run the hook again;
    // both counts stay at 1.
    session->close();
    session.reset();
    EXPECT_EQ(service_.count("close"), 1u);
    EXPECT_EQ(probe_->closed, 1);
}

TEST_F(DeviceTest, OpenAuthenticatedSendsTheAccount)
{
    auto session = device();
    session->openAuthenticated("anna", "geheim", webservice::client::KeepAlive::Off, 1);
    EXPECT_TRUE(session->isOpen());
    EXPECT_TRUE(isOperation(
        lastRequestOf("openAuthenticated"), zdev(),
        record("openAuthenticated",
               {leaf("id", "7"),
                record("credentials", {leaf("user-id", "anna"), leaf("user-password", "geheim")}),
                leaf("accessMode", "SERVICE-READ")})));
}

TEST_F(DeviceTest, OpenOnAnOpenSessionChangesNothing)
{
    auto session = device();
    session->open(webservice::client::KeepAlive::Off, 1);
    // A second open that reached the service would bring back 99, so the unchanged 4711 below
    // shows that the session was left alone.
    service_.setToken(99);
    try {
        session->open(webservice::client::KeepAlive::Off, 1);
        FAIL() << "a second open succeeded";
    } catch (const WebServiceException& e) {
        EXPECT_STREQ(e.what(), "Device already open");
    }
    EXPECT_THROW(session->openAuthenticated("a", "b", webservice::client::KeepAlive::Off, 1),
                 WebServiceException);
    EXPECT_TRUE(session->isOpen());
    EXPECT_EQ(session->token(), 4711);
    // Summed over both operations: the first open is the only one that may have reached the
    // service, as the refused attempts must fail locally.
    EXPECT_EQ(service_.count("open") + service_.count("openAuthenticated"), 1u);
}

TEST_F(DeviceTest, FailedOpenLeavesTheSessionClosed)
{
    auto session = device();
    service_.refuseSessions("Client", "device is busy");
    try {
        // Keep-alive is requested on purpose, so that isActive() can show that a refused open
        // starts no thread.
        session->open(webservice::client::KeepAlive::On, 1);
        FAIL() << "open succeeded";
    } catch (const WebServiceException& e) {
        EXPECT_NE(std::string(e.what()).find("device is busy"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(session->isOpen());
    EXPECT_FALSE(session->isActive());
    EXPECT_EQ(probe_->opened, 0);
    // The opened hook never ran, so destruction must not run the closed hook or send a close for a
    // session that does not exist.
    session.reset();
    EXPECT_EQ(probe_->closed, 0);
    EXPECT_EQ(service_.count("close"), 0u);
}

TEST_F(DeviceTest, CloseOfANeverOpenedDeviceSendsNothing)
{
    auto session = device();
    // Both ways of ending a session are tried on one that never began: the explicit close and the
    // destructor.
    session->close();
    session.reset();
    EXPECT_EQ(service_.count("close"), 0u);
    EXPECT_EQ(probe_->closed, 0);
}

TEST_F(DeviceTest, ReopenTakesTheNewToken)
{
    auto session = device();
    session->open(webservice::client::KeepAlive::Off, 1);
    session->close();
    // A token is therefore no sign of a live session; isOpen() is.
    EXPECT_EQ(session->token(), 4711) << "the token stays after close";
    service_.setToken(12);
    session->open(webservice::client::KeepAlive::Off, 1);
    EXPECT_EQ(session->token(), 12);
}

TEST_F(DeviceTest, KeepAliveCountsTheServicesAnswer)
{
    // The reply is read: a fault is a failure, not a success.
    auto session = device();
    session->open(webservice::client::KeepAlive::Off, 1);
    // The list is used up in order, then the second argument answers everything after it. The
    // three calls below get true, false and the fallback false.
    service_.scriptKeepAlive({true, false}, false);
    EXPECT_TRUE(session->keepAlive(webservice::client::OnKeepAliveFailure::StayOpen));
    EXPECT_FALSE(session->keepAlive(webservice::client::OnKeepAliveFailure::StayOpen));
    EXPECT_TRUE(session->isOpen());
    // Called directly with Close, one failure is enough to end the session, whereas the keep-alive
    // thread tolerates a single one.
    EXPECT_FALSE(session->keepAlive(webservice::client::OnKeepAliveFailure::Close))
        << "fails again, and closes";
    EXPECT_FALSE(session->isOpen());
    EXPECT_EQ(service_.count("close"), 1u);
}

TEST_F(DeviceTest, TwoFailedKeepAlivesInARowCloseTheSessionOnTheKeepAliveThread)
{
    auto session = device(0);
    // With an empty list and false as the fallback, every keep-alive fails.
    service_.scriptKeepAlive({}, false);
    ::testing::internal::CaptureStdout();
    // The capture has to begin before open(), because the keep-alive thread may print its first
    // failure right away.
    session->open(webservice::client::KeepAlive::On, 1);
    // Waits for the end of the thread as well as for the hook, so that no output is still to come
    // when the capture stops. The result is asserted only afterwards, since an early return would
    // leave standard output captured.
    const bool closed = eventually([&] { return probe_->closed == 1 && !session->isActive(); });
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(closed);

    EXPECT_FALSE(session->isOpen());
    EXPECT_EQ(occurrences(out, "failure keep-alive\n"), 2u) << out;
    EXPECT_EQ(service_.count("keepAlive"), 2u);
    EXPECT_EQ(service_.count("close"), 1u);
    // The owner has not called close(), so the hook must have run on a different thread.
    EXPECT_NE(probe_->closedOn.load(), std::this_thread::get_id());
    EXPECT_TRUE(isOperation(lastRequestOf("keepAlive"), zdev(),
                            record("keepAlive", {leaf("token", "4711")})));

    // The destructor finds the session already closed by the thread and has to leave both counts
    // alone.
    session.reset();
    EXPECT_EQ(service_.count("close"), 1u);
    EXPECT_EQ(probe_->closed, 1);
}

TEST_F(DeviceTest, ASuccessBetweenTwoFailuresKeepsTheSession)
{
    auto session = device(0);
    // The answers are fail, succeed, fail, then succeed for good. Consecutive failures run 1, 0,
    // 1, 0 and never reach the 2 that closes a session.
    service_.scriptKeepAlive({false, true, false}, true);
    ::testing::internal::CaptureStdout();
    session->open(webservice::client::KeepAlive::On, 1);
    // A fourth request can only come from a loop that survived the second failure, so waiting for
    // it proves the point before the owner closes.
    const bool fourth = service_.waitFor("keepAlive", 4);
    session->close();
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(fourth);

    EXPECT_EQ(occurrences(out, "failure keep-alive\n"), 2u) << out;
    EXPECT_EQ(service_.count("close"), 1u);
    EXPECT_EQ(probe_->closedOn.load(), std::this_thread::get_id()) << "closed by the owner";
}

TEST_F(DeviceTest, KeepAlivesGoOnWhileTheyAreAnswered)
{
    auto session = device(1); // every 500 ms
    ::testing::internal::CaptureStdout();
    session->open(webservice::client::KeepAlive::On, 1);
    // A second request shows that the loop goes round again after an answer.
    const bool two = service_.waitFor("keepAlive", 2);
    session->close();
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(two);
    EXPECT_EQ(occurrences(out, "failure keep-alive"), 0u) << out;
    EXPECT_TRUE(session->isOpen() == false && !session->isActive());
    EXPECT_EQ(service_.count("close"), 1u);
}

TEST_F(DeviceTest, CloseWaitsForAKeepAliveInProgress)
{
    auto session = device(0);
    // The delay holds the answer back for 300 ms, while waitFor() returns when the request
    // arrives. close() is thus called in the middle of the exchange.
    service_.delayKeepAlive(300ms);
    session->open(webservice::client::KeepAlive::On, 1);
    ASSERT_TRUE(service_.waitFor("keepAlive", 1));
    session->close();
    EXPECT_FALSE(session->isActive());
    // Exactly one: the exchange in progress was allowed to finish, and no further keep-alive was
    // answered.
    EXPECT_EQ(service_.keepAlivesAnswered(), 1u)
        << "close returned before the keep-alive exchange ended";
    EXPECT_EQ(service_.count("close"), 1u);
}

TEST_F(DeviceTest, ANewSessionStartsWithAFreshFailureCount)
{
    auto session = device(0);
    service_.scriptKeepAlive({false}, true);
    ::testing::internal::CaptureStdout();
    session->open(webservice::client::KeepAlive::On, 1);
    const bool first = service_.waitFor("keepAlive", 2);
    session->close();
    // Scripts the failure anew, so the second session also begins with one failed keep-alive
    // followed by successes.
    service_.scriptKeepAlive({false}, true);
    session->open(webservice::client::KeepAlive::On, 1);
    // The count runs on across both sessions, so 4 includes the requests of the first.
    const bool second = service_.waitFor("keepAlive", 4);
    // Read before close(), which would make it false in any case.
    const bool stillOpen = session->isOpen();
    session->close();
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(stillOpen) << "one failure in the new session closed it";
    EXPECT_EQ(service_.count("close"), 2u);
}

// The keep-alive thread closes the session itself while the owner closes it:
// one "zdev:close", one hook, and the owner's close returns only when the
// thread's close is over.
TEST_F(DeviceTest, OwnerCloseWhileTheKeepAliveThreadClosesWaitsForIt)
{
    auto session = device(0);
    service_.scriptKeepAlive({}, false);
    // Holds the thread's own close exchange open for 300 ms, which gives the owner time to call
    // close() in the middle of it.
    service_.delayClose(300ms);
    session->open(webservice::client::KeepAlive::On, 1);
    // The owner has not closed yet, so this first close request must be the keep-alive thread's.
    ASSERT_TRUE(service_.waitFor("close", 1));
    session->close();
    EXPECT_EQ(probe_->closed, 1) << "close returned while the keep-alive thread was still closing";
    EXPECT_FALSE(session->isActive());
    session.reset();
    EXPECT_EQ(service_.count("close"), 1u);
    EXPECT_EQ(probe_->closed, 1);
}

// The owner destroys the device while the keep-alive thread runs its closed
// hook: the destruction waits, and no thread is left behind the object.
TEST_F(DeviceTest, DestructionWhileTheKeepAliveThreadRunsTheHookWaitsForIt)
{
    // Set before open(), as the thread may reach the hook soon after; the pause keeps the hook
    // running while the owner destroys the device.
    probe_->duringClosed = [] { std::this_thread::sleep_for(300ms); };
    auto session = device(0);
    service_.scriptKeepAlive({}, false);
    session->open(webservice::client::KeepAlive::On, 1);
    ASSERT_TRUE(eventually([&] { return probe_->inClosed.load(); }));
    // Kept so that, after the destruction, the system can be asked whether this very thread still
    // exists. That is a stricter check than a flag the library sets itself.
    const pid_t keepAliveTask = probe_->closedOnTask;

    session.reset();
    EXPECT_TRUE(probe_->destroyed);
    EXPECT_EQ(probe_->closed, 1) << "destroyed while the hook was still running";
    EXPECT_FALSE(testing::taskExists(keepAliveTask));
    EXPECT_EQ(service_.count("close"), 1u);
}

// The hook drops the last reference to the device, on the keep-alive thread.
TEST_F(DeviceTest, TheHookMayDestroyTheDeviceOnTheKeepAliveThread)
{
    // The device sits in a shared box that the hook captures by value. The box stays valid while
    // the hook empties it, and the reference dropped there is the last one.
    auto holder = std::make_shared<boost::shared_ptr<Device>>(device(0));
    probe_->duringClosed = [holder] { holder->reset(); };
    service_.scriptKeepAlive({}, false);
    (*holder)->open(webservice::client::KeepAlive::On, 1);

    // The device is gone before its thread is: the thread still has to return from the hook. With
    // no owner left to wait for it, its end is polled for separately.
    ASSERT_TRUE(eventually([&] { return probe_->destroyed.load(); }));
    EXPECT_TRUE(eventually([&] { return !testing::taskExists(probe_->closedOnTask); }));
    EXPECT_EQ(probe_->closed, 1);
    EXPECT_EQ(service_.count("close"), 1u);
}

// The hook throws on the keep-alive thread (a connection-closed function
// may): the thread ends all the same, and the owner never waits for ever.
TEST_F(DeviceTest, AHookThatThrowsOnTheKeepAliveThreadEndsIt)
{
    // An exception that leaves the function of a C++ thread ends the whole process, so it has to
    // be caught on the keep-alive thread for this test to get any further.
    probe_->duringClosed = [] { throw std::runtime_error("callback failed"); };
    auto session = device(0);
    service_.scriptKeepAlive({}, false);
    session->open(webservice::client::KeepAlive::On, 1);
    // Both states must be reached although the hook never returned normally.
    ASSERT_TRUE(eventually([&] { return !session->isActive() && !session->isOpen(); }));
    // Runs the calls under a time limit, so that an owner waiting for a thread that never reports
    // its end shows up as a failure and not as a hanging test run.
    EXPECT_TRUE(finishesWithin(5s, [&] {
        session->close();
        session->stop();
    }));
    session.reset();
    // The close request went out once in spite of the exception, and neither close(), stop() nor
    // the destructor repeated it.
    EXPECT_EQ(service_.count("close"), 1u);
}

} // namespace
} // namespace zel::test
