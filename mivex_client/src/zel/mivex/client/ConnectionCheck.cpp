#include <zel/mivex/client/ConnectionCheck.h>

#include "zel/mivex/client/CancellationState.h"
#include "zel/mivex/client/FailureReport.h"
#include "zel/mivex/client/MivexDevice.h"
#include "zel/webservice/Url.h"
#include "zel/webservice/WebServiceException.h"
#include "zel/webservice/client/DeviceManager.h"
#include "zel/webservice/client/ExchangeTrace.h"

#include "ProtocolTypes.h"

#include <boost/pointer_cast.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace zel::mivex::client {

namespace {

using Clock = std::chrono::steady_clock;
using Kind = Failure::Kind;
using Outcome = CheckStep::Outcome;
using webservice::client::DeviceManager;
using webservice::client::ExchangeTrace;

/// The repository's MIVEX-NOTFOUND.
constexpr int kStatusNotFound = 2;

long long millisecondsBetween(Clock::time_point from, Clock::time_point to)
{
    if (to < from)
        return 0;
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

/// The numeric addresses of a host name.
std::vector<std::string> resolve(const std::string& host, int port, std::string& error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int result = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    std::vector<std::string> addresses;
    if (result != 0) {
        error = gai_strerror(result);
        return addresses;
    }
    for (addrinfo* a = found; a; a = a->ai_next) {
        char text[NI_MAXHOST] = "";
        if (getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST)
            == 0) {
            bool seen = false;
            for (const std::string& known : addresses)
                seen = seen || known == text;
            if (!seen)
                addresses.push_back(text);
        }
    }
    freeaddrinfo(found);
    return addresses;
}

/// Connects to `address`:`port` within the connection's connect time-out;
/// 0 on success, else the errno (ETIMEDOUT for the time-out).
int connectTo(const std::string& address, int port)
{
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return EINVAL;
    const int s = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int error = s < 0 ? errno : 0;
    if (s >= 0 && ::connect(s, found->ai_addr, found->ai_addrlen) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
            pollfd p{s, POLLOUT, 0};
            const int ready = ::poll(&p, 1, DeviceManager::kConnectTimeoutSeconds * 1000);
            socklen_t length = sizeof error;
            if (ready <= 0)
                error = ETIMEDOUT;
            else if (getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                error = errno;
        }
    }
    if (s >= 0)
        ::close(s);
    freeaddrinfo(found);
    return error;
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
        const Failure shown(failure.kind(), withoutSecrets(failure.text(), secrets()));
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
        step.found = withoutSecrets(std::move(found), secrets());
        for (std::string& line : details)
            step.details.push_back(withoutSecrets(std::move(line), secrets()));
        step.milliseconds = ms;
        report_.steps.push_back(step);
        if (onStep_)
            onStep_(report_.steps.back());
    }

    const ConnectionParameters& parameters_;
    const std::function<void(const CheckStep&)>& onStep_;
    CheckReport report_;
};

class Check
{
public:
    Check(const ConnectionParameters& parameters, const std::string& product,
          const std::function<void(const CheckStep&)>& onStep)
        : p_(parameters), url_(parameters.url), product_(product), walk_(parameters, onStep)
    {
    }

    CheckReport run()
    {
        if (address() && network() && exchange() && deviceList() && session())
            version() && close();
        else if (device_)
            device_->close();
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

    bool address()
    {
        const auto start = Clock::now();
        if (!url_.problem().empty())
            return walk_.failed("address", {Kind::InvalidAddress, invalidAddressText(url_)},
                                millisecondsBetween(start, Clock::now()));
        std::string found =
            url_.shown() + ": " + (https() ? "https" : "http") + " to " + url_.server();
        if (viaProxy())
            found += ", through the proxy " + p_.proxyHost + ":" + std::to_string(p_.proxyPort)
                     + (p_.proxyUser.empty() ? "" : " as \"" + p_.proxyUser + "\"");
        else if (p_.useSystemConnectionSettings)
            found += ", with the desktop's proxy settings";
        return walk_.passed("address", found, millisecondsBetween(start, Clock::now()));
    }

    /// Name resolution and a TCP connection to the first hop.
    bool network()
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
        auto start = Clock::now();
        std::string error;
        const std::vector<std::string> addresses = resolve(host, port, error);
        if (addresses.empty())
            return walk_.failed("resolution",
                                {viaProxy() ? Kind::ProxyUnreachable : Kind::NameNotResolved,
                                 "the name " + host + (viaProxy() ? " (the proxy)" : "")
                                     + " could not be resolved (" + error
                                     + "): check the spelling and the DNS settings"},
                                millisecondsBetween(start, Clock::now()));
        std::string list;
        for (const std::string& a : addresses)
            list += (list.empty() ? "" : ", ") + a;
        walk_.passed("resolution", host + ": " + list, millisecondsBetween(start, Clock::now()));

        start = Clock::now();
        int error2 = 0;
        for (const std::string& a : addresses) {
            error2 = connectTo(a, port);
            if (error2 == 0)
                return walk_.passed("tcp", "connected to " + peer + " (" + a + ")",
                                    millisecondsBetween(start, Clock::now()));
        }
        const long long ms = millisecondsBetween(start, Clock::now());
        if (error2 == ETIMEDOUT)
            return walk_.failed(
                "tcp",
                {viaProxy() ? Kind::ProxyUnreachable : Kind::ConnectTimeout,
                 peer + " did not accept the connection within the connect time-out of "
                     + std::to_string(DeviceManager::kConnectTimeoutSeconds) + " s"},
                ms);
        if (error2 == ECONNREFUSED)
            return walk_.failed(
                "tcp",
                {viaProxy() ? Kind::ProxyUnreachable : Kind::ConnectionRefused,
                 peer + " refused the connection: nothing accepts connections on port "
                     + std::to_string(port)},
                ms);
        return walk_.failed("tcp",
                            {viaProxy() ? Kind::ProxyUnreachable : Kind::ConnectionRefused,
                             "cannot connect to " + peer + " (" + std::strerror(error2) + ")"},
                            ms);
    }

    /// The proxy's tunnel, the TLS handshake and the HTTP exchange of
    /// "zdev:list", all seen in one exchange of the library's transport.
    bool exchange()
    {
        manager_ = std::make_unique<DeviceManager>(p_.url, true, p_.useSystemConnectionSettings,
                                                   p_.proxyHost, p_.proxyPort, p_.proxyUser,
                                                   p_.proxyPassword);
        manager_->registerDeviceType(kMivexDeviceType, createMivexDevice);
        const auto start = Clock::now();
        bool listed = true;
        std::string error;
        webservice::Failure found;
        ExchangeTrace t;
        try {
            manager_->refreshDevices(&t);
        } catch (const webservice::WebServiceException& e) {
            listed = false;
            error = e.what();
            found = e.failure();
        }
        const auto end = Clock::now();
        const Failure failure =
            listed ? Failure()
                   : connectFailureAt(ConnectStage::DeviceList, p_, *manager_, found, error);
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
            if (tlsFailed)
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
        if (!listed)
            return walk_.failed("http", failure, millisecondsBetween(mark, end));
        return walk_.passed("http", head, millisecondsBetween(mark, end));
    }

    bool deviceList()
    {
        const auto start = Clock::now();
        const std::vector<webservice::Descriptor> devices = manager_->devices();
        std::vector<std::string> lines;
        for (const webservice::Descriptor& d : devices)
            lines.push_back(describeDevices({d}));
        walk_.passed("devices",
                     devices.empty() ? "the list is empty"
                                     : std::to_string(devices.size()) + " device(s)",
                     0, lines);
        for (const webservice::Descriptor& d : devices) {
            if (d.type == kMivexDeviceType)
                return walk_.passed("device", describeDevices({d}),
                                    millisecondsBetween(start, Clock::now()));
        }
        return walk_.failed("device",
                            {Kind::NoMivexDevice, noDeviceText(p_.url, kMivexDeviceType, devices)},
                            millisecondsBetween(start, Clock::now()));
    }

    bool session()
    {
        const auto start = Clock::now();
        const std::string who =
            p_.user.empty() ? "an anonymous session" : "a session as \"" + p_.user + "\"";
        try {
            device_ =
                boost::dynamic_pointer_cast<MivexDevice>(manager_->createDevice(kMivexDeviceType));
            if (!device_)
                return walk_.failed("session",
                                    {Kind::NoMivexDevice, "the \"Mivex\" device went away"},
                                    millisecondsBetween(start, Clock::now()));
            if (p_.user.empty())
                device_->open(false, SERVICE_READ);
            else
                device_->openAuthenticated(p_.user, p_.password, false, SERVICE_READ);
        } catch (const webservice::WebServiceException& e) {
            const Failure failure = e.failure().isFailure()
                                        ? exchangeFailureAt(ConnectStage::Open, p_, e.failure())
                                        : Failure(Kind::Other, e.what());
            return walk_.failed("session", failure, millisecondsBetween(start, Clock::now()));
        }
        return walk_.passed("session", who + " is open", millisecondsBetween(start, Clock::now()));
    }

    bool version()
    {
        const auto start = Clock::now();
        int major = 0, minor = 0, patch = 0, build = 0;
        std::string link, password, changes;
        const webservice::Outcome outcome = device_->getVersionInfo2(
            product_, &major, &minor, &patch, &build, &link, &password, &changes);
        const int status = outcome.status();
        const long long ms = millisecondsBetween(start, Clock::now());
        if (status == 0)
            return walk_.passed("version",
                                "\"" + product_ + "\": " + std::to_string(major) + "."
                                    + std::to_string(minor) + "." + std::to_string(patch)
                                    + " Build " + std::to_string(build),
                                ms);
        // A service made a moment ago has no record of the product yet: it
        // answered, so the way to it works.
        if (status == kStatusNotFound)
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
                                     + (status == 5 ? " (MIVEX-ACCESSDENIED)" : "")},
            ms);
    }

    bool close()
    {
        const auto start = Clock::now();
        device_->close();
        return walk_.passed("close", "the session is closed",
                            millisecondsBetween(start, Clock::now()));
    }

    const ConnectionParameters& p_;
    const webservice::Url url_;
    const std::string& product_;
    Walk walk_;
    std::unique_ptr<DeviceManager> manager_;
    boost::shared_ptr<MivexDevice> device_;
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
    // Every exchange of the check runs on this thread, under the token.
    webservice::client::CancelScope scope(cancellation.state_->token);
    CheckReport report = run(parameters, product, [&](const CheckStep& step) {
        if (onStep && !cancellation.isCancelled())
            onStep(step);
    });
    if (cancellation.isCancelled())
        report.failure = cancelled;
    return report;
}

} // namespace zel::mivex::client
