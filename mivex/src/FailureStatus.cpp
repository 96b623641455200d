#include "FailureStatus.h"

namespace zel::mivex::cli {

using Kind = client::Failure::Kind;

namespace {
constexpr int kFailureStatusBase = 200;
} // namespace

int exitStatusForFailure(Kind kind)
{
    return kFailureStatusBase + static_cast<int>(kind);
}

std::string hintFor(Kind kind)
{
    switch (kind) {
    case Kind::InvalidAddress:
        return "give --url as http://HOST:PORT or https://HOST:PORT";
    case Kind::NameNotResolved:
        return "check the host name in --url and this machine's DNS settings";
    case Kind::ConnectionRefused:
        return "check that the service runs and the port in --url";
    case Kind::ConnectTimeout:
        return "the host may be down, or a firewall drops the connection";
    case Kind::ProxyUnreachable:
        return "check --proxy HOST:PORT and that the proxy runs";
    case Kind::ProxyCredentials:
        return "the proxy asked for a user name and password: give --proxy-user and its password";
    case Kind::ProxyRefusedTunnel:
        return "the proxy does not let connections through to that host and port";
    case Kind::TlsHandshakeFailed:
        return "a plain HTTP server needs http://; a TLS server must offer TLS 1.2 or newer";
    case Kind::CertificateUntrusted:
        return "install the CA that issued the certificate, or point SSL_CERT_FILE at it";
    case Kind::CertificateExpired:
        return "the server's certificate must be renewed (or this machine's clock is wrong)";
    case Kind::CertificateWrongName:
        return "use the host name the certificate is issued for in --url";
    case Kind::HttpError:
        return "the web server refused the request: check the URL and the server's log";
    case Kind::NotMivexService:
        return "the URL leads to another kind of server: check host, port and path";
    case Kind::NoMivexDevice:
        return "the service offers no repository device: is it a Mivex repository?";
    case Kind::SessionRefused:
        return "check the user name (--user) and the password";
    case Kind::ReplyTimeout:
        return "the service accepted the request but did not answer: it may be hung or overloaded";
    case Kind::ConnectionLost:
        return "the connection broke off: try again, and check proxies and firewalls between";
    case Kind::ReplyTooLarge:
        return "the reply is over this client's limits";
    case Kind::None:
    case Kind::NotConnected:
    case Kind::ServiceFault:
    case Kind::Other:
    case Kind::Cancelled:
        return {};
    }
    return {};
}

std::string failureMessage(const std::string& context, const client::Failure& failure)
{
    std::string message = "mivex: " + context + ": " + failure.text() + "\n";
    if (const std::string hint = hintFor(failure.kind()); !hint.empty())
        message += "mivex: hint: " + hint + "\n";
    return message;
}

} // namespace zel::mivex::cli
