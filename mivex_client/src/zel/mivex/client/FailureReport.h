#pragma once

#include <zel/mivex/client/Failure.h>
#include <zel/mivex/client/Mivex.h>

#include "zel/webservice/Descriptor.h"

#include <cstddef>
#include <string>
#include <vector>

namespace zel::webservice {
class Failure;
class Outcome;
class Url;
namespace client {
class DeviceManager;
}
} // namespace zel::webservice

namespace zel::mivex::client {

/// The failures of the calls made on each `Mivex` object, one per object and
/// calling thread, kept beside the objects so that the exported class keeps
/// its layout. Thread-safe.
///
/// Nothing here throws: when memory runs out, a failure is kept without its
/// text, or not at all, rather than an exception leaving the façade.
class FailureBoard
{
public:
    static void set(const Mivex* owner, Failure failure) noexcept;
    static void clear(const Mivex* owner) noexcept;
    /// The failure of the latest call of this thread on `owner`; None if it succeeded.
    static Failure get(const Mivex* owner) noexcept;
    /// Drops every entry of `owner` (its destructor).
    static void forget(const Mivex* owner) noexcept;
    /// Kind::Other with `text`, unless a cause is noted already.
    static void noteUnexpected(const Mivex* owner, const char* text) noexcept;
};

/// The stages of a connect (ConnectSequence); a failure is told by the
/// stage it broke.
enum class ConnectStage { Probe, DeviceList, Open };

/// The outcome of one forwarded repository operation on the calling thread.
class OperationOutcome
{
public:
    /// `parameters` is null when the object has no connection.
    OperationOutcome(const Mivex* owner, const ConnectionParameters* parameters);

    /// -1, noted as "no open session".
    int notConnected() noexcept;
    /// Passes the status of `outcome` on; -1 notes the failure of the exchange.
    int result(const webservice::Outcome& outcome) noexcept;
    /// -1 for an operation that ended by an exception of this machine.
    int unexpected() noexcept;

private:
    const Mivex* owner_;
    const ConnectionParameters* parameters_;
};

/// The exported failure for one that the web-service layer found.
Failure failureOf(const webservice::Failure& exchange);

/// The failure of the `exchange` that broke `stage`, in the words of that
/// step (a SOAP fault to "zdev:list" means another protocol, one to the open
/// a refused session).
Failure exchangeFailureAt(ConnectStage stage, const ConnectionParameters& parameters,
                          const webservice::Failure& exchange);

/// The cause of a failed step of a connect through `manager`: its TLS
/// set-up, else the failed `exchange` in the words of `stage`, else
/// `otherText` (the failure left no exchange behind).
Failure connectFailureAt(ConnectStage stage, const ConnectionParameters& parameters,
                         const webservice::client::DeviceManager& manager,
                         const webservice::Failure& exchange, const std::string& otherText);

/// "the address ... is not of the form http://HOST:PORT or https://HOST:PORT:
/// " and the URL's problem, with the URL as it may be shown.
std::string invalidAddressText(const webservice::Url& url);

/// "host:port offers no `type` device; " and what the service lists instead.
std::string noDeviceText(const std::string& url, const std::string& type,
                         const std::vector<webservice::Descriptor>& devices);

/// The secrets of `parameters` that no failure text may show (shownText).
std::vector<std::string> secretsOf(const ConnectionParameters& parameters);

/// The longest failure text: room for a fault string of a few lines and the
/// words around it, not for a page that a server echoes.
constexpr std::size_t kShownTextLimit = 1000;

/// A failure text as it leaves the library: the secrets masked first, then
/// made safe for one line and cut at kShownTextLimit (PeerText::oneLine).
std::string shownText(const std::string& text, const std::vector<std::string>& secrets);

/// "id 1, type \"Mivex\", time-out 60 s" for each device, separated by "; ".
std::string describeDevices(const std::vector<webservice::Descriptor>& devices);

} // namespace zel::mivex::client
