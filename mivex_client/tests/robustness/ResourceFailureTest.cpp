// The façade when the machine fails it rather than the network: no memory,
// no thread. Faults are injected where the library takes such a resource;
// nothing leaves Mivex, a session the service opened for a connect that then
// failed is closed there again, and the object goes on working afterwards.

#include "RobustnessSupport.h"

#include "zel/core/FaultInjection.h"

#include <zel/testing/Soap.h>

#include <boost/thread/exceptions.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <string>
#include <vector>

namespace zel::test {
namespace {

using core::faults::Point;
using mivex::client::ConnectionParameters;
using mivex::client::Mivex;

enum class Failure { NoMemory, NoThread };

/// The one fault of a test: at the n-th pass of `point` (1 is the first),
/// `failure` is thrown once; every other pass goes through.
struct Injection
{
    std::atomic<Point> point{Point::ConnectionSetUp};
    std::atomic<Failure> failure{Failure::NoMemory};
    std::atomic<int> passesLeft{-1}; // -1: nothing armed
};

Injection injection;

void injectFault(Point point)
{
    if (point != injection.point.load())
        return;
    if (injection.passesLeft.load() < 0 || injection.passesLeft.fetch_sub(1) != 1)
        return;
    if (injection.failure.load() == Failure::NoThread)
        throw boost::thread_resource_error();
    throw std::bad_alloc();
}

/// Arms one fault for the test's lifetime and takes the hook off after it.
class ResourceFailure : public ::testing::Test
{
protected:
    ResourceFailure() { core::faults::setHook(injectFault); }
    ~ResourceFailure() override
    {
        injection.passesLeft = -1;
        core::faults::setHook(nullptr);
    }

    static void failAt(Point point, int pass, Failure failure)
    {
        injection.point = point;
        injection.failure = failure;
        injection.passesLeft = pass;
    }

    ConnectionParameters parameters() const
    {
        ConnectionParameters p;
        p.url = service_.url();
        return p;
    }

    /// A Mivex that counts the firings of its connection-closed function.
    std::unique_ptr<Mivex> countingMivex()
    {
        auto mivex = std::make_unique<Mivex>();
        EXPECT_TRUE(mivex->setConnectionClosedCb([this] { ++closings_; }));
        return mivex;
    }

    FakeMivex service_;
    std::atomic<int> closings_{0};
};

struct ConnectFault
{
    const char* name;
    Point point;
    int pass;
    Failure failure;
    bool serviceOpenedTheSession; // "zdev:open" went out before the fault
};

void PrintTo(const ConnectFault& fault, std::ostream* out)
{
    *out << fault.name;
}

// The leases of a connect: the probe's "zdev:list", the device's, "zdev:open".
const ConnectFault kConnectFaults[] = {
    {"NoMemoryForTheConnectionRecord", Point::ConnectionSetUp, 1, Failure::NoMemory, false},
    {"NoMemoryForTheProbe", Point::Lease, 1, Failure::NoMemory, false},
    {"NoMemoryForTheOpen", Point::Lease, 3, Failure::NoMemory, false},
    {"NoKeepAliveThreadAfterTheOpen", Point::ThreadStart, 1, Failure::NoThread, true},
    {"NoMemoryForTheKeepAliveThread", Point::ThreadStart, 1, Failure::NoMemory, true},
};

class FailedConnect : public ResourceFailure, public ::testing::WithParamInterface<ConnectFault>
{
};

TEST_P(FailedConnect, ReturnsFalseAndLeavesNoSessionOpenOnTheService)
{
    const ConnectFault& fault = GetParam();
    auto mivex = countingMivex();
    failAt(fault.point, fault.pass, fault.failure);
    bool connected = true;
    EXPECT_NO_THROW(connected = mivex->connect(parameters()));
    EXPECT_FALSE(connected);
    EXPECT_FALSE(mivex->isConnected());
    EXPECT_EQ(service_.count("open"), fault.serviceOpenedTheSession ? 1u : 0u);
    EXPECT_EQ(service_.count("close"), service_.count("open"));
    EXPECT_EQ(closings_, 0) << "a session that never became the caller's is no closing";
    EXPECT_EQ(mivex->getVersionInfo2("Tessamix", nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr),
              -1);

    // The fault has passed: the same object connects and works.
    service_.answerRepository([](const std::string&) { return goodVersionReply(); });
    ASSERT_TRUE(mivex->connect(parameters()));
    EXPECT_TRUE(readsGoodVersion(*mivex));
    mivex->disconnect();
    EXPECT_EQ(closings_, 1);
    EXPECT_EQ(service_.count("close"), service_.count("open"));
}

INSTANTIATE_TEST_SUITE_P(Faults, FailedConnect, ::testing::ValuesIn(kConnectFaults),
                         [](const ::testing::TestParamInfo<ConnectFault>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(ResourceFailure, AnOperationWithoutMemoryForItsOutputsReturnsMinusOne)
{
    service_.answerRepository([](const std::string& operation) {
        if (operation == "getContent")
            return testing::Reply::ok(
                repositoryEnvelope("getContentResponse",
                                   "<m:data>aGVsbG8=</m:data><m:status>MIVEX-SUCCESS</m:status>"));
        return goodVersionReply();
    });
    auto mivex = countingMivex();
    ASSERT_TRUE(mivex->connect(parameters()));

    failAt(Point::Delivery, 1, Failure::NoMemory);
    int major = -7;
    std::string link = "untouched";
    int result = 0;
    EXPECT_NO_THROW(result = mivex->getVersionInfo2("Tessamix", &major, nullptr, nullptr, nullptr,
                                                    &link, nullptr, nullptr));
    EXPECT_EQ(result, -1);
    EXPECT_EQ(major, -7);
    EXPECT_EQ(link, "untouched");

    failAt(Point::Delivery, 1, Failure::NoMemory);
    core::memory::ByteArray data;
    EXPECT_NO_THROW(result = mivex->getContent("c", &data));
    EXPECT_EQ(result, -1);
    EXPECT_EQ(data.size(), 0u);

    // The session is untouched and serves the next calls.
    EXPECT_TRUE(mivex->isConnected());
    EXPECT_TRUE(readsGoodVersion(*mivex));
    ASSERT_EQ(mivex->getContent("c", &data), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.data()), data.size()), "hello");
    EXPECT_EQ(closings_, 0);
}

TEST_F(ResourceFailure, DisconnectWithoutMemoryForTheCloseStillEndsTheSession)
{
    for (bool byDestruction : {false, true}) {
        SCOPED_TRACE(byDestruction ? "destruction" : "disconnect");
        closings_ = 0;
        auto mivex = countingMivex();
        ASSERT_TRUE(mivex->connect(parameters()));
        const std::size_t closesBefore = service_.count("close");
        failAt(Point::Lease, 1, Failure::NoMemory);
        if (byDestruction)
            EXPECT_NO_THROW(mivex.reset());
        else
            EXPECT_NO_THROW(mivex->disconnect());
        EXPECT_TRUE(!mivex || !mivex->isConnected());
        EXPECT_EQ(closings_, 1);
        EXPECT_EQ(service_.count("close"), closesBefore) << "no lease, no request";
    }
}

} // namespace
} // namespace zel::test
