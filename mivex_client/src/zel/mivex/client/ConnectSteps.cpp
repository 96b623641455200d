/*
 * Turns the three observer calls of a connect into the named steps of a check, from "address" to
 * "session". One probe covers the address, the network, the proxy, TLS and HTTP, so `probed` works
 * out from the trace and the kind of failure how far it came. Its helpers hand back the walk's
 * answer, and the first false ends the chain. `mark_` holds the end of the previous stage:
 * `probed` sets it, then `listed` and `opened` each measure from it and move it on.
 */
#include "zel/mivex/client/ConnectSteps.h"

#include "zel/mivex/client/MivexDevice.h"
#include "zel/webservice/client/ExchangeTrace.h"

#include "ProtocolTypes.h"

namespace zel::mivex::client {

namespace {

using Kind = Failure::Kind;
using Outcome = CheckStep::Outcome;
using webservice::client::ExchangeTrace;

// Gives one line such as "certificate 0: subject A, issuer B, valid C to D"; the "for" part
// appears only when the certificate has names.
std::string certificateLine(const webservice::client::CertificateInfo& c)
{
    std::string line = "certificate " + std::to_string(c.depth) + ": subject " + c.subject
                       + ", issuer " + c.issuer + ", valid " + c.notBefore + " to " + c.notAfter;
    if (!c.names.empty())
        line += ", for " + c.names;
    return line;
}

} // namespace

ConnectSteps::ConnectSteps(const ConnectionParameters& parameters,
                           const std::function<void(const CheckStep&)>& onStep)
    : p_(parameters), url_(parameters.url), walk_(parameters, onStep)
{
}

// The desktop's settings take precedence over a proxy in the parameters, and that proxy counts
// only with both a host and a port. With port 0 the route is treated as direct.
bool ConnectSteps::viaProxy() const
{
    return !p_.useSystemConnectionSettings && !p_.proxyHost.empty() && p_.proxyPort != 0;
}

/// Milliseconds since the previous stage ended.
long long ConnectSteps::sinceMark()
{
    const auto now = Clock::now();
    const long long ms = millisecondsBetween(mark_, now);
    // The same reading ends this interval and starts the next, so no time is lost between stages.
    // A second call within one stage would give almost 0.
    mark_ = now;
    return ms;
}

void ConnectSteps::probed(const ExchangeTrace& t, const Failure& failure)
{
    // Read before anything is described, so that the time spent in the step callbacks is not
    // counted as part of the exchange.
    const auto end = Clock::now();
    mark_ = end;
    // The order follows the way to the service; `&&` keeps later steps from being shown once one
    // has failed.
    address(failure) && network(t, failure) && exchange(t, failure, end);
}

void ConnectSteps::listed(const std::vector<webservice::Descriptor>& devices,
                          const Failure& failure)
{
    const long long ms = sinceMark();
    // NoMivexDevice means that the list did arrive: "devices" then passes, with its lines, and the
    // failure belongs to "device" below.
    if (failure.isFailure() && failure.kind() != Kind::NoMivexDevice) {
        walk_.failed("devices", failure, ms);
        return;
    }
    std::vector<std::string> lines;
    for (const webservice::Descriptor& d : devices)
        lines.push_back(describeDevices({d}));
    walk_.passed("devices",
                 devices.empty() ? "the list is empty"
                                 : std::to_string(devices.size()) + " device(s)",
                 ms, lines);
    // Picking a device from the list takes no exchange of its own, so "device" is shown with 0 ms;
    // the waiting is already counted in "devices".
    if (failure.isFailure()) {
        walk_.failed("device", failure, 0);
        return;
    }
    // Only the first device of the type is shown, even if the list holds several.
    for (const webservice::Descriptor& d : devices) {
        if (d.type == kMivexDeviceType) {
            walk_.passed("device", describeDevices({d}), 0);
            return;
        }
    }
}

void ConnectSteps::opened(const Failure& failure)
{
    const long long ms = sinceMark();
    if (failure.isFailure()) {
        walk_.failed("session", failure, ms);
        return;
    }
    // An empty user means anonymous, the same test by which `ConnectSequence::run` chooses how to
    // open the session.
    walk_.passed("session",
                 (p_.user.empty() ? "an anonymous session" : "a session as \"" + p_.user + "\"")
                     + " is open",
                 ms);
}

/// The address, which the connect tells as wrong only when it failed.
bool ConnectSteps::address(const Failure& failure)
{
    // `ConnectSequence::fail` gives this kind to whatever failed when the address has a problem. A
    // refused connection to a malformed address therefore ends here and not at "tcp".
    if (failure.kind() == Kind::InvalidAddress)
        return walk_.failed("address", failure, 0);
    std::string found = url_.shown() + ": " + (https() ? "https" : "http") + " to " + url_.server();
    if (viaProxy())
        found += ", through the proxy " + p_.proxyHost + ":" + std::to_string(p_.proxyPort)
                 + (p_.proxyUser.empty() ? "" : " as \"" + p_.proxyUser + "\"");
    else if (p_.useSystemConnectionSettings)
        found += ", with the desktop's proxy settings";
    return walk_.passed("address", found, 0);
}

/// Name resolution and the TCP connection to the first hop, as the
/// probe's connection went.
bool ConnectSteps::network(const ExchangeTrace& t, const Failure& failure)
{
    // The route is not known here, so both steps are skipped; true lets `exchange` still describe
    // the rest.
    if (p_.useSystemConnectionSettings) {
        walk_.skipped("resolution", "the desktop's proxy settings choose the route");
        walk_.skipped("tcp", "the desktop's proxy settings choose the route");
        return true;
    }
    // Through a proxy, the first hop is the proxy: its name is the one resolved and its port the
    // one connected to, not the service's.
    const std::string host = viaProxy() ? p_.proxyHost : url_.host();
    const int port = viaProxy() ? p_.proxyPort : url_.port();
    const std::string peer = viaProxy() ? "the proxy " + host + ":" + std::to_string(port)
                                        : host + ":" + std::to_string(port);
    const Kind kind = failure.kind();
    // A recorded peer address is the sign of a connection. Without one, `t.connected` is not used
    // and the time runs until now.
    const bool connected = !t.peerAddress.empty();
    const long long ms = millisecondsBetween(t.started, connected ? t.connected : Clock::now());
    // ProxyUnreachable covers both an unresolved name and a failed connection, and only the
    // failure's text tells them apart. If that wording changes, this search must change with it,
    // or the failure moves to "tcp".
    const bool unresolved =
        !connected
        && (kind == Kind::NameNotResolved
            || (kind == Kind::ProxyUnreachable
                && failure.text().find("could not be resolved") != std::string::npos));
    if (unresolved)
        return walk_.failed("resolution", failure, ms);
    // Resolution and connection are timed as one, so the whole time goes to "tcp" and this step
    // shows 0.
    walk_.passed("resolution", host + ": " + (connected ? t.peerAddress : "resolved"), 0);
    const bool notConnected = !connected
                              && (kind == Kind::ConnectionRefused || kind == Kind::ConnectTimeout
                                  || kind == Kind::ProxyUnreachable);
    if (notConnected)
        return walk_.failed("tcp", failure, ms);
    return walk_.passed("tcp",
                        "connected to " + peer + (connected ? " (" + t.peerAddress + ")" : ""), ms);
}

/// The proxy's tunnel, the TLS handshake and the HTTP exchange of
/// "zdev:list", all seen in the probe.
bool ConnectSteps::exchange(const ExchangeTrace& t, const Failure& failure, Clock::time_point end)
{
    const auto start = t.started;
    const Kind kind = failure.kind();
    // ProxyUnreachable gets this far only when a peer was connected or the desktop's settings are
    // in use; otherwise `network` has already failed the step.
    const bool tunnelFailed = kind == Kind::ProxyCredentials || kind == Kind::ProxyRefusedTunnel
                              || (kind == Kind::ProxyUnreachable);
    const bool tlsFailed = kind == Kind::TlsHandshakeFailed || kind == Kind::CertificateUntrusted
                           || kind == Kind::CertificateExpired
                           || kind == Kind::CertificateWrongName;

    // Start of the leg being timed, moved on after each passed one. With the start at 0 ms, the
    // tunnel answered at 40, TLS done at 100 and the end at 160, "proxy" shows 40, "tls" 60 and
    // "http" 60. The first leg includes the TCP connection, as it counts from `t.started`.
    auto mark = start;
    if (viaProxy() && https()) {
        // Status 0 means that no answer to CONNECT was recorded, so the wait is counted up to the
        // end of the probe.
        const auto answered = t.tunnelStatus ? t.tunnelAnswered : end;
        if (tunnelFailed)
            return walk_.failed("proxy", failure, millisecondsBetween(mark, answered));
        walk_.passed("proxy",
                     "CONNECT answered " + std::to_string(t.tunnelStatus) + " " + t.tunnelReason,
                     millisecondsBetween(mark, answered));
        mark = answered;
    } else {
        walk_.skipped("proxy", viaProxy() ? "plain HTTP goes through the proxy without a tunnel"
                               : p_.useSystemConnectionSettings
                                   ? "the desktop's proxy settings choose the route"
                                   : "no proxy");
        // Without a tunnel step of its own, a proxy failure is shown at "http".
        if (tunnelFailed)
            return walk_.failed("http", failure, millisecondsBetween(start, end));
    }

    if (https()) {
        std::vector<std::string> chain;
        for (const auto& c : t.chain)
            chain.push_back(certificateLine(c));
        // A time point still at the epoch stands for a handshake that did not finish; the end of
        // the probe then takes its place.
        const auto done = t.tlsDone.time_since_epoch().count() ? t.tlsDone : end;
        // Only a handshake that took place passes: one that the failure
        // came before is where the way broke off.
        const bool handshaken = !t.tlsProtocol.empty() || t.tlsDone.time_since_epoch().count();
        // With the desktop's settings, for instance, a refused connection was skipped at "tcp" and
        // has no handshake, so it fails here. The chain goes along, to show which certificates
        // were received.
        if (tlsFailed || (!handshaken && failure.isFailure()))
            return walk_.failed("tls", failure, millisecondsBetween(mark, done), chain);
        walk_.passed("tls",
                     (t.tlsProtocol.empty() ? std::string("TLS") : t.tlsProtocol) + ", "
                         + (t.tlsCipher.empty() ? std::string("cipher unknown") : t.tlsCipher)
                         + ", certificate verified for " + url_.host(),
                     millisecondsBetween(mark, done), chain);
        mark = done;
    } else {
        walk_.skipped("tls", "plain HTTP");
    }

    // Status 0 means that no HTTP reply was recorded. The line is used only when the step passes;
    // a failure brings its own text.
    const std::string head =
        t.httpStatus ? "\"zdev:list\": HTTP " + std::to_string(t.httpStatus) + " " + t.httpReason
                           + (t.contentType.empty() ? "" : ", " + t.contentType)
                     : std::string("\"zdev:list\": no reply");
    if (failure.isFailure())
        return walk_.failed("http", failure, millisecondsBetween(mark, end));
    return walk_.passed("http", head, millisecondsBetween(mark, end));
}

} // namespace zel::mivex::client
