/*
 * Turns a failure kind of the connection or the exchange into what the user meets: an exit status,
 * a hint, a cause and the message for standard error. The kind is the key to them, so a new
 * enumerator has to be entered in both switches, and its number shows up in the exit status.
 * failureMessage builds on hintFor, while causeOf stands apart and gives the short wording for a
 * table. Nothing here keeps state, and an empty string means that there is nothing to print.
 */
#include "FailureStatus.h"

#include <zel/mivex/client/PeerText.h>

namespace zel::mivex::cli {

using Kind = client::Failure::Kind;

namespace {
// A POSIX parent sees the low eight bits of an exit status, so a kind numbered above 55 would wrap
// around: 200 + 56 would arrive as 0, which reads as success.
constexpr int kFailureStatusBase = 200;
} // namespace

int exitStatusForFailure(Kind kind)
{
    // The status follows the enumerator's number, so reordering or inserting kinds changes
    // statuses that scripts may test. operationHelp spells out 223 for a request over the limit,
    // that is 200 + 23, and has to be kept in step by hand.
    return kFailureStatusBase + static_cast<int>(kind);
}

std::string hintFor(Kind kind)
{
    // There is no default label, so a compiler that checks enum switches can warn when a new kind
    // is left out; the return after the switch serves values outside the enumerators.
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
        return "give the CA that issued the certificate with --ca-file FILE (or --ca-dir DIR), "
               "or install it on this machine";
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
    case Kind::RequestTooLarge:
        // Base64 turns 3 bytes into 4 characters, hence the two sizes: 64 MiB * 3 / 4 = 48 MiB, a
        // little less once the rest of the request is counted.
        return "the service takes requests up to its limit (mivexd: --max-request-bytes, "
               "64 MiB by default, which holds a model of about 48 MiB in base64)";
    // ServiceFault and Other end up here although causeOf has a cause for them, so failureMessage
    // prints a single line for these two.
    case Kind::None:
    case Kind::NotConnected:
    case Kind::ServiceFault:
    case Kind::Other:
    case Kind::Cancelled:
        return {};
    }
    return {};
}

std::string causeOf(Kind kind)
{
    switch (kind) {
    case Kind::InvalidAddress:
        return "the URL has no usable host or port";
    case Kind::NameNotResolved:
        return "the server's host name does not resolve";
    case Kind::ConnectionRefused:
        return "nothing accepts connections on the server's port";
    case Kind::ConnectTimeout:
        return "the server did not accept within the connect time-out";
    case Kind::ProxyUnreachable:
        return "the proxy does not resolve, refuses or does not accept";
    case Kind::ProxyCredentials:
        return "the proxy asked for a user name and password (407), or refused them";
    case Kind::ProxyRefusedTunnel:
        return "the proxy answered CONNECT with another status";
    case Kind::TlsHandshakeFailed:
        return "no TLS with the server (plain HTTP, or TLS older than 1.2)";
    case Kind::CertificateUntrusted:
        return "the certificate is issued by a CA this machine does not trust";
    case Kind::CertificateExpired:
        return "the certificate has expired or is not valid yet";
    case Kind::CertificateWrongName:
        return "the certificate is issued for another name";
    case Kind::HttpError:
        return "the server answered with an HTTP error status";
    case Kind::NotMivexService:
        return "the reply is not SOAP, or not the device-manager protocol";
    case Kind::NoMivexDevice:
        return "the service's device list has no \"Mivex\" device";
    case Kind::SessionRefused:
        return "wrong user name or password, or no access";
    case Kind::ReplyTimeout:
        return "the service accepted the request but did not answer in time";
    case Kind::ConnectionLost:
        return "the connection closed in the middle of the exchange";
    case Kind::ReplyTooLarge:
        return "the reply is over the client's size limits";
    case Kind::RequestTooLarge:
        return "the service refused the request as larger than it takes (HTTP 413)";
    case Kind::ServiceFault:
        return "the service answered with a SOAP fault";
    case Kind::Other:
        return "anything else; the message says what";
    case Kind::None:
    case Kind::NotConnected:
    case Kind::Cancelled:
        return {};
    }
    return {};
}

std::string failureMessage(const std::string& context, const client::Failure& failure)
{
    // Context and text go through oneLine as one string; the prefix and the closing line end are
    // added after it and stay as written.
    std::string message =
        "mivex: " + client::PeerText::oneLine(context + ": " + failure.text()) + "\n";
    // The hint is fixed text from hintFor and is added as it is. ConnectionRefused, for example,
    // gives two lines in all.
    if (const std::string hint = hintFor(failure.kind()); !hint.empty())
        message += "mivex: hint: " + hint + "\n";
    return message;
}

} // namespace zel::mivex::cli
