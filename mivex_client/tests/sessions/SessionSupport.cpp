/*
 * Gives the session tests a device that records its hooks, and helpers for waiting, counting and
 * catching failures. A factory hands one shared probe to the devices it builds; their hooks write
 * to it, possibly on another thread, and the test reads it even after a device is gone. The
 * waiting helpers bound a test that would otherwise hang, and the environment class keeps outside
 * proxy settings away from it.
 */
#include "SessionSupport.h"

#include <boost/make_shared.hpp>

#include <future>

namespace zel::test {

RecordingDevice::RecordingDevice(const webservice::Descriptor& descriptor,
                                 webservice::client::SoapCache* cache,
                                 std::shared_ptr<HookProbe> probe)
    : Device(descriptor, cache), probe_(std::move(probe))
{
}

RecordingDevice::~RecordingDevice()
{
    // Must happen here: once this body ends, probe_ is destroyed and virtual calls no longer reach
    // the closed() of this class.
    close();
    probe_->destroyed = true;
}

void RecordingDevice::opened()
{
    ++probe_->opened;
}

void RecordingDevice::closed()
{
    // Set first, so inClosed alone does not promise that the thread and task below are recorded; a
    // raised `closed` count does.
    probe_->inClosed = true;
    probe_->closedOn = std::this_thread::get_id();
    probe_->closedOnTask = testing::currentTask();
    // A copy: the function may destroy this device.
    std::function<void()> during = probe_->duringClosed;
    // Keeps the probe alive and reachable after during(), when probe_ may no longer exist.
    std::shared_ptr<HookProbe> probe = probe_;
    if (during)
        during();
    ++probe->closed;
    probe->inClosed = false;
}

webservice::client::DeviceFactory recorderFactory(std::shared_ptr<HookProbe> probe)
{
    return [probe](const webservice::Descriptor* descriptor, webservice::client::SoapCache& cache)
               -> boost::shared_ptr<webservice::client::Device> {
        return boost::make_shared<RecordingDevice>(*descriptor, &cache, probe);
    };
}

std::unique_ptr<webservice::client::DeviceManager> plainManager(const std::string& url)
{
    // The empty host and port 0 mean no proxy.
    return std::make_unique<webservice::client::DeviceManager>(
        url, webservice::client::HttpConnections::KeepAlive,
        webservice::client::SystemSettings::Ignore, "", 0, "", "");
}

bool finishesWithin(std::chrono::milliseconds limit, std::function<void()> work)
{
    // Shared with the thread, which may outlive this call after a time-out and still set the
    // promise. For the same reason, whatever `work` refers to must live as long as the thread.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([done, work = std::move(work)] {
        work();
        done->set_value();
    }).detach();
    return finished.wait_for(limit) == std::future_status::ready;
}

// The condition is tested at least once, even with a limit of zero. The limit is checked only
// between tests, so a slow condition can overrun it.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Counts without overlap: "aa" occurs twice in "aaaa", at 0 and 2. The needle must not be empty,
// since the search advances by its length.
std::size_t occurrences(const std::string& text, const std::string& needle)
{
    std::size_t n = 0;
    for (std::string::size_type at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size()))
        ++n;
    return n;
}

} // namespace zel::test

#include "zel/webservice/WebServiceException.h"

#include <zel/testing/TestCertificates.h>

#include <gtest/gtest.h>

namespace zel::test {

// Exceptions of other types pass through to the caller.
std::string failureOf(const std::function<void()>& operation)
{
    try {
        operation();
    } catch (const webservice::WebServiceException& e) {
        return e.what();
    }
    ADD_FAILURE() << "no WebServiceException";
    return {};
}

CleanNetworkEnvironment::CleanNetworkEnvironment()
{
    for (const char* name :
         {"http_proxy", "https_proxy", "no_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY",
          "NO_PROXY", "ALL_PROXY", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
          "GNOME_DESKTOP_SESSION_ID", "SSL_CERT_DIR"})
        guards_.push_back(testing::EnvVarGuard::unset(name));
    guards_.emplace_back("SSL_CERT_FILE", testing::TestCertificates::instance().caFile());
}

} // namespace zel::test
