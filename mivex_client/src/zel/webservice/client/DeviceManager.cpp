/*
 * Builds one configured gSOAP context (time-outs, reply limits, TLS, proxy) and a pool on top of
 * it, through which the service's devices are listed and created. Each exchange takes a SoapLease
 * from the pool, calls zdev:list and releases the lease, which yields the failure or throws it, as
 * the lease was told. Creating a device refreshes the list first, then hands the matching
 * descriptor to the factory registered for its type. When the TLS set-up fails, data_ stays null,
 * and the operations test for that before they touch the pool.
 */
#include "zel/webservice/client/DeviceManager.h"

#include "zel/webservice/PeerText.h"
#include "zel/webservice/Url.h"
#include "zel/webservice/WebServiceException.h"
#include "zel/webservice/client/BoundsForTests.h"
#include "zel/webservice/client/ExchangeTrace.h"
#include "zel/webservice/client/ReplyLimits.h"
#include "zel/webservice/client/SoapCache.h"
#include "zel/webservice/client/SoapLease.h"
#include "zel/webservice/client/Transport.h"

#include "soapH.h"

#include <algorithm>
#include <cstdio>
#include <list>
#include <map>

namespace zel::webservice::client {

namespace {

constexpr int kPoolSize = 4;

/// Releases the configured context; copies made from it are gone by then.
struct ContextDeleter
{
    void operator()(soap* context) const
    {
        // The order matters: managed C++ objects go first, then the context's other memory, which
        // includes the proxy and endpoint strings made with soap_strdup, and the context itself
        // last.
        soap_destroy(context);
        soap_end(context);
        soap_free(context);
    }
};

// Texts pass through PeerText::fromWire, so later comparisons, such as that of the type in
// createDevice, see the converted form and not the wire's.
Descriptor toDescriptor(const zdev__Descriptor& wire)
{
    Descriptor d;
    d.id = wire.id;
    d.vendor = PeerText::fromWire(wire.vendor);
    d.type = PeerText::fromWire(wire.type);
    d.description = PeerText::fromWire(wire.description);
    d.versionMajor = wire.versionMajor;
    d.versionMinor = wire.versionMinor;
    d.maxTimeout = wire.maxTimeout;
    d.status = PeerText::fromWire(wire.status);
    return d;
}

} // namespace

struct DeviceManager::DeviceManagerData
{
    std::map<std::string, DeviceFactory> registry;
    std::list<Descriptor> devices;
    // Declared before the cache so that it is destroyed after it: pooled
    // contexts share its TLS context and strings.
    std::unique_ptr<soap, ContextDeleter> configured;
    std::unique_ptr<SoapCache> cache;
};

DeviceManager::DeviceManager(const std::string& url, HttpConnections connections,
                             SystemSettings systemSettings, const std::string& proxyHost,
                             std::uint16_t proxyPort, const std::string& proxyUser,
                             const std::string& proxyPassword)
{
    const bool useSystemConnectionSettings = systemSettings == SystemSettings::Use;
    const soap_mode mode = connections == HttpConnections::KeepAlive ? SOAP_IO_KEEPALIVE : 0;
    // Replies are read as UTF-8, which the devices bring to the wire's
    // Latin-1 (PeerText::fromWire): left to itself, the runtime keeps the low
    // 8 bits of a character beyond U+00FF, so that U+011B would become ESC.
    transport::prepareRuntime();
    // The first argument is the input mode, the second the output mode: UTF-8 strings are asked
    // for on reading only, while keep-alive applies to both.
    std::unique_ptr<soap, ContextDeleter> context(soap_new2(mode | SOAP_C_UTFSTRING, mode));
    if (!context)
        throw std::bad_alloc();
    context->recv_timeout = kReceiveTimeoutSeconds;
    context->connect_timeout = kConnectTimeoutSeconds;
    // What one reply may cost; see ReplyLimits.h.
    ReplyLimits::applyTo(context.get());
    // Must follow the defaults above, which would otherwise overwrite a test's value.
    BoundsForTests::applyTo(context.get());
    transport::installHttpPolicy(context.get());

    if (!useSystemConnectionSettings && Url(url).isHttps()
        && !transport::setUpTlsClient(context.get(), url)) {
        soap_print_fault(context.get(), stderr);
        // The fault text is taken while the context still exists; returning destroys it and leaves
        // data_ null, which marks the manager unusable.
        setupError_ = "TLS set-up failed: " + completeAndDescribeFault(context.get());
        return;
    }

    context->proxy_host = nullptr;
    // Host and port are needed together: a host with port 0 leaves proxy_host null, so no proxy is
    // used. Likewise a password counts only when a user is given.
    if (!proxyHost.empty() && proxyPort != 0) {
        context->proxy_port = proxyPort;
        context->proxy_host = soap_strdup(context.get(), proxyHost.c_str());
        if (!proxyUser.empty()) {
            context->proxy_userid = soap_strdup(context.get(), proxyUser.c_str());
            if (!proxyPassword.empty())
                context->proxy_passwd = soap_strdup(context.get(), proxyPassword.c_str());
        }
    }
    // Copied into the context's memory, since the caller's url may be gone after construction
    // while the pool still needs the endpoint.
    const char* endpoint = soap_strdup(context.get(), url.c_str());

    useWinInetTransport = useSystemConnectionSettings;

    auto data = std::make_unique<DeviceManagerData>();
    data->cache = std::make_unique<SoapCache>(context.get(), endpoint, kPoolSize);
    // Moving the pointer does not move the context, so the address given to the pool stays valid.
    data->configured = std::move(context);
    data_ = std::move(data);
}

DeviceManager::~DeviceManager()
{
    if (data_) {
        data_->cache.reset();
        data_->configured.reset();
    }
}

void DeviceManager::requireData() const
{
    if (!data_)
        throw WebServiceException(setupError_);
}

void DeviceManager::registerDeviceType(const std::string& type, DeviceFactory factory)
{
    // On an unusable manager the factory is dropped silently; the set-up error surfaces later,
    // when createDevice refreshes the list.
    if (!data_)
        return;
    data_->registry[type] = std::move(factory);
}

bool DeviceManager::isServiceAvailable()
{
    return data_ && !probe().isFailure();
}

Failure DeviceManager::probe(ExchangeTrace* seen, CancelHandle cancel)
{
    // No exchange takes place here, so `seen` keeps its former content.
    if (!data_)
        return Failure(Failure::Kind::TlsHandshakeFailed, setupError_);
    SoapLease lease(*data_->cache, OnFailure::Report, ReplySize::Small, cancel);
    zdev__listResponse reply;
    soap_call_zdev__list(lease.soap(), lease.endpoint(), "", reply);
    if (seen)
        *seen = lease.trace();
    return lease.release();
}

void DeviceManager::refreshDevices(ExchangeTrace* seen, CancelHandle cancel)
{
    requireData();
    SoapLease lease(*data_->cache, OnFailure::Throw, ReplySize::Small, cancel);
    zdev__listResponse reply;
    soap_call_zdev__list(lease.soap(), lease.endpoint(), "", reply);
    // Copied before the release below, which throws for a failed exchange and would skip it.
    if (seen)
        *seen = lease.trace();
    // Cleared even when the call failed, so that no stale devices outlive a failed refresh. The
    // reply's list belongs to the context's memory and is therefore converted before the lease
    // ends.
    data_->devices.clear();
    if (!lease.failed() && reply.devices) {
        for (const zdev__Descriptor& wire : *reply.devices)
            data_->devices.push_back(toDescriptor(wire));
    }
    lease.release();
}

boost::shared_ptr<Device> DeviceManager::createDevice(const std::string& type, CancelHandle cancel)
{
    refreshDevices(nullptr, cancel);
    // With several devices of one type the first listed wins: for ids 7 and 3 in that order, the
    // device made is 7.
    auto found = std::find_if(data_->devices.begin(), data_->devices.end(),
                              [&](const Descriptor& d) { return d.type == type; });
    if (found == data_->devices.end())
        return {};
    auto factory = data_->registry.find(found->type);
    // A listed type without a factory is an error, unlike a type that is not listed, which gives
    // an empty pointer.
    if (factory == data_->registry.end())
        throw WebServiceException("type not registered");
    // The pointer leads into the device list, whose elements the next refresh destroys.
    return factory->second(&*found, *data_->cache);
}

std::vector<Descriptor> DeviceManager::devices() const
{
    if (!data_)
        return {};
    // A copy, so the result survives later refreshes.
    return {data_->devices.begin(), data_->devices.end()};
}

SoapCache* DeviceManager::cache() const
{
    return data_ ? data_->cache.get() : nullptr;
}

} // namespace zel::webservice::client
