#pragma once

#include <zel/mivex/client/Export.h>

#include <string>

namespace zel::mivex::client {

/// Why a connection attempt or a repository operation failed: a kind that
/// programs can act on, and one line of English for people that names the
/// detail (host and port, the proxy, the HTTP status, the certificate, the
/// time-out that ran out, ...). The text never holds a password, a proxy
/// password or a session token.
///
/// The numbers of the kinds are stable: new kinds are added at the end,
/// none is renumbered or reused.
class ZEL_MIVEX_CLIENT_EXPORT Failure
{
public:
    enum class Kind : int {
        None = 0,                  ///< no failure
        NotConnected = 1,          ///< an operation without an open session
        InvalidAddress = 2,        ///< the URL has no usable scheme, host or port
        NameNotResolved = 3,       ///< the server's host name does not resolve
        ConnectionRefused = 4,     ///< nothing accepts connections on the server's port
        ConnectTimeout = 5,        ///< the server did not accept within the connect time-out
        ProxyUnreachable = 6,      ///< the proxy does not resolve, refuses or does not accept
        ProxyCredentials = 7,      ///< the proxy wants credentials (407) or refused them
        ProxyRefusedTunnel = 8,    ///< the proxy answered CONNECT with another status
        TlsHandshakeFailed = 9,    ///< no TLS with the server (it speaks none, too old, ...)
        CertificateUntrusted = 10, ///< self-signed, or issued by a CA this machine does not trust
        CertificateExpired = 11,   ///< expired or not yet valid
        CertificateWrongName = 12, ///< issued for another name than the server's
        HttpError = 13,            ///< the server answered with an HTTP error status
        NotMivexService = 14,      ///< the reply is not SOAP or not the device-manager protocol
        NoMivexDevice = 15,        ///< the device list offers no "Mivex" device
        SessionRefused = 16,       ///< wrong user name or password, or no access
        ReplyTimeout = 17,         ///< no reply within the receive time-out
        ConnectionLost = 18,       ///< the connection closed in the middle of the exchange
        ReplyTooLarge = 19,        ///< the reply is over the size limits
        ServiceFault = 20,         ///< the service answered an operation with a SOAP fault
        Other = 21,                ///< anything else; the text says what
        Cancelled = 22,            ///< abandoned by `Mivex::cancel` from another thread
        RequestTooLarge = 23,      ///< the service refused the request as too large (413)
    };

    /// No failure.
    Failure();
    Failure(Kind kind, std::string text);

    Kind kind() const { return kind_; }
    /// One line; empty for Kind::None.
    const std::string& text() const { return text_; }
    bool isFailure() const { return kind_ != Kind::None; }

    /// A stable identifier of a kind for scripts and logs, such as
    /// "connection-refused"; "none" for Kind::None.
    static const char* kindName(Kind kind);

private:
    Kind kind_;
    std::string text_;
};

} // namespace zel::mivex::client
