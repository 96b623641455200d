#pragma once

#include "zel/webservice/client/Device.h"
#include "zel/webservice/client/DeviceManager.h"

#include <zel/testing/EnvVarGuard.h>
#include <zel/testing/FakeMivex.h>
#include <zel/testing/ProcessStatus.h>

#include <boost/shared_ptr.hpp>

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zel::test {

/// What the hooks of a RecordingDevice saw; outlives the device.
struct HookProbe
{
    std::atomic<int> opened{0};
    std::atomic<int> closed{0};
    std::atomic<bool> inClosed{false};
    std::atomic<std::thread::id> closedOn{};
    std::atomic<pid_t> closedOnTask{0};
    std::atomic<bool> destroyed{false};
    /// Runs inside the `closed` hook; set before the session opens.
    std::function<void()> duringClosed;
};

/// A device whose hooks report to a probe. Like every device whose hooks
/// use its own state, it closes in its own destructor.
class RecordingDevice : public webservice::client::Device
{
public:
    RecordingDevice(const webservice::Descriptor& descriptor, webservice::client::SoapCache* cache,
                    std::shared_ptr<HookProbe> probe);
    ~RecordingDevice() override;

protected:
    void opened() override;
    void closed() override;

private:
    std::shared_ptr<HookProbe> probe_;
};

inline constexpr const char* kRecorderType = "Recorder";

/// A factory for `kRecorderType` that reports to `probe`.
webservice::client::DeviceFactory recorderFactory(std::shared_ptr<HookProbe> probe);

/// A manager for `url` with keep-alive connections and nothing else set.
std::unique_ptr<webservice::client::DeviceManager> plainManager(const std::string& url);

/// Runs `work` on a thread of its own; false when it has not returned
/// within `limit` (the thread is then left behind, and the test fails).
bool finishesWithin(std::chrono::milliseconds limit, std::function<void()> work);

/// Waits until `condition` holds; false after `limit`.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

/// Occurrences of `needle` in `text`.
std::size_t occurrences(const std::string& text, const std::string& needle);

} // namespace zel::test

namespace zel::test {

/// The message of the WebServiceException that `operation` throws; a test
/// failure (and an empty text) when it throws none.
std::string failureOf(const std::function<void()>& operation);

/// Clears every variable through which the desktop's proxy settings could
/// reach this process, so that a test sets exactly the ones it wants; and
/// trusts the test CA through SSL_CERT_FILE.
class CleanNetworkEnvironment
{
public:
    CleanNetworkEnvironment();

private:
    std::vector<testing::EnvVarGuard> guards_;
};

} // namespace zel::test
