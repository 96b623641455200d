#include "ZdevService.h"

#include <zel/testing/Soap.h>
#include <zel/testing/SoapRequest.h>

#include <thread>

namespace zel::test {

using testing::Reply;
using testing::textElement;

ZdevService::ZdevService() : fake_([this](const testing::Request& r) { return answer(r); }) {}

ZdevService::ZdevService(const testing::TlsOptions& tls)
    : fake_([this](const testing::Request& r) { return answer(r); }, tls)
{
}

void ZdevService::setDevices(std::vector<webservice::Descriptor> devices)
{
    std::lock_guard<std::mutex> lock(mutex_);
    devices_ = std::move(devices);
}

void ZdevService::setToken(int token)
{
    std::lock_guard<std::mutex> lock(mutex_);
    token_ = token;
}

void ZdevService::refuseOpen(std::string faultString)
{
    std::lock_guard<std::mutex> lock(mutex_);
    openFault_ = std::move(faultString);
}

void ZdevService::scriptKeepAlive(std::deque<bool> outcomes, bool thereafter)
{
    std::lock_guard<std::mutex> lock(mutex_);
    keepAliveScript_ = std::move(outcomes);
    keepAliveThereafter_ = thereafter;
}

void ZdevService::delayKeepAlive(std::chrono::milliseconds delay)
{
    std::lock_guard<std::mutex> lock(mutex_);
    keepAliveDelay_ = delay;
}

void ZdevService::delayClose(std::chrono::milliseconds delay)
{
    std::lock_guard<std::mutex> lock(mutex_);
    closeDelay_ = delay;
}

std::size_t ZdevService::keepAlivesAnswered() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return keepAlivesAnswered_;
}

std::size_t ZdevService::count(const std::string& operation) const
{
    std::size_t n = 0;
    for (const testing::Request& request : fake_.requests())
        n += operationOf(request) == operation ? 1 : 0;
    return n;
}

bool ZdevService::waitFor(const std::string& operation, std::size_t wanted,
                          std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (count(operation) < wanted) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

webservice::Descriptor ZdevService::device(int id, const std::string& type, int maxTimeout)
{
    webservice::Descriptor d;
    d.id = id;
    d.vendor = "ZEL";
    d.type = type;
    d.description = "device " + std::to_string(id);
    d.versionMajor = 1;
    d.versionMinor = 2;
    d.maxTimeout = maxTimeout;
    d.status = "ready";
    return d;
}

Reply ZdevService::answer(const testing::Request& request)
{
    const std::string operation = operationOf(request);
    std::chrono::milliseconds delay{0};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        delay = operation == "keepAlive" ? keepAliveDelay_ : operation == "close" ? closeDelay_ : delay;
    }
    std::this_thread::sleep_for(delay);
    std::lock_guard<std::mutex> lock(mutex_);
    if (operation == "list") {
        std::string inner;
        for (const webservice::Descriptor& d : devices_) {
            inner += "<dm:devices>" + textElement("dm", "id", std::to_string(d.id))
                + textElement("dm", "vendor", d.vendor) + textElement("dm", "type", d.type)
                + textElement("dm", "description", d.description)
                + textElement("dm", "versionMajor", std::to_string(d.versionMajor))
                + textElement("dm", "versionMinor", std::to_string(d.versionMinor))
                + textElement("dm", "maxTimeout", std::to_string(d.maxTimeout))
                + textElement("dm", "status", d.status) + "</dm:devices>";
        }
        return Reply::ok(zdevEnvelope("listResponse", inner));
    }
    if (operation == "open" || operation == "openAuthenticated") {
        if (openFault_)
            return Reply::http(500, "Internal Server Error", testing::soap11Fault("Client", *openFault_));
        return Reply::ok(zdevEnvelope(operation + "Response", textElement("dm", "token", std::to_string(token_))));
    }
    if (operation == "keepAlive") {
        bool ok = keepAliveThereafter_;
        if (!keepAliveScript_.empty()) {
            ok = keepAliveScript_.front();
            keepAliveScript_.pop_front();
        }
        ++keepAlivesAnswered_;
        return ok ? Reply::ok(zdevEnvelope("keepAliveResponse", ""))
                  : Reply::http(500, "Internal Server Error", testing::soap11Fault("Client", "unknown token"));
    }
    if (operation == "close")
        return Reply::ok(zdevEnvelope("closeResponse", ""));
    return Reply::http(400, "Bad Request", testing::soap11Fault("Client", "unexpected request"));
}

std::string operationOf(const testing::Request& request)
{
    try {
        return testing::SoapMessage::of(request).operationElement().localName;
    } catch (const std::exception&) {
        return {};
    }
}

std::string zdevEnvelope(const std::string& name, const std::string& inner)
{
    return testing::soap11Envelope(testing::qualifiedElement("dm", testing::deviceManagerNamespace(), name, inner));
}

} // namespace zel::test
