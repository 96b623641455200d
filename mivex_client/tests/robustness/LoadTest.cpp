// Sixteen threads call operations on one connected session against mivexd
// for a few seconds while the keep-alive thread runs: every result is right,
// every write is read back, and the pool of contexts grows no larger than
// the calls that were ever under way at once.

#include "RobustnessSupport.h"

#include "zel/mivex/client/MivexDevice.h"
#include "zel/webservice/client/DeviceManager.h"
#include "zel/webservice/client/SoapCache.h"

#include <zel/testing/Mivexd.h>

#include <gtest/gtest.h>

#include <boost/pointer_cast.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace zel::test {
namespace {

using mivex::client::ConnectionParameters;
using mivex::client::Mivex;
using mivex::client::MivexDevice;
using zel::core::memory::ByteArray;

constexpr int kThreads = 16;
constexpr auto kDuration = std::chrono::seconds(3);

struct LoadOutcome
{
    long calls = 0;
    int peakInFlight = 0;
    std::vector<std::string> errors;
};

/// Counts the calls under way at once.
class InFlight
{
public:
    explicit InFlight(std::atomic<int>& now, std::atomic<int>& peak) : now_(now)
    {
        const int mine = ++now_;
        int seen = peak.load();
        while (mine > seen && !peak.compare_exchange_weak(seen, mine)) {
        }
    }
    ~InFlight() { --now_; }

private:
    std::atomic<int>& now_;
};

/// The device's operations as the workload calls them: as the façade's,
/// without the cancel handle, which here is none.
struct DeviceWithoutCancel
{
    template <typename... Arguments>
    webservice::Outcome setVersionInfo2(Arguments&&... arguments)
    {
        return device.setVersionInfo2({}, std::forward<Arguments>(arguments)...);
    }
    template <typename... Arguments>
    webservice::Outcome getVersionInfo2(Arguments&&... arguments)
    {
        return device.getVersionInfo2({}, std::forward<Arguments>(arguments)...);
    }
    template <typename... Arguments>
    webservice::Outcome setContent(Arguments&&... arguments)
    {
        return device.setContent({}, std::forward<Arguments>(arguments)...);
    }
    template <typename... Arguments>
    webservice::Outcome getContent(Arguments&&... arguments)
    {
        return device.getContent({}, std::forward<Arguments>(arguments)...);
    }
    template <typename... Arguments>
    webservice::Outcome getRevisionsOwnersSizes(Arguments&&... arguments)
    {
        return device.getRevisionsOwnersSizes({}, std::forward<Arguments>(arguments)...);
    }

    MivexDevice& device;
};

/// The workload, for the façade and for the device alike (their operations
/// have the same names and arguments). Thread 0 alone downloads, since
/// downloads on one session must not overlap.
template <typename Client>
LoadOutcome runLoad(Client& client)
{
    LoadOutcome outcome;
    std::mutex errorsMutex;
    std::atomic<int> now{0}, peak{0};
    std::atomic<long> calls{0};
    const auto end = std::chrono::steady_clock::now() + kDuration;
    auto fail = [&](std::string what) {
        std::lock_guard<std::mutex> lock(errorsMutex);
        if (outcome.errors.size() < 20)
            outcome.errors.push_back(std::move(what));
    };
    auto call = [&](auto&& operation) {
        InFlight counted(now, peak);
        ++calls;
        return operation();
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
                const std::string id = "load-" + std::to_string(t) + "-" + std::to_string(i % 50);
                const std::string link = "http://dl/" + id + "/" + std::to_string(i);
                int r = call([&] {
                    return client.setVersionInfo2(id, t, i, 7, 1000 + i, link, "pw",
                                                  "changes " + id);
                });
                if (r != 0) {
                    fail(id + ": setVersionInfo2 returned " + std::to_string(r));
                    continue;
                }
                int major = -1, minor = -1, patch = -1, build = -1;
                std::string gotLink, password, changes;
                r = call([&] {
                    return client.getVersionInfo2(id, &major, &minor, &patch, &build, &gotLink,
                                                  &password, &changes);
                });
                if (r != 0 || major != t || minor != i || patch != 7 || build != 1000 + i
                    || gotLink != link || password != "pw" || changes != "changes " + id)
                    fail(id + ": read back " + std::to_string(r) + " " + gotLink);
                if (t == 0) {
                    const std::string content = "content " + std::to_string(i);
                    ByteArray got;
                    if (call([&] { return client.setContent("load-content", content); }) != 0
                        || call([&] { return client.getContent("load-content", &got); }) != 0
                        || got.toStdString() != content)
                        fail("content " + std::to_string(i) + " read back as " + got.toStdString());
                } else if (i % 10 == 0) {
                    std::vector<std::string> ids, owners;
                    std::vector<int> revs;
                    std::vector<unsigned int> sizes;
                    if (call([&] {
                            return client.getRevisionsOwnersSizes(&ids, &revs, &owners, &sizes);
                        }) != 0
                        || ids.size() != revs.size())
                        fail("getRevisionsOwnersSizes");
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    outcome.calls = calls;
    outcome.peakInFlight = peak;
    return outcome;
}

class Load : public ::testing::Test
{
protected:
    zel::testing::TempDir dir_{"robustness-load"};
    std::string database_ = testing::makeDemoDatabase(dir_);

    /// mivexd with this session time-out; the keep-alive thread sends a
    /// request every half of it. A stall of the whole time-out on a busy
    /// machine (no request reaches the service) ends the session, so a test
    /// takes the longest time-out that still has keep-alives inside the load.
    testing::MivexdServer& startServer(int sessionTimeoutSeconds)
    {
        server_ = std::make_unique<testing::MivexdServer>(
            database_,
            std::vector<std::string>{"--session-timeout", std::to_string(sessionTimeoutSeconds),
                                     "--threads", "16"});
        return *server_;
    }

private:
    std::unique_ptr<testing::MivexdServer> server_;
};

TEST_F(Load, SixteenThreadsOnOneConnectedMivex)
{
    // A keep-alive every second: several of them during the load, and the
    // log must show one.
    testing::MivexdServer& server = startServer(2);
    Mivex mivex;
    std::atomic<int> closings{0};
    ASSERT_TRUE(mivex.setConnectionClosedCb([&] { ++closings; }));
    ConnectionParameters parameters;
    parameters.url = server.url();
    parameters.user = "admin";
    parameters.password = "admin-pw";
    ASSERT_TRUE(mivex.connect(parameters));

    const LoadOutcome outcome = runLoad(mivex);
    EXPECT_TRUE(outcome.errors.empty()) << outcome.errors.front();
    EXPECT_GT(outcome.calls, kThreads * 2);
    EXPECT_TRUE(mivex.isConnected()); // the keep-alive thread kept the session
    EXPECT_EQ(closings, 0);
    mivex.disconnect();
    EXPECT_EQ(closings, 1);
    EXPECT_NE(server.log().find("zdev:keepAlive"), std::string::npos)
        << "no keep-alive during the load";
}

TEST_F(Load, PoolGrowsNoLargerThanTheCallsUnderWayAtOnce)
{
    // A keep-alive every 2 s, still inside the load, competing for the pool.
    testing::MivexdServer& server = startServer(4);
    webservice::client::DeviceManager manager(
        server.url(), webservice::client::HttpConnections::KeepAlive,
        webservice::client::SystemSettings::Ignore, "", 0, "", "");
    manager.registerDeviceType("Mivex", mivex::client::createMivexDevice);
    auto device = boost::dynamic_pointer_cast<MivexDevice>(manager.createDevice("Mivex"));
    ASSERT_TRUE(device);
    device->openAuthenticated("admin", "admin-pw", webservice::client::KeepAlive::On, 1);

    DeviceWithoutCancel client{*device};
    const LoadOutcome outcome = runLoad(client);
    EXPECT_TRUE(outcome.errors.empty()) << outcome.errors.front();
    const webservice::client::SoapCache& cache = *manager.cache();
    EXPECT_EQ(cache.inUseCount(), 0u);
    // The 4 contexts made up front; beyond them one per call under way at
    // once, the keep-alive thread's included.
    EXPECT_LE(cache.freeCount(), static_cast<std::size_t>(std::max(4, outcome.peakInFlight + 1)));
    EXPECT_GE(outcome.peakInFlight, 2);
    device->close();
    device.reset();
}

} // namespace
} // namespace zel::test
