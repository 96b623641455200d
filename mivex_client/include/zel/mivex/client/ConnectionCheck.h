#pragma once

#include <zel/mivex/client/Cancellation.h>
#include <zel/mivex/client/CheckStep.h>
#include <zel/mivex/client/Export.h>
#include <zel/mivex/client/Failure.h>
#include <zel/mivex/client/Mivex.h>

#include <functional>
#include <string>
#include <vector>

namespace zel::mivex::client {

/// The steps in their order, up to the first that failed, and its failure.
struct ZEL_MIVEX_CLIENT_EXPORT CheckReport
{
    std::vector<CheckStep> steps;
    /// Kind None when every step passed.
    Failure failure;

    bool passed() const { return !failure.isFailure(); }
};

/// Walks the layers between this machine and the service one by one, for
/// people who want to know where a connection breaks: the address, its
/// name resolution, the TCP connection (to the proxy or the server), the
/// proxy's answer to CONNECT, the TLS handshake with the certificate chain
/// and its verification, the HTTP exchange of "zdev:list", the device list,
/// the "Mivex" device, a session (anonymous, or with the parameters' user),
/// one "getVersionInfo2" of `product`, and the close. It stops at the first
/// step that fails. It uses the same transport, time-outs and verification
/// as `Mivex::connect`, and no text holds a password.
///
/// Blocking; run it on a thread of its own where a window must keep
/// painting. `onStep` (optional) is called on that thread after each step.
class ZEL_MIVEX_CLIENT_EXPORT ConnectionCheck
{
public:
    static CheckReport run(const ConnectionParameters& parameters,
                           const std::string& product = "Tessamix",
                           const std::function<void(const CheckStep&)>& onStep = {});
    /// The same, abandoned when `cancellation` is cancelled from another
    /// thread: the report then ends with the failure kind Cancelled, and
    /// `onStep` is not called for steps that end after the cancel.
    static CheckReport run(const ConnectionParameters& parameters, const std::string& product,
                           const std::function<void(const CheckStep&)>& onStep,
                           Cancellation& cancellation);
};

} // namespace zel::mivex::client
