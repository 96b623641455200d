#pragma once

#include <zel/mivex/client/Failure.h>
#include <zel/mivex/client/Mivex.h>

#include "zel/mivex/client/FailureReport.h"
#include "zel/webservice/Descriptor.h"
#include "zel/webservice/client/Device.h"
#include "zel/webservice/client/DeviceManager.h"
#include "zel/webservice/client/ExchangeCancel.h"

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <vector>

namespace zel::webservice {
class Failure;
namespace client {
class DeviceManager;
struct ExchangeTrace;
} // namespace client
} // namespace zel::webservice

namespace zel::mivex::client {

class MivexDevice;

/// How a connection with `parameters` treats the system's settings.
inline webservice::client::SystemSettings systemSettingsOf(const ConnectionParameters& parameters)
{
    return parameters.useSystemConnectionSettings ? webservice::client::SystemSettings::Use
                                                  : webservice::client::SystemSettings::Ignore;
}

/// Watches a connect step by step: what the connection check shows. Each
/// call ends a step; `failure` is kind None when it passed, and no step
/// follows a failed one.
class ConnectObserver
{
public:
    virtual ~ConnectObserver() = default;
    /// The probe, one "zdev:list" exchange: the way to the service (name
    /// resolution, TCP connection, the proxy's tunnel, TLS handshake) and
    /// the HTTP exchange, as the transport saw them.
    virtual void probed(const webservice::client::ExchangeTrace& trace, const Failure& failure) = 0;
    /// The device list and the "Mivex" device in it.
    virtual void listed(const std::vector<webservice::Descriptor>& devices,
                        const Failure& failure) = 0;
    /// The session on that device.
    virtual void opened(const Failure& failure) = 0;
};

/// The one sequence of a connect through `manager`: the probe, the device
/// list with the "Mivex" device, and the session on it (anonymous, or as the
/// parameters' user, with access SERVICE_READ), within the deadline of a
/// connect. `Mivex::connect` runs it, and `ConnectionCheck` runs the same
/// with an observer, so that the check passes exactly where a connect
/// passes. No failure text holds a secret of the parameters.
class ConnectSequence
{
public:
    ConnectSequence(const ConnectionParameters& parameters,
                    webservice::client::DeviceManager& manager,
                    ConnectObserver* observer = nullptr);

    /// Runs the steps up to the first that fails; true when the session is
    /// open. `device` receives the device as soon as it is created (also
    /// when its open then fails), after `connectionClosed` was handed to it.
    /// A failed exchange gives false and `failure()`; what the machine
    /// throws (no memory, no thread) passes on after `failure()` tells it.
    /// Its exchanges run under the token of `cancel`.
    bool run(boost::shared_ptr<MivexDevice>& device, webservice::client::KeepAlive keepAlive,
             const boost::function<void()>& connectionClosed,
             webservice::client::CancelHandle cancel);

    /// Why the last run failed; kind None after one that passed.
    const Failure& failure() const { return failure_; }

private:
    /// Tells the failure of `stage` from the failure of its exchange and
    /// the address, and reports it to the observer.
    void fail(ConnectStage stage, const webservice::Failure& exchange,
              const std::string& otherText) noexcept;
    void report(ConnectStage stage) noexcept;

    const ConnectionParameters& parameters_;
    webservice::client::DeviceManager& manager_;
    ConnectObserver* observer_;
    Failure failure_;
};

} // namespace zel::mivex::client
