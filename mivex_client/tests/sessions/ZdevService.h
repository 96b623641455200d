#pragma once

#include "zel/webservice/Descriptor.h"

#include <zel/testing/FakeService.h>
#include <zel/testing/Soap.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zel::test {

/// A fake device manager on a real socket: lists the devices it is given,
/// hands out one token, and answers "zdev:keepAlive" from a script (true for
/// a good reply, false for a SOAP fault), then with `keepAliveThereafter`.
class ZdevService
{
public:
    ZdevService();
    explicit ZdevService(const testing::TlsOptions& tls);

    void setDevices(std::vector<webservice::Descriptor> devices);
    void setToken(int token);
    /// The open operations answer with a SOAP fault carrying `faultString`.
    void refuseOpen(std::string faultString);
    void scriptKeepAlive(std::deque<bool> outcomes, bool thereafter = true);
    /// Each "zdev:keepAlive" (or "zdev:close") is answered only after this
    /// pause, taken by the service's connection thread.
    void delayKeepAlive(std::chrono::milliseconds delay);
    void delayClose(std::chrono::milliseconds delay);
    /// "zdev:keepAlive" replies that have been handed out so far.
    std::size_t keepAlivesAnswered() const;

    /// Requests received for an operation ("list", "open", "keepAlive", ...).
    std::size_t count(const std::string& operation) const;
    bool waitFor(const std::string& operation, std::size_t count,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    std::string url() const { return fake_.url(); }
    testing::FakeService& fake() { return fake_; }
    const testing::FakeService& fake() const { return fake_; }

    /// A Mivex-type descriptor with this time-out.
    static webservice::Descriptor device(int id, const std::string& type, int maxTimeout = 60);

private:
    testing::Reply answer(const testing::Request& request);

    mutable std::mutex mutex_;
    std::vector<webservice::Descriptor> devices_;
    int token_ = 4711;
    std::optional<std::string> openFault_;
    std::deque<bool> keepAliveScript_;
    bool keepAliveThereafter_ = true;
    std::chrono::milliseconds keepAliveDelay_{0};
    std::chrono::milliseconds closeDelay_{0};
    std::size_t keepAlivesAnswered_ = 0;
    testing::FakeService fake_; // last: its threads call answer() until it is gone
};

/// The local name of the operation element of a recorded request; empty for
/// a request that is no SOAP message.
std::string operationOf(const testing::Request& request);

/// A SOAP 1.1 envelope with `<dm:name>inner</dm:name>` in the device-manager namespace.
std::string zdevEnvelope(const std::string& name, const std::string& inner);

} // namespace zel::test
