#pragma once

#include "zel/webservice/Descriptor.h"
#include "zel/webservice/Failure.h"
#include "zel/webservice/client/ExchangeCancel.h"

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace zel::webservice::client {

class Device;
class SoapCache;
struct ExchangeTrace;

/// Makes the device object for one listed descriptor; an empty pointer when
/// it makes none. The descriptor is valid only during the call.
using DeviceFactory = boost::function<boost::shared_ptr<Device>(const Descriptor*, SoapCache&)>;

/// Whether the connections of a pool stay open from one exchange to the next.
enum class HttpConnections { KeepAlive, CloseAfterEach };
/// Whether the connections follow the system's connection settings (proxy
/// included) or the manager's own.
enum class SystemSettings { Ignore, Use };

/// Client of the service's device-manager protocol: configures the SOAP
/// context of one connection and its pool, lists the service's devices and
/// creates device objects through registered factories.
///
/// Devices refer to the manager's pool and must be released before it (who
/// owns what: mivex_client/README.md).
class DeviceManager
{
public:
    /// Time-outs of every connection: a reply must begin within the receive
    /// time-out, a server must accept within the connect time-out.
    static constexpr int kReceiveTimeoutSeconds = 60;
    static constexpr int kConnectTimeoutSeconds = 2;

    DeviceManager(const std::string& url, HttpConnections connections,
                  SystemSettings systemSettings, const std::string& proxyHost,
                  std::uint16_t proxyPort, const std::string& proxyUser,
                  const std::string& proxyPassword);
    virtual ~DeviceManager();
    DeviceManager(const DeviceManager&) = delete;
    DeviceManager& operator=(const DeviceManager&) = delete;

    /// Stores `factory` under `type`, replacing an earlier one.
    void registerDeviceType(const std::string& type, DeviceFactory factory);
    /// One "zdev:list" exchange; true when it succeeded. Never throws for a
    /// failed exchange.
    bool isServiceAvailable();
    /// The same exchange; its failure, kind None when it succeeded. `seen`,
    /// when given, receives what the transport saw of it.
    Failure probe(ExchangeTrace* seen = nullptr, CancelHandle cancel = {});
    /// One "zdev:list" exchange that rebuilds the device list. Throws
    /// WebServiceException with the fault text and the failure; the list is
    /// then empty. `seen`, when given, receives what the transport saw of
    /// the exchange, also when it failed.
    void refreshDevices(ExchangeTrace* seen = nullptr, CancelHandle cancel = {});
    /// Refreshes the list and creates the device of the first descriptor of
    /// `type`; empty when none is listed. Throws WebServiceException.
    boost::shared_ptr<Device> createDevice(const std::string& type, CancelHandle cancel = {});

    /// The device list of the latest refresh, in the service's order.
    std::vector<Descriptor> devices() const;
    /// False after a failed TLS set-up: the manager then answers every
    /// operation as a failure with `setupError()`.
    bool isUsable() const { return data_ != nullptr; }
    const std::string& setupError() const { return setupError_; }
    /// The pool (tests and diagnostics); null when not usable.
    SoapCache* cache() const;

private:
    struct DeviceManagerData;

    void requireData() const;

    std::unique_ptr<DeviceManagerData> data_;
    std::string setupError_;
};

} // namespace zel::webservice::client
