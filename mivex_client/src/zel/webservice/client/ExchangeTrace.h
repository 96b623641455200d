#pragma once

#include "zel/webservice/Failure.h"

#include <chrono>
#include <string>
#include <vector>

struct soap;
struct x509_store_ctx_st;

namespace zel::webservice {
class Url;
}

namespace zel::webservice::client {

/// One certificate of the chain the server showed, as it is shown to people.
struct CertificateInfo
{
    int depth = 0;
    std::string subject;
    std::string issuer;
    std::string notBefore; // "2026-12-17 10:00:00 UTC"
    std::string notAfter;
    std::string names; // the DNS names and IP addresses it is issued for
};

/// What the transport saw of the latest exchange of one context: the
/// proxy's answer to CONNECT, the TLS handshake, the reply's head. The
/// transport's hooks fill it while the runtime works, so that a failure can
/// be told by its cause after the runtime has reduced it to an error code.
///
/// Kept as a plugin of the context (every copy has its own), begun by each
/// lease and read before the lease ends.
struct ExchangeTrace
{
    using Clock = std::chrono::steady_clock;

    Clock::time_point started;
    /// The connection the transport opened: the numeric address it reached
    /// (the proxy's, through a proxy) and when it was open (for TLS, after
    /// the handshake). Empty and unset when the exchange opened none.
    std::string peerAddress;
    Clock::time_point connected;
    /// A CONNECT went to the proxy, and its status line ("407 Proxy
    /// Authentication Required"); 0 until the proxy answered it.
    bool tunnelAsked = false;
    int tunnelStatus = 0;
    std::string tunnelReason;
    Clock::time_point tunnelAnswered;
    /// The handshake: the chain as verified, the first verification error
    /// (an X509_V_ERR_ value; 0 when none) and, once it is done, protocol and
    /// cipher.
    std::vector<CertificateInfo> chain;
    long verifyError = 0;
    int verifyErrorDepth = 0;
    std::string tlsProtocol;
    std::string tlsCipher;
    Clock::time_point tlsDone;
    /// The reply's head: status, reason and content type; 0 before it.
    int httpStatus = 0;
    std::string httpReason;
    std::string contentType;
    Clock::time_point replyHead;
    /// Size of the reply's head on the wire, to tell a body cut off.
    unsigned long long headBytes = 0;
    /// The Content-Length of the request sent, to name it when the service
    /// refuses it as too large.
    unsigned long long requestBytes = 0;
    /// The last read that brought nothing found the connection closed by
    /// the peer, not a wait that ran out.
    bool peerClosed = false;

    /// Gives `context` a trace if it has none.
    static void attachTo(soap* context);
    /// The trace of `context`; null when it has none.
    static ExchangeTrace* of(soap* context);
    /// Starts a new trace on `context`, which must have one.
    static void begin(soap* context);

    /// The reply head being read: its Content-Type and the bytes of its
    /// header lines so far ("Key: value" and CRLF each).
    std::string pendingContentType;
    unsigned long long pendingHeaderBytes = 0;
};

/// Lets the TLS verification of the connection that `context` opens next
/// note into the context's trace: OpenSSL calls its verification for the
/// client context that all copies share, so the trace travels with the
/// connection's own SSL object, made here for the runtime to take up.
void traceHandshake(soap* context);

/// OpenSSL's verification callback for every TLS client of this library: it
/// leaves the verdict as it is and notes the chain and the first error in the
/// trace of the connection being opened (traceHandshake).
int noteCertificateVerification(int preverified, x509_store_ctx_st* store);

/// Called by the transport when it has opened `socket` for `context`.
void noteConnected(soap* context, int socket);

/// Called by the transport for each header line of a reply head; notes its
/// content type and its size.
void noteHeaderLine(soap* context, const char* key, const char* value);

/// Called by the transport when a reply head has been read (or a CONNECT
/// answered); notes status ("407 Proxy Authentication Required"), content
/// type and the TLS session.
void noteReplyHead(soap* context, bool tunnel, const std::string& statusLine);

/// The failure of the exchange to `endpoint` just ended on `context`, told
/// from its error, its fault and its trace. Never throws: without memory
/// for the text, the kind still tells.
Failure classifyFailedExchange(soap* context, const Url& endpoint) noexcept;

} // namespace zel::webservice::client
