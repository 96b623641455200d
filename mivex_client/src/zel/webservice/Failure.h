#pragma once

#include <string>
#include <utility>

namespace zel::webservice {

/// What went wrong in an exchange with the service, as the web-service layer
/// tells it from the transport, the TLS handshake, the reply's head and the
/// reply itself: a kind to act on and one line for people. The text never
/// holds the proxy password.
///
/// It travels up with the WebServiceException of a failed exchange and as
/// the value a non-throwing lease returns; the façade maps it to the
/// exported failure.
class Failure
{
public:
    enum class Kind {
        None,
        NameNotResolved,
        ConnectionRefused,
        ConnectTimeout,
        ProxyUnreachable,
        ProxyCredentials,
        ProxyRefusedTunnel,
        TlsHandshakeFailed,
        CertificateUntrusted,
        CertificateExpired,
        CertificateWrongName,
        HttpError,
        /// The service refused the request as larger than it takes (413).
        RequestTooLarge,
        /// A reply that was read but is not the SOAP reply of the protocol.
        UnexpectedReply,
        ServiceFault,
        ReplyTimeout,
        ConnectionLost,
        ReplyTooLarge,
        Other,
    };

    Failure() = default;
    Failure(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    bool isFailure() const { return kind_ != Kind::None; }

private:
    Kind kind_ = Kind::None;
    std::string text_;
};

} // namespace zel::webservice
