/*
 * Records what happens on the wire during one SOAP exchange and, when the exchange fails, turns
 * the runtime's error code and those notes into a Failure with a text for people. The trace hangs
 * on the gSOAP context as plugin data: attachTo creates it, begin empties it for a new exchange,
 * and the hooks fill it as the connection is opened, verified and answered. traceHandshake has to
 * run before the TLS handshake, because the verification callback reaches the trace only through
 * the SSL object. classifyFailedExchange then reads the trace together with the context's error,
 * fault texts and time-outs.
 */
#include "zel/webservice/client/ExchangeTrace.h"

#include "zel/webservice/PeerText.h"
#include "zel/webservice/Url.h"
#include "zel/webservice/client/Transport.h"

#include "stdsoap2.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <new>
#include <strings.h>

namespace zel::webservice::client {

using Kind = Failure::Kind;

namespace {

// Registration and lookup both go by this id, so they must keep using the same string.
const char* const kPluginId = "zel-exchange-trace";

/// Where a connection's SSL object keeps the trace of its context.
int traceIndex()
{
    // The static reserves one index for the whole process; asking again on each call would give a
    // different slot, and the callback would not find what traceHandshake stored. No free function
    // is given, so the SSL object only borrows the trace.
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// Ties the life of an ExchangeTrace to its context: create makes it on registration, copy makes
// another for a copied context, and remove deletes it.
struct TracePlugin
{
    // The copied context gets an empty trace of its own. Sharing the source's pointer would mix
    // the notes of two exchanges and end in remove deleting the same object twice.
    static int copy(soap*, soap_plugin* target, soap_plugin*)
    {
        // The runtime calls this as a C callback and expects an error code, so a failed allocation
        // has to show as null and not as an exception.
        target->data = new (std::nothrow) ExchangeTrace;
        return target->data ? SOAP_OK : SOAP_EOM;
    }

    static void remove(soap*, soap_plugin* plugin)
    {
        delete static_cast<ExchangeTrace*>(plugin->data);
    }

    static int create(soap*, soap_plugin* plugin, void*)
    {
        plugin->id = kPluginId;
        plugin->data = new (std::nothrow) ExchangeTrace;
        plugin->fcopy = copy;
        plugin->fdelete = remove;
        return plugin->data ? SOAP_OK : SOAP_EOM;
    }
};

/// A C string from outside input (a reason phrase, a fault string) as it
/// stands: it is made safe for one line, with the secrets masked, only where
/// the whole text is shown (PeerText::oneLine), so that nothing is cut before
/// the masking.
std::string textOf(const char* text)
{
    // A std::string must not be built from a null pointer, so a missing text becomes an empty one.
    return text ? std::string(text) : std::string();
}

// Prints a subject or issuer name into a memory BIO and copies it out as one line; a null name
// gives an empty text.
std::string nameOf(X509_NAME* name)
{
    if (!name)
        return {};
    BIO* bio = BIO_new(BIO_s_mem());
    // Clearing the ESC_MSB flag keeps bytes above 127 as they are, so a name with accented letters
    // stays readable UTF-8 instead of turning into backslash escapes.
    X509_NAME_print_ex(bio, name, 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // The data belongs to the BIO and has no terminating NUL, so it is copied by its length, and
    // before BIO_free.
    std::string text(data, static_cast<std::size_t>(size > 0 ? size : 0));
    BIO_free(bio);
    return PeerText::oneLine(text, {}, 300);
}

std::string timeOf(const ASN1_TIME* time)
{
    tm parts{};
    // A missing or unreadable time gives "?", so that the sentences built from it still read as
    // sentences.
    if (!time || ASN1_TIME_to_tm(time, &parts) != 1)
        return "?";
    char text[32];
    // ASN1_TIME_to_tm yields the time in GMT, which makes the fixed "UTC" suffix right. The
    // result, such as "2026-12-17 10:00:00 UTC", has 23 characters and fits the buffer with its
    // terminator.
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

// Lists the DNS names and IP addresses of the subject alternative name extension, separated by ",
// ". Entries of other types stay empty and are left out.
std::string namesOf(X509* certificate)
{
    std::string names;
    auto* alternatives = static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    // The pointer is null when the certificate has no such extension; the loop then does not run
    // and the result is empty.
    for (int i = 0; alternatives && i < sk_GENERAL_NAME_num(alternatives); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(alternatives, i);
        std::string entry;
        if (name->type == GEN_DNS) {
            const ASN1_STRING* dns = name->d.dNSName;
            // ASN.1 strings carry their own length and may hold a NUL, so the length is used and
            // not the first NUL.
            entry = std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns)),
                                static_cast<std::size_t>(ASN1_STRING_length(dns)));
        } else if (name->type == GEN_IPADD) {
            const ASN1_OCTET_STRING* ip = name->d.iPAddress;
            char text[64] = "";
            const int family = ASN1_STRING_length(ip) == 4 ? AF_INET : AF_INET6;
            inet_ntop(family, ASN1_STRING_get0_data(ip), text, sizeof text);
            entry = text;
        }
        if (!entry.empty())
            names += (names.empty() ? "" : ", ") + PeerText::oneLine(entry, {}, 200);
    }
    // X509_get_ext_d2i returned a newly allocated list that the caller owns; freeing null is
    // allowed.
    GENERAL_NAMES_free(alternatives);
    return names;
}

// Copies everything into strings, because the certificate belongs to OpenSSL's verification and
// may be gone by the time a failure is told.
CertificateInfo infoOf(X509* certificate, int depth)
{
    CertificateInfo info;
    info.depth = depth;
    info.subject = nameOf(X509_get_subject_name(certificate));
    info.issuer = nameOf(X509_get_issuer_name(certificate));
    info.notBefore = timeOf(X509_get0_notBefore(certificate));
    info.notAfter = timeOf(X509_get0_notAfter(certificate));
    info.names = namesOf(certificate);
    return info;
}

// Depth 0 is the server's own certificate, higher depths its issuers. The pointer leads into
// t.chain, so it holds only until the chain changes; null means that no certificate of that depth
// was noted.
const CertificateInfo* certificateAt(const ExchangeTrace& t, int depth)
{
    for (const CertificateInfo& info : t.chain) {
        if (info.depth == depth)
            return &info;
    }
    return nullptr;
}

// Looks for a part of a message in any letter case; a null text mentions nothing. The
// classification leans on this where the runtime gives a text but no separate error code.
bool mentions(const char* text, const char* part)
{
    return text && strcasestr(text, part) != nullptr;
}

/// The fault's texts by the wire's rule (the runtime decodes them as UTF-8).
std::string faultString(soap* context)
{
    // The runtime returns the address of its string pointer, so both the address and the string
    // behind it may be null.
    const char** s = soap_faultstring(context);
    return s && *s ? PeerText::fromWire(*s) : std::string();
}

std::string faultDetail(soap* context)
{
    const char** s = soap_faultdetail(context);
    return s && *s ? PeerText::fromWire(*s) : std::string();
}

// An empty host name counts as no proxy, the same as a null one.
bool viaProxy(const soap* context)
{
    return context->proxy_host && *context->proxy_host;
}

/// "host:port" of the proxy of a context; empty without one.
std::string proxyOf(const soap* context)
{
    if (!viaProxy(context))
        return {};
    return std::string(context->proxy_host) + ":" + std::to_string(context->proxy_port);
}

// Words a failed certificate check from the first error that the callback noted. Names and dates
// come from the certificate that failed, which may be an issuer further up the chain and not the
// server's own.
Failure certificateFailure(const Url& endpoint, const ExchangeTrace& t)
{
    const std::string server = endpoint.host();
    const CertificateInfo* leaf = certificateAt(t, 0);
    const CertificateInfo* failing = certificateAt(t, t.verifyErrorDepth);
    // Falls back from the failing certificate to the server's own, and then to an empty one, so
    // that the text can be built even when the chain is empty.
    const CertificateInfo& shown = failing ? *failing : leaf ? *leaf : CertificateInfo{};
    const std::string about = "the certificate of " + server + " (subject " + shown.subject
                              + ", issued by " + shown.issuer + ", valid " + shown.notBefore
                              + " to " + shown.notAfter + ")";
    switch (t.verifyError) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        // A name mismatch concerns the server's own certificate, so this text uses the leaf
        // whatever depth failed. It prefers the alternative names, then the subject, then the
        // words "another name".
        return {Kind::CertificateWrongName, "the certificate of " + server + " is issued for "
                                                + (leaf && !leaf->names.empty() ? leaf->names
                                                   : leaf                       ? leaf->subject
                                                                                : "another name")
                                                + ", not for " + server + " (subject "
                                                + (leaf ? leaf->subject : "") + ")"};
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return {Kind::CertificateExpired, about + " expired on " + shown.notAfter};
    case X509_V_ERR_CERT_NOT_YET_VALID:
        // Shares the kind with an expired certificate; only the text tells that the validity has
        // not begun yet.
        return {Kind::CertificateExpired, about + " is not valid before " + shown.notBefore};
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return {Kind::CertificateUntrusted,
                about
                    + " is self-signed, and this machine does not trust it: install it as a "
                      "trusted CA or point SSL_CERT_FILE at it"};
    default:
        // Every other verification error ends here, so OpenSSL's own wording is put in brackets to
        // keep the exact cause visible.
        return {Kind::CertificateUntrusted,
                about + " is issued by " + shown.issuer + ", which this machine does not trust ("
                    + X509_verify_cert_error_string(t.verifyError)
                    + "): install that CA or point SSL_CERT_FILE at it"};
    }
}

/// The server accepted the connection and then took its time with the
/// handshake, whichever bound ended it (`bound` says which).
Failure handshakeTimeout(const Url& endpoint, const std::string& bound)
{
    // The kind stays TlsHandshakeFailed although time ran out; the bound that ended the wait is
    // told in the text alone.
    return {Kind::TlsHandshakeFailed, "the TLS handshake with " + endpoint.server()
                                          + " did not finish in time: " + bound
                                          + "; the server accepted the connection but did not "
                                            "answer in TLS"};
}

// Goes from the surest evidence to the vaguest: a noted verification error, then the runtime's
// "Timeout" fault, then the wording of the SSL error. A refused certificate also makes the
// handshake fail, so testing the wording first would hide the real cause.
Failure tlsFailure(soap* context, const Url& endpoint, const ExchangeTrace& t)
{
    if (t.verifyError != X509_V_OK)
        return certificateFailure(endpoint, t);
    if (faultString(context) == "Timeout")
        return handshakeTimeout(endpoint, faultDetail(context));
    const std::string server = endpoint.server();
    std::string reason = faultString(context);
    const std::string detail = faultDetail(context);
    // Joins fault string and detail as "string: detail", or takes the detail alone when the string
    // is empty.
    if (!detail.empty())
        reason += reason.empty() ? detail : ": " + detail;
    std::string hint;
    // A server that answers in plain HTTP has its first bytes read as a TLS record header, which
    // OpenSSL reports with wordings like these.
    if (mentions(reason.c_str(), "wrong version number")
        || mentions(reason.c_str(), "packet length") || mentions(reason.c_str(), "record layer"))
        hint = "; the server seems to speak no TLS: try http://";
    else if (mentions(reason.c_str(), "protocol version")
             || mentions(reason.c_str(), "unsupported protocol"))
        hint = "; the server offers only TLS older than 1.2, which this client refuses";
    return {Kind::TlsHandshakeFailed,
            "the TLS handshake with " + server + " failed (" + reason + ")" + hint};
}

/// A proxy's answer asking for credentials (407, or the 401 that some
/// proxies give for wrong ones): asked for, or refused when we sent some.
Failure proxyCredentialsFailure(soap* context, const std::string& answer)
{
    const std::string proxy = proxyOf(context);
    // A user name set on the context means that credentials were configured, so the answer is a
    // refusal of them; without one the proxy is merely asking. The text names the user but does
    // not include the password.
    if (context->proxy_userid && *context->proxy_userid)
        return {Kind::ProxyCredentials, "the proxy " + proxy
                                            + " refused the user name and "
                                              "password of \""
                                            + textOf(context->proxy_userid) + "\" (" + answer
                                            + ")"};
    return {Kind::ProxyCredentials,
            "the proxy " + proxy + " asked for a user name and password (" + answer + ")"};
}

// Expects a trace whose proxy answered CONNECT with 300 or above, as classified checks. With
// status 407 and its reason, the answer reads "407 Proxy Authentication Required".
Failure tunnelFailure(soap* context, const Url& endpoint, const ExchangeTrace& t)
{
    const std::string answer = std::to_string(t.tunnelStatus) + " " + t.tunnelReason;
    if (t.tunnelStatus == 407 || t.tunnelStatus == 401)
        return proxyCredentialsFailure(context, answer);
    return {Kind::ProxyRefusedTunnel, "the proxy " + proxyOf(context) + " refused the tunnel to "
                                          + endpoint.server() + " (" + answer + ")"};
}

/// A refusal of the reply reader for its pace or a deadline, not its size.
bool refusedForTime(soap* context)
{
    return transport::refusalKindOf(context) == ReplyGuard::Refusal::Time;
}

const ExchangeTrace& traceOf(soap* context)
{
    // Stands in for a context without a trace. Its statuses are 0 and its chain is empty, so the
    // tests on the trace find nothing and the context's own error decides.
    static const ExchangeTrace untraced;
    const ExchangeTrace* traced = ExchangeTrace::of(context);
    return traced ? *traced : untraced;
}

/// A CONNECT that the proxy never answered with a status: the proxy is the
/// peer that failed, whatever the runtime calls it.
Failure unansweredTunnel(soap* context, const Url& endpoint)
{
    const std::string proxy = "the proxy " + proxyOf(context);
    const std::string asked = "the request for a tunnel to " + endpoint.server();
    // The transport's refusal is asked first, because it names the bound that was hit, while the
    // runtime's error code would only show that reading stopped.
    if (const std::string refusal = transport::refusalOf(context); !refusal.empty()) {
        if (refusedForTime(context))
            return {Kind::ProxyUnreachable,
                    proxy + " did not answer " + asked + " in time: " + refusal};
        return {Kind::ProxyRefusedTunnel,
                "the answer of " + proxy + " to " + asked + " is over the size limits: " + refusal};
    }
    // An end of input that was not noted as a close by the peer means that the wait for data ran
    // out.
    if (context->error == SOAP_EOF && !traceOf(context).peerClosed)
        return {Kind::ProxyUnreachable, proxy + " did not answer " + asked
                                            + " within the receive time-out of "
                                            + std::to_string(context->recv_timeout) + " s"};
    return {Kind::ProxyUnreachable, proxy + " closed the connection instead of answering " + asked};
}

// Tells apart the ways in which opening a connection fails. With a proxy, the peer is the proxy,
// so name, port and kind are the proxy's; the handshake time-out is the exception and speaks of
// the endpoint.
Failure connectFailure(soap* context, const Url& endpoint)
{
    const bool proxy = viaProxy(context);
    const std::string peer = proxy ? "the proxy " + proxyOf(context) : endpoint.server();
    const std::string detail = faultDetail(context);
    // A failed name lookup is recognised by the runtime's detail text and tested before errnum,
    // which need not say anything about a resolver's failure.
    if (mentions(detail.c_str(), "getaddrinfo") || mentions(detail.c_str(), "host by name")) {
        const std::string host = proxy ? std::string(context->proxy_host) : endpoint.host();
        return {proxy ? Kind::ProxyUnreachable : Kind::NameNotResolved,
                "the name " + host + " could not be resolved"
                    + (proxy ? std::string(" (the proxy)") : std::string())
                    + ": check the spelling "
                      "and the DNS settings"};
    }
    if (context->errnum == ECONNREFUSED)
        return {proxy ? Kind::ProxyUnreachable : Kind::ConnectionRefused,
                peer + " refused the connection: nothing accepts connections on port "
                    + std::to_string(proxy ? context->proxy_port : endpoint.port())};
    // The connection was open and the server took its time with the
    // handshake: the same bound, but not the same culprit as a connect.
    if (mentions(detail.c_str(), "SSL_connect"))
        return handshakeTimeout(endpoint, "no answer within "
                                              + std::to_string(std::max(context->connect_timeout,
                                                                        context->recv_timeout))
                                              + " s, the longer of the connect and the receive "
                                                "time-out");
    // This test is broad, since errnum 0 matches too, so it has to stay after the name, refusal
    // and SSL_connect tests. Moved up, it would report their failures as connect time-outs.
    // EINPROGRESS is what a non-blocking connect gives while it is still pending.
    if (context->errnum == 0 || context->errnum == ETIMEDOUT || context->errnum == EINPROGRESS
        || mentions(detail.c_str(), "time"))
        return {proxy ? Kind::ProxyUnreachable : Kind::ConnectTimeout,
                peer + " did not accept the connection within the connect time-out of "
                    + std::to_string(context->connect_timeout) + " s"};
    // What is left, such as EHOSTUNREACH, takes the kind of a refused connection, and the system's
    // error text tells the difference.
    return {proxy ? Kind::ProxyUnreachable : Kind::ConnectionRefused,
            "cannot connect to " + peer + " (" + std::strerror(context->errnum) + ")"};
}

// Tells why the input ended: the transfer time-out, the receive time-out, or a connection that was
// closed.
Failure eofFailure(soap* context, const Url& endpoint, const ExchangeTrace& t)
{
    const std::string server = endpoint.server();
    const std::string detail = faultDetail(context);
    // Tested first because the receive time-out below is inferred from the absence of other signs,
    // which could also hold when the whole transfer took too long.
    if (mentions(detail.c_str(), "transfer"))
        return {Kind::ReplyTimeout, "the reply of " + server
                                        + " took longer than the transfer "
                                          "time-out of "
                                        + std::to_string(context->transfer_timeout) + " s"};
    // Counts as a wait that ran out only when nothing points to a close: no close noted, no socket
    // error, no "closed" in the detail. With recv_timeout at 0 there is no such bound to name.
    if (!t.peerClosed && context->errnum == 0 && context->recv_timeout != 0
        && !mentions(detail.c_str(), "closed"))
        return {Kind::ReplyTimeout, "no reply from " + server + " within the receive time-out of "
                                        + std::to_string(context->recv_timeout) + " s"};
    // Without a status line on a plain HTTP connection the peer may be a TLS port that dropped the
    // request, hence the hint.
    if (t.httpStatus == 0 && !endpoint.isHttps())
        return {
            Kind::ConnectionLost,
            server
                + " closed the connection without an HTTP reply (if it speaks TLS, use https://)"};
    return {Kind::ConnectionLost, "the connection to " + server
                                      + " was closed before the reply "
                                        "was complete"};
}

} // namespace

void ExchangeTrace::attachTo(soap* context)
{
    // Calling this again keeps the trace and its notes. If the registration fails, of() returns
    // null, which the hooks and the classification accept.
    if (!of(context))
        soap_register_plugin_arg(context, TracePlugin::create, nullptr);
}

ExchangeTrace* ExchangeTrace::of(soap* context)
{
    return static_cast<ExchangeTrace*>(soap_lookup_plugin(context, kPluginId));
}

// Replaces the whole trace so that nothing of the previous exchange survives. The verification
// callback keeps the first error and the first certificate of each depth, so old ones would
// otherwise stick. The object stays at its address, so a pointer held by an SSL object still leads
// to it.
void ExchangeTrace::begin(soap* context)
{
    if (ExchangeTrace* trace = of(context)) {
        *trace = ExchangeTrace();
        trace->started = Clock::now();
    }
}

void traceHandshake(soap* context)
{
    // Without an SSL context there is no TLS on this context and nothing to hook into.
    if (!context->ctx)
        return;
    // The runtime reuses an SSL object it finds instead of making its own.
    if (!context->ssl)
        context->ssl = SSL_new(context->ctx);
    // A context without a trace stores null here, and the callback then passes the verdict on
    // without noting anything.
    if (context->ssl)
        SSL_set_ex_data(context->ssl, traceIndex(), ExchangeTrace::of(context));
}

// Finds its trace in two steps, from the store to the SSL object and from there to the slot that
// traceHandshake filled. Returning preverified unchanged matters: returning 1 after an error would
// accept a certificate that OpenSSL has refused.
int noteCertificateVerification(int preverified, X509_STORE_CTX* store)
{
    auto* ssl =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* traced = ssl ? static_cast<ExchangeTrace*>(SSL_get_ex_data(ssl, traceIndex())) : nullptr;
    if (!traced)
        return preverified;
    ExchangeTrace& trace = *traced;
    const int depth = X509_STORE_CTX_get_error_depth(store);
    if (X509* certificate = X509_STORE_CTX_get_current_cert(store)) {
        // OpenSSL may call back more than once for the same depth, for example once for an error
        // and once more when it goes on, so a certificate is added only the first time.
        if (!certificateAt(trace, depth))
            trace.chain.push_back(infoOf(certificate, depth));
    }
    // Only the first error is kept, together with its depth, so that certificateFailure can show
    // the certificate it belongs to.
    if (!preverified && trace.verifyError == X509_V_OK) {
        trace.verifyError = X509_STORE_CTX_get_error(store);
        trace.verifyErrorDepth = depth;
    }
    // OpenSSL works its way from the top of the chain down to the server's certificate; each call
    // at depth 0 overwrites the time, so the last one stays.
    if (depth == 0)
        trace.tlsDone = ExchangeTrace::Clock::now();
    return preverified;
}

void noteConnected(soap* context, int socket)
{
    ExchangeTrace* trace = ExchangeTrace::of(context);
    if (!trace)
        return;
    // Set before the address is looked up, so the time is kept even when the lookup fails and
    // peerAddress stays empty.
    trace->connected = ExchangeTrace::Clock::now();
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    char text[NI_MAXHOST] = "";
    // NI_NUMERICHOST asks for the address in digits, so no reverse DNS query can hold up the
    // exchange here.
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0
        && getnameinfo(reinterpret_cast<sockaddr*>(&address), length, text, sizeof text, nullptr, 0,
                       NI_NUMERICHOST)
               == 0)
        trace->peerAddress = text;
}

void noteHeaderLine(soap* context, const char* key, const char* value)
{
    ExchangeTrace* trace = ExchangeTrace::of(context);
    if (!trace)
        return;
    std::string& pendingContentType = trace->pendingContentType;
    // A repeated Content-Type replaces the earlier one, and a null value counts as empty.
    if (key && strcasecmp(key, "Content-Type") == 0)
        pendingContentType = value ? value : "";
    // The 4 stands for the ": " and the CRLF. "Content-Length" with the value "512" gives 14 + 3 +
    // 4 = 21 bytes, the length of that line on the wire.
    trace->pendingHeaderBytes +=
        (key ? std::strlen(key) : 0) + (value ? std::strlen(value) : 0) + 4;
}

// Closes the head whose lines noteHeaderLine gathered and files it under the tunnel or under the
// reply.
void noteReplyHead(soap* context, bool tunnel, const std::string& statusLine)
{
    ExchangeTrace* traced = ExchangeTrace::of(context);
    if (!traced)
        return;
    ExchangeTrace& trace = *traced;
    std::string& pendingContentType = trace.pendingContentType;
    unsigned long long& pendingHeaderBytes = trace.pendingHeaderBytes;
    const auto now = ExchangeTrace::Clock::now();
    // atoi stops at the blank, so "407 Proxy Authentication Required" gives 407, and the text
    // after the first blank becomes the reason. A line without a leading number gives 0, which the
    // trace reads as no answer.
    const int status = std::atoi(statusLine.c_str());
    std::string reason = statusLine;
    if (const auto blank = reason.find(' '); blank != std::string::npos)
        reason = reason.substr(blank + 1);
    else
        reason.clear();
    std::string contentType = pendingContentType;
    // The pending values are cleared before the tunnel branch returns; otherwise the header lines
    // of the proxy's answer would be added to the head of the server's reply.
    pendingContentType.clear();
    // Counts msgbuf as the status line, plus its CRLF, the header lines and the CRLF of the empty
    // line. "HTTP/1.1 200 OK" and one header line of 21 bytes give 15 + 2 + 21 + 2 = 40.
    const unsigned long long headBytes = std::strlen(context->msgbuf) + 2 + pendingHeaderBytes + 2;
    pendingHeaderBytes = 0;
    if (tunnel) {
        trace.tunnelStatus = status;
        trace.tunnelReason = reason;
        trace.tunnelAnswered = now;
        return;
    }
    trace.httpStatus = status;
    trace.httpReason = reason;
    trace.replyHead = now;
    // classified subtracts this from the runtime's byte count to see how much of the body came.
    // With 900 bytes counted, a head of 300 and a length of 1000, it reports 600 of 1000 bytes.
    trace.headBytes = headBytes;
    trace.contentType = contentType;
    // The session is noted with the first reply head of the exchange; the empty protocol marks
    // that it has not been noted yet.
    if (context->ssl && trace.tlsProtocol.empty()) {
        trace.tlsProtocol = SSL_get_version(context->ssl);
        trace.tlsCipher = SSL_CIPHER_get_name(SSL_get_current_cipher(context->ssl));
    }
}

namespace {

// Picks the first cause that fits, so the order of the tests carries the meaning. The proxy's
// tunnel comes first, then the transport's own refusals, TLS, the connect and the HTTP status, and
// at the end the broad cases of a cut, oversized, faulty or foreign reply. Putting a broad test
// earlier would hide the more exact ones.
Failure classified(soap* context, const Url& endpoint)
{
    const ExchangeTrace& t = traceOf(context);
    const std::string server = endpoint.server();
    const int error = context->error;
    if (t.tunnelStatus >= 300)
        return tunnelFailure(context, endpoint, t);
    // Still at the proxy's answer to CONNECT: no status yet, or one whose
    // head ran over a bound, and nothing of the server seen.
    if (t.tunnelAsked && t.httpStatus == 0 && t.chain.empty()
        && (t.tunnelStatus == 0 || !transport::refusalOf(context).empty()))
        return unansweredTunnel(context, endpoint);
    // The transport's own bounds on a reply name their reason.
    if (const std::string refusal = transport::refusalOf(context); !refusal.empty()) {
        // Only called with a refusal present, so the default branch covers refusals for what the
        // reply contains and not for its pace or size.
        switch (transport::refusalKindOf(context)) {
        case ReplyGuard::Refusal::Time:
            return {Kind::ReplyTimeout, "the reply of " + server + " took too long: " + refusal};
        case ReplyGuard::Refusal::Size:
            return {Kind::ReplyTooLarge,
                    "the reply of " + server + " is over the size limits: " + refusal};
        default:
            return {Kind::UnexpectedReply,
                    "the reply of " + server + " is not one this client reads: " + refusal};
        }
    }
    // The noted verification error counts even when the runtime reports the failure under another
    // code.
    if (error == SOAP_SSL_ERROR || t.verifyError != X509_V_OK)
        return tlsFailure(context, endpoint, t);
    if (error == SOAP_TCP_ERROR)
        return connectFailure(context, endpoint);
    // The runtime puts an HTTP status straight into its error field, so the range is tested here.
    if (error >= 300 && error < 600) {
        if (error == 413)
            return {Kind::RequestTooLarge, "the request of " + std::to_string(t.requestBytes)
                                               + " bytes is over the service's limit (" + server
                                               + " answered HTTP 413 " + t.httpReason + ")"};
        // Through a proxy, a 407 is the proxy's; so is a 401 to credentials
        // that only the proxy was given (the service asks for none in HTTP).
        if (viaProxy(context)
            && (error == 407 || (error == 401 && context->proxy_userid && *context->proxy_userid)))
            return proxyCredentialsFailure(context, std::to_string(error) + " " + t.httpReason);
        return {Kind::HttpError,
                server + " answered HTTP " + std::to_string(error) + " " + t.httpReason
                    + (viaProxy(context) ? " (through the proxy " + proxyOf(context) + ")"
                                         : std::string())};
    }
    // A recv_maxlength of 0 sets no limit. The shift turns bytes into MiB: 67108864 >> 20 is 64.
    if (context->recv_maxlength && context->count > context->recv_maxlength)
        return {Kind::ReplyTooLarge, "the reply of " + server + " is larger than the limit of "
                                         + std::to_string(context->recv_maxlength >> 20) + " MiB"};
    if (error == SOAP_EOF)
        return eofFailure(context, endpoint, t);
    // The runtime reports a body that ended early by the HTTP status.
    if (t.httpStatus != 0 && context->length > 0 && context->count >= t.headBytes
        && context->count - t.headBytes < context->length)
        return {Kind::ConnectionLost, "the connection to " + server
                                          + " was closed before the reply "
                                            "was complete ("
                                          + std::to_string(context->count - t.headBytes) + " of "
                                          + std::to_string(context->length) + " bytes)"};
    // These codes come from the runtime's own checks on occurrences, nesting level and length, not
    // from the transport's bounds above.
    if (error == SOAP_OCCURS || error == SOAP_LEVEL || error == SOAP_LENGTH)
        return {Kind::ReplyTooLarge, "the reply of " + server + " is over the size limits ("
                                         + faultString(context) + ")"};
    if (error == SOAP_FAULT || error == SOAP_CLI_FAULT || error == SOAP_SVR_FAULT) {
        std::string text = faultString(context);
        const std::string detail = faultDetail(context);
        // The separator is added only when there is a fault string, so a fault with nothing but a
        // detail does not begin with ": ".
        if (!detail.empty())
            text += (text.empty() ? "" : ": ") + detail;
        return {Kind::ServiceFault, server + " answered with a SOAP fault: " + text};
    }
    if (error == SOAP_ZLIB_ERROR)
        return {Kind::UnexpectedReply, server
                                           + " sent a compressed reply, which this client does "
                                             "not read"};
    // A reply that was read but is not ours: no SOAP envelope, another
    // protocol, a wrong element.
    return {Kind::UnexpectedReply,
            server + " is not a Mivex service: its reply (HTTP " + std::to_string(t.httpStatus)
                + (t.contentType.empty() ? std::string() : ", " + t.contentType)
                + ") is not a SOAP message of the device-manager protocol"};
}

} // namespace

// The try block spans the whole function because building the texts allocates, and an exception
// leaving a noexcept function would end the program.
Failure classifyFailedExchange(soap* context, const Url& endpoint) noexcept
try {
    Failure failure = classified(context, endpoint);
    // Plain HTTP through a proxy: whatever went wrong went through it, and
    // the proxy may be the one that failed.
    const std::string proxy = proxyOf(context);
    // The proxy is added only when the text does not name it yet. HTTPS is left out: there the
    // proxy just carries a tunnel, and its own failures are told by the tunnel cases.
    if (!proxy.empty() && !endpoint.isHttps() && failure.text().find(proxy) == std::string::npos)
        failure = Failure(failure.kind(), failure.text() + " (through the proxy " + proxy + ")");
    return failure;
} catch (...) {
    // An empty std::string needs no allocation, so it can be made even when memory has run out.
    return Failure(Kind::Other, std::string()); // no memory for the text
}

} // namespace zel::webservice::client
