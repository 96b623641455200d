// The device manager: listing, the registry, creating devices, and a manager
// whose TLS set-up failed.

#include "SessionSupport.h"

#include "zel/webservice/WebServiceException.h"

#include <gtest/gtest.h>

namespace zel::test {
namespace {

using webservice::Descriptor;
using webservice::WebServiceException;
using webservice::client::DeviceManager;

// Uses EXPECT throughout, so one run reports every field that differs and not just the first.
void expectSameDescriptor(const Descriptor& a, const testing::DeviceDescription& b)
{
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.vendor, b.vendor);
    EXPECT_EQ(a.type, b.type);
    EXPECT_EQ(a.description, b.description);
    EXPECT_EQ(a.versionMajor, b.versionMajor);
    EXPECT_EQ(a.versionMinor, b.versionMinor);
    EXPECT_EQ(a.maxTimeout, b.maxTimeout);
    EXPECT_EQ(a.status, b.status);
}

// The constructor asks service_ for its URL, so service_ must stay declared before manager_.
// Destruction runs in reverse, which means the manager goes while the service it talks to is still
// there.
class DeviceManagerTest : public ::testing::Test
{
protected:
    DeviceManagerTest() : manager_(plainManager(service_.url())) {}

    // Maps "no device" to -1, while an exception from createDevice() passes through to the test.
    // The local reference to the device ends on return, so only the id is left to compare.
    int idOfCreated(const std::string& type)
    {
        boost::shared_ptr<webservice::client::Device> device = manager_->createDevice(type);
        return device ? device->descriptor().id : -1;
    }

    testing::FakeMivex service_;
    std::shared_ptr<HookProbe> probe_ = std::make_shared<HookProbe>();
    std::unique_ptr<DeviceManager> manager_;
};

TEST_F(DeviceManagerTest, RefreshCopiesTheListedDescriptorsInOrder)
{
    testing::DeviceDescription second = testing::FakeMivex::device(9, "Other", 30);
    // A byte outside ASCII and, below, an empty status: both have to come back from the SOAP
    // exchange exactly as they were set.
    second.vendor = "Vend\xe9";
    second.status = "";
    service_.setDevices({testing::FakeMivex::device(3, kRecorderType), second});
    // Probed before the first refresh, while an entry in the list could only have come from the
    // probe.
    EXPECT_TRUE(manager_->isServiceAvailable());
    EXPECT_TRUE(manager_->devices().empty()) << "probing does not touch the list";

    manager_->refreshDevices();
    std::vector<Descriptor> listed = manager_->devices();
    ASSERT_EQ(listed.size(), 2u);
    expectSameDescriptor(listed[0], testing::FakeMivex::device(3, kRecorderType));
    expectSameDescriptor(listed[1], second);
}

TEST_F(DeviceManagerTest, CreatesTheDeviceOfTheFirstDescriptorOfItsType)
{
    // Two descriptors share the recorder type, ids 2 and 3, and the first in list order must win.
    // The test never calls refreshDevices(), so createDevice() has to obtain the list itself.
    service_.setDevices({testing::FakeMivex::device(1, "Other"),
                         testing::FakeMivex::device(2, kRecorderType),
                         testing::FakeMivex::device(3, kRecorderType)});
    manager_->registerDeviceType(kRecorderType, recorderFactory(probe_));
    EXPECT_EQ(idOfCreated(kRecorderType), 2);
    // A type missing from the list gives a null device, not an exception; a type that is listed
    // but has no factory throws instead.
    EXPECT_EQ(idOfCreated("Unknown"), -1) << "a type nobody lists gives no device";
}

TEST_F(DeviceManagerTest, ALaterRegistrationReplacesTheEarlierOne)
{
    service_.setDevices({testing::FakeMivex::device(2, kRecorderType)});
    // Were the first factory still in use, its null device would turn the id into -1 and the
    // counter would reach 1, so either check exposes it.
    int calls = 0;
    manager_->registerDeviceType(kRecorderType,
                                 [&](const Descriptor*, webservice::client::SoapCache&) {
                                     ++calls;
                                     return boost::shared_ptr<webservice::client::Device>();
                                 });
    manager_->registerDeviceType(kRecorderType, recorderFactory(probe_));
    EXPECT_EQ(idOfCreated(kRecorderType), 2);
    EXPECT_EQ(calls, 0);
}

TEST_F(DeviceManagerTest, AListedTypeWithoutFactoryIsRefused)
{
    service_.setDevices({testing::FakeMivex::device(2, kRecorderType)});
    // The type is listed, so the lookup succeeds and the missing factory is the one thing left to
    // fail.
    EXPECT_EQ(failureOf([&] { manager_->createDevice(kRecorderType); }), "type not registered");
}

TEST_F(DeviceManagerTest, AFailedRefreshLeavesTheListEmpty)
{
    service_.setDevices({testing::FakeMivex::device(2, kRecorderType)});
    // Fills the list first, so that finding it empty later shows that the failed refresh dropped
    // the old entry.
    manager_->refreshDevices();
    ASSERT_EQ(manager_->devices().size(), 1u);

    // Replaces the answer to every request with a fault, which is why the availability probe at
    // the end fails too.
    service_.service().setHandler([](const testing::Request&) {
        return testing::Reply::http(500, "Internal Server Error",
                                    testing::soap11Fault("Server", "list unavailable"));
    });
    EXPECT_NE(failureOf([&] { manager_->refreshDevices(); }).find("list unavailable"),
              std::string::npos);
    EXPECT_TRUE(manager_->devices().empty());
    EXPECT_FALSE(manager_->isServiceAvailable());
}

TEST(DeviceManager, AnUnreachableServiceFailsWithoutThrowingFromTheProbe)
{
    std::string url;
    {
        // The service is destroyed at the end of this block, which leaves a well-formed URL where
        // nobody listens any more.
        testing::FakeService gone;
        url = gone.url();
    }
    DeviceManager manager(url, webservice::client::HttpConnections::KeepAlive,
                          webservice::client::SystemSettings::Ignore, "", 0, "", "");
    // With a factory registered, "type not registered" is ruled out as the cause of the failure
    // below.
    manager.registerDeviceType(kRecorderType, recorderFactory(std::make_shared<HookProbe>()));
    EXPECT_FALSE(failureOf([&] { manager.createDevice(kRecorderType); }).empty());
    EXPECT_TRUE(manager.devices().empty());
    EXPECT_FALSE(manager.isServiceAvailable());
}

// A manager whose TLS set-up failed has no private state: it says so on
// standard error once, and every operation answers as a failure with that
// reason instead of touching the missing state.
class FailedTlsSetUp : public ::testing::TestWithParam<std::string>
{
};

TEST_P(FailedTlsSetUp, AnswersEveryOperationAsAFailure)
{
    ::testing::internal::CaptureStderr();
    DeviceManager manager(GetParam(), webservice::client::HttpConnections::KeepAlive,
                          webservice::client::SystemSettings::Ignore, "", 0, "", "");
    // The capture spans just the constructor, so the report must come from the set-up and not from
    // a later operation.
    const std::string report = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(report.empty()) << "the runtime's fault report goes to standard error";
    ASSERT_FALSE(manager.isUsable());

    manager.registerDeviceType(kRecorderType, recorderFactory(std::make_shared<HookProbe>()));
    EXPECT_FALSE(manager.isServiceAvailable());
    // Both operations must give the stored reason: the general text and the detail about the host
    // name.
    for (const std::string& message : {failureOf([&] { manager.refreshDevices(); }),
                                       failureOf([&] { manager.createDevice(kRecorderType); })}) {
        EXPECT_NE(message.find("TLS set-up failed"), std::string::npos) << message;
        EXPECT_NE(message.find("host name"), std::string::npos) << message;
    }
    EXPECT_TRUE(manager.devices().empty());
    // Callers that reach for the cache directly have to check isUsable() first, as a failed
    // manager hands out null.
    EXPECT_EQ(manager.cache(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(DeviceManager, FailedTlsSetUp,
                         ::testing::Values(std::string("https:///DeviceManager"),
                                           std::string("https://local\0host:1/", 21)),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // URL itself cannot serve as the name.
                             return info.param.find('\0') == std::string::npos ? "NoHostName"
                                                                               : "NulInTheHostName";
                         });

TEST(DeviceManager, AUrlOfJustTheSchemeGetsNoTlsSetUp)
{
    // Without "://" the text does not count as a TLS address, so the manager is usable and merely
    // finds no service.
    DeviceManager manager("https", webservice::client::HttpConnections::KeepAlive,
                          webservice::client::SystemSettings::Ignore, "", 0, "", "");
    EXPECT_TRUE(manager.isUsable());
    EXPECT_FALSE(manager.isServiceAvailable());
}

} // namespace
} // namespace zel::test
