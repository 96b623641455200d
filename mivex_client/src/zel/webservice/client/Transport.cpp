#include "zel/webservice/client/Transport.h"

#include "zel/webservice/client/ExchangeTrace.h"
#include "zel/webservice/client/SystemSettingsTransport.h"

#include "stdsoap2.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>

#include <cstring>

namespace zel::webservice::client {

std::atomic<bool> useWinInetTransport{false};

namespace transport {

namespace {

/// The runtime's own hooks, taken from a pristine context.
struct RuntimeHooks
{
    int (*postHeader)(soap*, const char*, const char*);
    int (*post)(soap*, const char*, const char*, int, const char*, const char*, ULONG64);
    int (*parse)(soap*);
    int (*tlsSetUp)(soap*);
    SOAP_SOCKET (*open)(soap*, const char*, const char*, int);
    int (*send)(soap*, const char*, size_t);
    int (*close)(soap*);

    static const RuntimeHooks& get()
    {
        static const RuntimeHooks hooks = [] {
            soap pristine;
            soap_init(&pristine);
            RuntimeHooks h{pristine.fposthdr, pristine.fpost,  pristine.fparse, pristine.fsslauth,
                           pristine.fopen,    pristine.fsend, pristine.fclose};
            soap_done(&pristine);
            return h;
        }();
        return hooks;
    }
};

/// Writing to a connection whose peer has gone raises SIGPIPE, which ends
/// the process. Plain sockets are written with MSG_NOSIGNAL, but OpenSSL
/// writes with write(2); so while a TLS connection may be written to (its
/// handshake, its data, its shutdown) SIGPIPE is held back on this thread,
/// and one raised meanwhile is taken off again before it is let through.
class SigpipeHeld
{
public:
    SigpipeHeld()
    {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
        pendingBefore_ = isPending();
    }
    ~SigpipeHeld()
    {
        if (!pendingBefore_ && isPending()) {
            const timespec noWait{0, 0};
            sigtimedwait(&pipe_, nullptr, &noWait);
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SigpipeHeld(const SigpipeHeld&) = delete;
    SigpipeHeld& operator=(const SigpipeHeld&) = delete;

private:
    static bool isPending()
    {
        sigset_t pending;
        sigpending(&pending);
        return sigismember(&pending, SIGPIPE) == 1;
    }

    sigset_t pipe_;
    sigset_t previous_;
    bool pendingBefore_ = false;
};

SOAP_SOCKET openConnection(soap* context, const char* endpoint, const char* host, int port)
{
    if (!isHttpsUrl(endpoint))
        return RuntimeHooks::get().open(context, endpoint, host, port);
    SigpipeHeld held;
    return RuntimeHooks::get().open(context, endpoint, host, port);
}

int sendData(soap* context, const char* data, size_t size)
{
    if (!context->ssl)
        return RuntimeHooks::get().send(context, data, size);
    SigpipeHeld held;
    return RuntimeHooks::get().send(context, data, size);
}

int closeConnection(soap* context)
{
    if (!context->ssl)
        return RuntimeHooks::get().close(context);
    SigpipeHeld held;
    return RuntimeHooks::get().close(context);
}

int postHeader(soap* context, const char* key, const char* value)
{
    // The runtime offers gzip because it was built with it; we speak no
    // compression, so nothing is offered.
    if (key && strcasecmp(key, "Accept-Encoding") == 0)
        return SOAP_OK;
    return RuntimeHooks::get().postHeader(context, key, value);
}

/// Hides the proxy from the runtime's request writer for one request.
class ProxyHidden
{
public:
    explicit ProxyHidden(soap* context)
        : context_(context),
          host_(context->proxy_host),
          user_(context->proxy_userid),
          password_(context->proxy_passwd)
    {
        context->proxy_host = nullptr;
        context->proxy_userid = nullptr;
        context->proxy_passwd = nullptr;
    }
    ~ProxyHidden()
    {
        context_->proxy_host = host_;
        context_->proxy_userid = user_;
        context_->proxy_passwd = password_;
    }
    ProxyHidden(const ProxyHidden&) = delete;
    ProxyHidden& operator=(const ProxyHidden&) = delete;

private:
    soap* context_;
    const char* host_;
    const char* user_;
    const char* password_;
};

/// Writes the request head. Through a proxy, an "https" endpoint is reached
/// in a CONNECT tunnel, and inside it the peer is the service itself: the
/// runtime would still write the absolute URL as request line and the
/// proxy's credentials, handing the proxy password to the service. So only
/// the CONNECT itself (and plain-HTTP requests, whose peer is the proxy) see
/// the proxy fields.
int post(soap* context, const char* endpoint, const char* host, int port, const char* path,
         const char* action, ULONG64 count)
{
    const RuntimeHooks& runtime = RuntimeHooks::get();
    if (context->status == SOAP_CONNECT || !context->proxy_host || !isHttpsUrl(endpoint))
        return runtime.post(context, endpoint, host, port, path, action, count);
    ProxyHidden hidden(context);
    return runtime.post(context, endpoint, host, port, path, action, count);
}

/// The status and reason of the reply head just parsed ("407 Proxy
/// Authentication Required"); the runtime keeps the status line in msgbuf.
std::string statusOf(const soap* context)
{
    std::string line(context->msgbuf, strnlen(context->msgbuf, sizeof(context->msgbuf)));
    const std::string::size_type blank = line.find(' ');
    line = blank == std::string::npos ? line : line.substr(blank + 1);
    line = line.substr(0, 200);
    for (char& c : line) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    }
    return line;
}

int parse(soap* context)
{
    const bool tunnel = context->status == SOAP_CONNECT;
    int result = RuntimeHooks::get().parse(context);
    noteReplyHead(context, tunnel, statusOf(context));
    // A status that ends the call gets a detail naming it: the runtime's own
    // text says only "HTTP Error". The runtime later replaces code and
    // string, not the detail.
    if (result >= 300 && result < 600) {
        const std::string detail = (tunnel ? "the proxy refused the tunnel: " : "") + statusOf(context);
        *soap_faultstring(context) = "HTTP Error";
        *soap_faultdetail(context) = soap_strdup(context, detail.c_str());
    }
    // The runtime accepts gzip and deflate bodies; we speak no compression.
    // The runtime later replaces the error and the fault string, so the
    // reason goes into the detail.
    if (context->zlib_in != SOAP_ZLIB_NONE) {
        *soap_faultdetail(context) = soap_strdup(
            context, "the server sent a compressed reply (Content-Encoding); "
                     "this client speaks no compression");
        return context->error = SOAP_ZLIB_ERROR;
    }
    return result;
}

/// Stands in for the runtime's TLS set-up, which the runtime calls when it
/// opens TLS on a context that has no TLS client yet. That set-up would
/// check the host name itself, without OpenSSL's checks; every TLS client of
/// this library is made by setUpTlsClient() instead, so this one refuses.
int refuseUnconfiguredTls(soap* context)
{
    return soap_set_sender_error(context, "TLS refused",
                                 "no verifying TLS client is set up for this connection",
                                 SOAP_SSL_ERROR);
}

bool isIpAddress(const std::string& host)
{
    unsigned char address[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), address) == 1
        || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

} // namespace

void installHttpPolicy(soap* context)
{
    context->fposthdr = postHeader;
    context->fpost = post;
    context->fparse = parse;
    context->fsslauth = refuseUnconfiguredTls;
    context->fsend = sendData;
    context->fclose = closeConnection;
    installTraceHooks(context);
    // A plugin may have put its own connection opener in front of ours.
    if (context->fopen == RuntimeHooks::get().open)
        context->fopen = openConnection;
    context->socket_flags = MSG_NOSIGNAL;
}

bool setUpTlsClient(soap* context, const std::string& url)
{
    soap_ssl_init();
    // The runtime's set-up runs only here, with the flags we choose.
    context->fsslauth = RuntimeHooks::get().tlsSetUp;
    const int failed = soap_ssl_client_context(
        context, SOAP_SSL_REQUIRE_SERVER_AUTHENTICATION | SOAP_TLSv1_2 | SOAP_TLSv1_3, nullptr,
        nullptr, nullptr, nullptr, nullptr);
    context->fsslauth = refuseUnconfiguredTls;
    if (failed)
        return false;
    if (!context->ctx) {
        soap_set_sender_error(context, "TLS set-up failed", "no TLS context was created", SOAP_SSL_ERROR);
        return false;
    }
    SSL_CTX_set_min_proto_version(context->ctx, TLS1_2_VERSION);
    // The chain is verified in the handshake, which fails on a bad one.
    SSL_CTX_set_verify(context->ctx, SSL_VERIFY_PEER, noteCertificateVerification);
    return expectServerName(context, hostOf(url));
}

bool expectServerName(soap* context, const std::string& host)
{
    // OpenSSL checks the name during the handshake; unlike the runtime's own
    // check it refuses names with embedded NUL characters.
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(context->ctx);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    const bool set = isIpAddress(host)
        ? X509_VERIFY_PARAM_set1_host(param, nullptr, 0) == 1
            && X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1
        : X509_VERIFY_PARAM_set1_ip(param, nullptr, 0) == 1
            && X509_VERIFY_PARAM_set1_host(param, host.data(), host.size()) == 1;
    if (host.empty() || !set) {
        soap_set_sender_error(context, "TLS set-up failed",
                              "the server's host name cannot be checked", SOAP_SSL_ERROR);
        return false;
    }
    return true;
}

void prepareLease(soap* context)
{
    // Copies keep the hooks, but a context reset after a failure or touched
    // by a plugin gets the policy back here.
    installHttpPolicy(context);
    if (useWinInetTransport)
        attachSystemSettingsTransport(context);
}

bool isHttpsUrl(const char* url)
{
    return url && strncasecmp(url, "https:", 6) == 0;
}

std::string hostOf(const std::string& url)
{
    std::string::size_type start = url.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    std::string::size_type end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (std::string::size_type at = authority.rfind('@'); at != std::string::npos)
        authority.erase(0, at + 1);
    if (!authority.empty() && authority[0] == '[') {
        std::string::size_type close = authority.find(']');
        return authority.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    }
    return authority.substr(0, authority.find(':'));
}

} // namespace transport
} // namespace zel::webservice::client
