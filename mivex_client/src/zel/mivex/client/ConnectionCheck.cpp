#include <zel/mivex/client/ConnectionCheck.h>

#include "zel/mivex/client/CancellationState.h"
#include "zel/mivex/client/ConnectSequence.h"
#include "zel/mivex/client/FailureReport.h"
#include "zel/mivex/client/MivexDevice.h"
#include "zel/webservice/Url.h"
#include "zel/webservice/client/DeviceManager.h"
#include "zel/webservice/client/ExchangeTrace.h"

#include "ProtocolTypes.h"
#include "ReplyStatus.h"

#include <chrono>

namespace zel::mivex::client {

namespace {

using Clock = std::chrono::steady_clock;
using Kind = Failure::Kind;
using Outcome = CheckStep::Outcome;
using webservice::client::DeviceManager;
using webservice::client::ExchangeTrace;

long long millisecondsBetween(Clock::time_point from, Clock::time_point to)
{
    if (to < from)
        return 0;
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

std::string certificateLine(const webservice::client::CertificateInfo& c)
{
    std::string line = "certificate " + std::to_string(c.depth) + ": subject " + c.subject
                       + ", issuer " + c.issuer + ", valid " + c.notBefore + " to " + c.notAfter;
    if (!c.names.empty())
        line += ", for " + c.names;
    return line;
}

/// One run of the check: its steps so far and where it stopped.
class Walk
{
public:
    Walk(const ConnectionParameters& parameters,
         const std::function<void(const CheckStep&)>& onStep)
        : parameters_(parameters), onStep_(onStep)
    {
    }

    bool passed(const std::string& name, std::string found, long long ms,
                std::vector<std::string> details = {})
    {
        add(name, Outcome::Passed, std::move(found), ms, std::move(details));
        return true;
    }

    void skipped(const std::string& name, std::string why)
    {
        add(name, Outcome::Skipped, std::move(why), 0, {});
    }

    bool failed(const std::string& name, const Failure& failure, long long ms,
                std::vector<std::string> details = {})
    {
        const Failure shown(failure.kind(), shownText(failure.text(), secrets()));
        add(name, Outcome::Failed, shown.text(), ms, std::move(details));
        report_.failure = shown;
        return false;
    }

    CheckReport take() { return std::move(report_); }

private:
    std::vector<std::string> secrets() const { return secretsOf(parameters_); }

    void add(const std::string& name, Outcome outcome, std::string found, long long ms,
             std::vector<std::string> details)
    {
        CheckStep step;
        step.name = name;
        step.outcome = outcome;
        step.found = shownText(std::move(found), secrets());
        for (std::string& line : details)
            step.details.push_back(shownText(std::move(line), secrets()));
        step.milliseconds = ms;
        report_.steps.push_back(step);
        if (onStep_)
            onStep_(report_.steps.back());
    }

    const ConnectionParameters& parameters_;
    const std::function<void(const CheckStep&)>& onStep_;
    CheckReport report_;
};

/// The check: the connect sequence with an observer that turns each stage
/// into the steps people see, then the version query and the close.
class Check : private ConnectObserver
{
public:
    Check(const ConnectionParameters& parameters, const std::string& product,
          const std::function<void(const CheckStep&)>& onStep,
          webservice::client::CancelHandle cancel = {})
        : p_(parameters),
          url_(parameters.url),
          product_(product),
          walk_(parameters, onStep),
          cancel_(cancel)
    {
    }

    CheckReport run()
    {
        manager_ = std::make_unique<DeviceManager>(
            p_.url, webservice::client::HttpConnections::KeepAlive, systemSettingsOf(p_),
            p_.proxyHost, p_.proxyPort, p_.proxyUser, p_.proxyPassword);
        manager_->registerDeviceType(kMivexDeviceType, createMivexDevice);
        mark_ = Clock::now();
        ConnectSequence sequence(p_, *manager_, this);
        if (sequence.run(device_, webservice::client::KeepAlive::Off, {}, cancel_))
            version() && close();
        else if (device_)
            device_->close(cancel_);
        device_.reset();
        manager_.reset();
        return walk_.take();
    }

private:
    bool viaProxy() const
    {
        return !p_.useSystemConnectionSettings && !p_.proxyHost.empty() && p_.proxyPort != 0;
    }
    bool https() const { return url_.isHttps(); }

    /// Milliseconds since the previous stage ended.
    long long sinceMark()
    {
        const auto now = Clock::now();
        const long long ms = millisecondsBetween(mark_, now);
        mark_ = now;
        return ms;
    }

    void probed(const ExchangeTrace& t, const Failure& failure) override
    {
        const auto end = Clock::now();
        mark_ = end;
        address(failure) && network(t, failure) && exchange(t, failure, end);
    }

    void listed(const std::vector<webservice::Descriptor>& devices, const Failure& failure) override
    {
        const long long ms = sinceMark();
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
        if (failure.isFailure()) {
            walk_.failed("device", failure, 0);
            return;
        }
        for (const webservice::Descriptor& d : devices) {
            if (d.type == kMivexDeviceType) {
                walk_.passed("device", describeDevices({d}), 0);
                return;
            }
        }
    }

    void opened(const Failure& failure) override
    {
        const long long ms = sinceMark();
        if (failure.isFailure()) {
            walk_.failed("session", failure, ms);
            return;
        }
        walk_.passed("session",
                     (p_.user.empty() ? "an anonymous session" : "a session as \"" + p_.user + "\"")
                         + " is open",
                     ms);
    }

    /// The address, which the connect tells as wrong only when it failed.
    bool address(const Failure& failure)
    {
        if (failure.kind() == Kind::InvalidAddress)
            return walk_.failed("address", failure, 0);
        std::string found =
            url_.shown() + ": " + (https() ? "https" : "http") + " to " + url_.server();
        if (viaProxy())
            found += ", through the proxy " + p_.proxyHost + ":" + std::to_string(p_.proxyPort)
                     + (p_.proxyUser.empty() ? "" : " as \"" + p_.proxyUser + "\"");
        else if (p_.useSystemConnectionSettings)
            found += ", with the desktop's proxy settings";
        return walk_.passed("address", found, 0);
    }

    /// Name resolution and the TCP connection to the first hop, as the
    /// probe's connection went.
    bool network(const ExchangeTrace& t, const Failure& failure)
    {
        if (p_.useSystemConnectionSettings) {
            walk_.skipped("resolution", "the desktop's proxy settings choose the route");
            walk_.skipped("tcp", "the desktop's proxy settings choose the route");
            return true;
        }
        const std::string host = viaProxy() ? p_.proxyHost : url_.host();
        const int port = viaProxy() ? p_.proxyPort : url_.port();
        const std::string peer = viaProxy() ? "the proxy " + host + ":" + std::to_string(port)
                                            : host + ":" + std::to_string(port);
        const Kind kind = failure.kind();
        const bool connected = !t.peerAddress.empty();
        const long long ms = millisecondsBetween(t.started, connected ? t.connected : Clock::now());
        const bool unresolved =
            !connected
            && (kind == Kind::NameNotResolved
                || (kind == Kind::ProxyUnreachable
                    && failure.text().find("could not be resolved") != std::string::npos));
        if (unresolved)
            return walk_.failed("resolution", failure, ms);
        walk_.passed("resolution", host + ": " + (connected ? t.peerAddress : "resolved"), 0);
        const bool notConnected =
            !connected
            && (kind == Kind::ConnectionRefused || kind == Kind::ConnectTimeout
                || kind == Kind::ProxyUnreachable);
        if (notConnected)
            return walk_.failed("tcp", failure, ms);
        return walk_.passed(
            "tcp", "connected to " + peer + (connected ? " (" + t.peerAddress + ")" : ""), ms);
    }

    /// The proxy's tunnel, the TLS handshake and the HTTP exchange of
    /// "zdev:list", all seen in the probe.
    bool exchange(const ExchangeTrace& t, const Failure& failure, Clock::time_point end)
    {
        const auto start = t.started;
        const Kind kind = failure.kind();
        const bool tunnelFailed = kind == Kind::ProxyCredentials || kind == Kind::ProxyRefusedTunnel
                                  || (kind == Kind::ProxyUnreachable);
        const bool tlsFailed =
            kind == Kind::TlsHandshakeFailed || kind == Kind::CertificateUntrusted
            || kind == Kind::CertificateExpired || kind == Kind::CertificateWrongName;

        auto mark = start;
        if (viaProxy() && https()) {
            const auto answered = t.tunnelStatus ? t.tunnelAnswered : end;
            if (tunnelFailed)
                return walk_.failed("proxy", failure, millisecondsBetween(mark, answered));
            walk_.passed("proxy",
                         "CONNECT answered " + std::to_string(t.tunnelStatus) + " "
                             + t.tunnelReason,
                         millisecondsBetween(mark, answered));
            mark = answered;
        } else {
            walk_.skipped("proxy", viaProxy() ? "plain HTTP goes through the proxy without a tunnel"
                                   : p_.useSystemConnectionSettings
                                       ? "the desktop's proxy settings choose the route"
                                       : "no proxy");
            if (tunnelFailed)
                return walk_.failed("http", failure, millisecondsBetween(start, end));
        }

        if (https()) {
            std::vector<std::string> chain;
            for (const auto& c : t.chain)
                chain.push_back(certificateLine(c));
            const auto done = t.tlsDone.time_since_epoch().count() ? t.tlsDone : end;
            // Only a handshake that took place passes: one that the failure
            // came before is where the way broke off.
            const bool handshaken = !t.tlsProtocol.empty() || t.tlsDone.time_since_epoch().count();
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

        const std::string head =
            t.httpStatus ? "\"zdev:list\": HTTP " + std::to_string(t.httpStatus) + " "
                               + t.httpReason + (t.contentType.empty() ? "" : ", " + t.contentType)
                         : std::string("\"zdev:list\": no reply");
        if (failure.isFailure())
            return walk_.failed("http", failure, millisecondsBetween(mark, end));
        return walk_.passed("http", head, millisecondsBetween(mark, end));
    }

    bool version()
    {
        const auto start = Clock::now();
        int major = 0, minor = 0, patch = 0, build = 0;
        std::string link, password, changes;
        const webservice::Outcome outcome = device_->getVersionInfo2(
            cancel_, product_, &major, &minor, &patch, &build, &link, &password, &changes);
        const int status = outcome.status();
        const long long ms = millisecondsBetween(start, Clock::now());
        if (status == protocol::numberOf(protocol::Status::Success))
            return walk_.passed("version",
                                "\"" + product_ + "\": " + std::to_string(major) + "."
                                    + std::to_string(minor) + "." + std::to_string(patch)
                                    + " Build " + std::to_string(build),
                                ms);
        // A service made a moment ago has no record of the product yet: it
        // answered, so the way to it works.
        if (status == protocol::numberOf(protocol::Status::NotFound))
            return walk_.passed("version", "no version record for " + product_ + " yet", ms);
        if (status == -1) {
            const Failure exchange = failureOf(outcome.failure());
            return walk_.failed(
                "version",
                exchange.isFailure() ? exchange : Failure(Kind::Other, "the exchange failed"), ms);
        }
        return walk_.failed(
            "version",
            {Kind::ServiceFault, "the service answered \"getVersionInfo2\" of \"" + product_
                                     + "\" with status " + std::to_string(status)
                                     + (status == protocol::numberOf(protocol::Status::AccessDenied)
                                            ? std::string(" (") + protocol::statusName(status) + ")"
                                            : std::string())},
            ms);
    }

    bool close()
    {
        const auto start = Clock::now();
        device_->close(cancel_);
        return walk_.passed("close", "the session is closed",
                            millisecondsBetween(start, Clock::now()));
    }

    const ConnectionParameters& p_;
    const webservice::Url url_;
    const std::string& product_;
    Walk walk_;
    const webservice::client::CancelHandle cancel_;
    std::unique_ptr<DeviceManager> manager_;
    boost::shared_ptr<MivexDevice> device_;
    Clock::time_point mark_;
};

} // namespace

CheckReport ConnectionCheck::run(const ConnectionParameters& parameters, const std::string& product,
                                 const std::function<void(const CheckStep&)>& onStep)
{
    return Check(parameters, product, onStep).run();
}

CheckReport ConnectionCheck::run(const ConnectionParameters& parameters, const std::string& product,
                                 const std::function<void(const CheckStep&)>& onStep,
                                 Cancellation& cancellation)
{
    const Failure cancelled(Kind::Cancelled, "the check was cancelled");
    if (cancellation.isCancelled())
        return CheckReport{{}, cancelled};
    // Every exchange of the check runs under the token.
    const std::function<void(const CheckStep&)> shown = [&](const CheckStep& step) {
        if (onStep && !cancellation.isCancelled())
            onStep(step);
    };
    CheckReport report = Check(parameters, product, shown,
                               webservice::client::CancelHandle(cancellation.state_->token))
                             .run();
    if (cancellation.isCancelled())
        report.failure = cancelled;
    return report;
}

} // namespace zel::mivex::client
