#include "zel/webservice/client/Transport.h"

#include "zel/webservice/Url.h"
#include "zel/webservice/client/ExchangeCancel.h"
#include "zel/webservice/client/BoundsForTests.h"
#include "zel/webservice/client/ConnectionWatch.h"
#include "zel/webservice/client/ExchangeTrace.h"
#include "zel/webservice/client/ReplyGuard.h"
#include "zel/webservice/client/ReplyLimits.h"
#include "zel/webservice/client/RequestWriter.h"
#include "zel/webservice/client/SystemSettingsTransport.h"

#include "stdsoap2.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>

#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace zel::webservice::client {

std::atomic<bool> useWinInetTransport{false};

namespace transport {

namespace {

const char* const kTls12Ciphers = "ECDHE+AESGCM:ECDHE+CHACHA20:!aNULL";

/// The runtime's own hooks, taken from a pristine context.
struct RuntimeHooks
{
    int (*postHeader)(soap*, const char*, const char*);
    int (*post)(soap*, const char*, const char*, int, const char*, const char*, ULONG64);
    int (*parse)(soap*);
    int (*parseHeader)(soap*, const char*, const char*);
    size_t (*receive)(soap*, char*, size_t);
    int (*tlsSetUp)(soap*);
    SOAP_SOCKET (*open)(soap*, const char*, const char*, int);
    int (*send)(soap*, const char*, size_t);
    int (*close)(soap*);
    int (*closeSocket)(soap*, SOAP_SOCKET);
    int (*poll)(soap*);

    static const RuntimeHooks& get()
    {
        static const RuntimeHooks hooks = [] {
            soap pristine;
            soap_init(&pristine);
            RuntimeHooks h{pristine.fposthdr,     pristine.fpost, pristine.fparse,
                           pristine.fparsehdr,    pristine.frecv, pristine.fsslauth,
                           pristine.fopen,        pristine.fsend, pristine.fclose,
                           pristine.fclosesocket, pristine.fpoll};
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

/// The latest TLS session of one TLS client context. Every context copied
/// from the configured one shares its TLS client context, so the contexts of
/// a pool resume the session of the first handshake instead of each making a
/// full handshake of its own. The store lives and dies with the TLS client
/// context (OpenSSL's extra data of the SSL_CTX).
class SessionStore
{
public:
    /// Gives `ctx` a store and lets OpenSSL hand it every new session.
    static void attach(SSL_CTX* ctx)
    {
        if (of(ctx))
            return;
        SSL_CTX_set_ex_data(ctx, index(), new SessionStore);
        SSL_CTX_set_session_cache_mode(ctx,
                                       SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
        SSL_CTX_sess_set_new_cb(ctx, &SessionStore::onNewSession);
    }

    static SessionStore* of(SSL_CTX* ctx)
    {
        return ctx ? static_cast<SessionStore*>(SSL_CTX_get_ex_data(ctx, index())) : nullptr;
    }

    /// A reference to the latest resumable session, or null.
    SSL_SESSION* latest()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!session_ || !SSL_SESSION_is_resumable(session_) || SSL_SESSION_up_ref(session_) != 1)
            return nullptr;
        return session_;
    }

    void forget() { keep(nullptr); }

private:
    SessionStore() = default;
    ~SessionStore() { keep(nullptr); }

    /// Takes over the reference to `session`.
    void keep(SSL_SESSION* session)
    {
        SSL_SESSION* previous;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            previous = session_;
            session_ = session;
        }
        if (previous)
            SSL_SESSION_free(previous);
    }

    static int onNewSession(SSL* ssl, SSL_SESSION* session)
    {
        SessionStore* store = of(SSL_get_SSL_CTX(ssl));
        if (!store)
            return 0;
        store->keep(session);
        return 1; // the store holds the reference now
    }

    static void release(void*, void* store, CRYPTO_EX_DATA*, int, long, void*)
    {
        delete static_cast<SessionStore*>(store);
    }

    static int index()
    {
        static const int index =
            SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, &SessionStore::release);
        return index;
    }

    std::mutex mutex_;
    SSL_SESSION* session_ = nullptr;
};

/// Offers the runtime the pool's latest session for the connection it is
/// about to open to `host` and `port`; the runtime resumes a session it
/// finds there for the same host and port.
void offerSession(soap* context, const char* host, int port)
{
    SessionStore* store = SessionStore::of(context->ctx);
    SSL_SESSION* session = store ? store->latest() : nullptr;
    if (!session || !host)
        return;
    if (context->session)
        SSL_SESSION_free(context->session);
    context->session = session;
    std::strncpy(context->session_host, host, sizeof context->session_host - 1);
    context->session_host[sizeof context->session_host - 1] = '\0';
    context->session_port = port;
}

/// A resumed session skips the certificate checks of a full handshake, so
/// the certificate that the session carries is checked again against the
/// name this context expects: the host name is verified on every connection.
bool resumedPeerIsExpected(soap* context)
{
    SSL* ssl = context->ssl;
    if (!ssl || !SSL_session_reused(ssl))
        return true;
    X509* peer = SSL_get0_peer_certificate(ssl);
    if (!peer || SSL_get_verify_result(ssl) != X509_V_OK)
        return false;
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(context->ctx);
    if (const char* host = X509_VERIFY_PARAM_get0_host(param, 0))
        return X509_check_host(peer, host, std::strlen(host), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS,
                               nullptr)
               == 1;
    char* ip = X509_VERIFY_PARAM_get1_ip_asc(param);
    const bool matches = ip && X509_check_ip_asc(peer, ip, 0) == 1;
    OPENSSL_free(ip);
    return matches;
}

/// One deadline over the set-up of a TLS connection: the proxy's answer to
/// CONNECT is read under it (the reply reader), the handshake is watched
/// (ConnectionWatch); never past the deadline of the work it belongs to.
class SetUpDeadline
{
public:
    SetUpDeadline(soap* context, std::chrono::steady_clock::time_point deadline)
        : guard_(ReplyGuard::of(context)), deadline_(deadline)
    {
        if (guard_) {
            before_ = guard_->deadline();
            beforeWhat_ = guard_->deadlineWhat();
            if (before_ && *before_ < deadline_)
                deadline_ = *before_;
            else
                guard_->setDeadline(deadline_, passedText());
        }
        watch_.emplace(context, deadline_);
    }
    ~SetUpDeadline()
    {
        if (guard_)
            guard_->setDeadline(before_, beforeWhat_);
    }
    SetUpDeadline(const SetUpDeadline&) = delete;
    SetUpDeadline& operator=(const SetUpDeadline&) = delete;

    /// Whether the watch cut a handshake that passed the deadline.
    bool cutHandshake() const { return watch_->passedDeadline(); }

    static std::string passedText()
    {
        return "the connection was not set up (TCP, proxy tunnel, TLS handshake) by its deadline "
               "of "
               + seconds() + " s";
    }
    static std::string handshakeText()
    {
        return "the TLS handshake did not finish within the " + seconds()
               + " s that setting up a connection may take";
    }

private:
    static std::string seconds()
    {
        const long long milliseconds = BoundsForTests::connectionSetUp().count();
        return milliseconds % 1000 == 0 ? std::to_string(milliseconds / 1000)
                                        : std::to_string(milliseconds / 1000.0).substr(0, 4);
    }

private:
    ReplyGuard* guard_;
    std::chrono::steady_clock::time_point deadline_;
    std::optional<std::chrono::steady_clock::time_point> before_;
    std::string beforeWhat_;
    std::optional<ConnectionWatch::SetUp> watch_;
};

bool isIpAddress(const std::string& host);

/// Whether the name lookup of `host` finishes before `deadline`. The lookup
/// (which has no time-out of its own) runs on a thread of its own, left to
/// finish by itself when the deadline passes first; its answer is dropped,
/// and the runtime looks the name up again, from the system's cache where
/// it has one.
bool lookedUpBefore(const std::string& host, std::chrono::steady_clock::time_point deadline)
{
    struct Lookup
    {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
    };
    auto lookup = std::make_shared<Lookup>();
    try {
        std::thread([lookup, host] {
            addrinfo hints{};
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* found = nullptr;
            if (getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0)
                freeaddrinfo(found);
            std::lock_guard<std::mutex> lock(lookup->mutex);
            lookup->finished = true;
            lookup->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return true; // no thread for it: the runtime looks it up unbounded
    }
    std::unique_lock<std::mutex> lock(lookup->mutex);
    return lookup->done.wait_until(lock, deadline, [&] { return lookup->finished; });
}

/// The name the connection is made to: the proxy's, or the endpoint's host.
/// False, with the fault set, when its lookup passes the set-up's deadline.
bool nameLookedUp(soap* context, const char* host, std::chrono::steady_clock::time_point deadline)
{
    const std::string name = context->proxy_host ? context->proxy_host : host ? host : "";
    if (name.empty() || isIpAddress(name))
        return true;
    if (lookedUpBefore(name, deadline))
        return true;
    const std::string detail = "getaddrinfo: the name lookup of " + name.substr(0, 200)
                               + " did not finish within the time that setting up a connection "
                                 "may take";
    soap_set_sender_error(context, "Timeout", soap_strdup(context, detail.c_str()), SOAP_TCP_ERROR);
    return false;
}

/// The one deadline over the set-up of a connection: the library's (or a
/// test's) time for it, and never past the deadline of the work it belongs
/// to.
std::chrono::steady_clock::time_point setUpDeadlineOf(soap* context)
{
    auto deadline = std::chrono::steady_clock::now() + BoundsForTests::connectionSetUp();
    if (const ReplyGuard* guard = ReplyGuard::of(context); guard && guard->deadline())
        deadline = std::min(deadline, *guard->deadline());
    return deadline;
}

SOAP_SOCKET openPolicyConnection(soap* context, const char* endpoint, const char* host, int port)
{
    const auto setUpEnds = setUpDeadlineOf(context);
    if (!nameLookedUp(context, host, setUpEnds))
        return SOAP_INVALID_SOCKET;
    if (!Url::isHttps(endpoint))
        return RuntimeHooks::get().open(context, endpoint, host, port);
    SigpipeHeld held;
    // Through a proxy the runtime speaks CONNECT first, on the bare socket;
    // the handshake is traced once the tunnel stands (parse).
    if (!context->proxy_host)
        traceHandshake(context);
    offerSession(context, host, port);
    SetUpDeadline deadline(context, setUpEnds);
    const SOAP_SOCKET socket = RuntimeHooks::get().open(context, endpoint, host, port);
    if (!soap_valid_socket(socket) && deadline.cutHandshake()) {
        soap_set_sender_error(context, "Timeout",
                              soap_strdup(context, SetUpDeadline::handshakeText().c_str()),
                              SOAP_SSL_ERROR);
        return SOAP_INVALID_SOCKET;
    }
    if (soap_valid_socket(socket) && !resumedPeerIsExpected(context)) {
        if (SessionStore* store = SessionStore::of(context->ctx))
            store->forget();
        RuntimeHooks::get().close(context);
        context->socket = SOAP_INVALID_SOCKET;
        soap_set_sender_error(context, "TLS refused",
                              "the resumed session's certificate does not name the server",
                              SOAP_SSL_ERROR);
        return SOAP_INVALID_SOCKET;
    }
    return socket;
}

SOAP_SOCKET refuseCancelled(soap* context)
{
    soap_set_sender_error(context, "Cancelled", "the exchange was cancelled", SOAP_TCP_ERROR);
    return SOAP_INVALID_SOCKET;
}

/// Opens the connection unless the exchange has been cancelled, and tells
/// the socket to ExchangeCancel, which may cut it from another thread.
SOAP_SOCKET openConnection(soap* context, const char* endpoint, const char* host, int port)
{
    if (ExchangeCancel::isCancelled(context))
        return refuseCancelled(context);
    const SOAP_SOCKET socket = openPolicyConnection(context, endpoint, host, port);
    if (soap_valid_socket(socket))
        noteConnected(context, socket);
    if (!soap_valid_socket(socket) || ExchangeCancel::socketOpened(context, socket))
        return socket;
    // Cancelled while it connected.
    if (context->socket == socket)
        RuntimeHooks::get().close(context);
    else
        RuntimeHooks::get().closeSocket(context, socket);
    context->socket = SOAP_INVALID_SOCKET;
    return refuseCancelled(context);
}

int closeSocket(soap* context, SOAP_SOCKET socket)
{
    ConnectionWatch::closing(socket);
    ExchangeCancel::socketClosing(context, socket);
    return RuntimeHooks::get().closeSocket(context, socket);
}

int writeData(soap* context, const char* data, size_t size)
{
    // A request has the deadline of its exchange as a whole (and of the
    // work it belongs to); each write waits at most the send time-out.
    if (ReplyGuard* guard = ReplyGuard::of(context)) {
        const std::string late = guard->lateToSend(context);
        if (!late.empty()) {
            soap_set_sender_error(context, "Timeout", soap_strdup(context, late.c_str()), SOAP_EOF);
            return SOAP_EOF;
        }
    }
    if (!context->ssl)
        return RuntimeHooks::get().send(context, data, size);
    SigpipeHeld held;
    return RuntimeHooks::get().send(context, data, size);
}

/// True when the peer has closed `socket`: nothing more will come. A read
/// that brought nothing is told by it from a wait that ran out, which the
/// runtime reports alike.
bool peerHasClosed(SOAP_SOCKET socket)
{
    if (!soap_valid_socket(socket))
        return true;
    char byte;
    const ssize_t peeked = ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked >= 0)
        return peeked == 0;
    return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

int sendData(soap* context, const char* data, size_t size)
{
    RequestWriter* writer = RequestWriter::of(context);
    return writer ? writer->send(context, data, size, writeData) : writeData(context, data, size);
}

/// Whether a kept-alive connection may be reused.
int pollConnection(soap* context)
{
    const RequestWriter* writer = RequestWriter::of(context);
    return writer ? writer->poll(context, RuntimeHooks::get().poll)
                  : RuntimeHooks::get().poll(context);
}

/// The runtime has read a whole reply.
int replyEnded(soap* context)
{
    if (RequestWriter* writer = RequestWriter::of(context))
        writer->replyEnded(context);
    return SOAP_OK;
}

/// Every byte of a reply passes the context's reply reader first.
size_t receiveData(soap* context, char* buffer, size_t capacity)
{
    ReplyGuard* guard = ReplyGuard::of(context);
    const size_t received = guard ? guard->receive(context, buffer, capacity)
                                  : RuntimeHooks::get().receive(context, buffer, capacity);
    if (received == 0) {
        if (ExchangeTrace* trace = ExchangeTrace::of(context))
            trace->peerClosed = peerHasClosed(context->socket);
    }
    return received;
}

int closeConnection(soap* context)
{
    if (RequestWriter* writer = RequestWriter::of(context))
        writer->connectionClosed();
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
    if (key && value && strcasecmp(key, "Content-Length") == 0)
        if (ExchangeTrace* trace = ExchangeTrace::of(context))
            trace->requestBytes = std::strtoull(value, nullptr, 10);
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
    if (ReplyGuard* guard = ReplyGuard::of(context))
        guard->beginExchange(context->status == SOAP_CONNECT);
    if (context->status == SOAP_CONNECT) {
        if (ExchangeTrace* trace = ExchangeTrace::of(context))
            trace->tunnelAsked = true;
    }
    int result;
    if (context->status == SOAP_CONNECT || !context->proxy_host || !Url::isHttps(endpoint)) {
        result = runtime.post(context, endpoint, host, port, path, action, count);
    } else {
        ProxyHidden hidden(context);
        result = runtime.post(context, endpoint, host, port, path, action, count);
    }
    // A request stored whole is written by the runtime as its head, then
    // its stored body: the two go out together. A CONNECT waits for the
    // proxy's answer, and a streamed request is buffered whole anyway.
    if (RequestWriter* writer = RequestWriter::of(context)) {
        writer->headWritten(result == SOAP_OK && context->status != SOAP_CONNECT && count > 0
                            && (context->omode & SOAP_IO) == SOAP_IO_STORE
                            && (context->mode & SOAP_IO) == SOAP_IO_BUFFER);
    }
    return result;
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

/// Reads one line of the head that the reply reader wrote (ReplyGuard):
/// the reader has refused compression, other codings and framings already.
int parseHeader(soap* context, const char* key, const char* value)
{
    noteHeaderLine(context, key, value);
    return RuntimeHooks::get().parseHeader(context, key, value);
}

int parse(soap* context)
{
    const bool tunnel = context->status == SOAP_CONNECT;
    int result = RuntimeHooks::get().parse(context);
    noteReplyHead(context, tunnel, statusOf(context));
    // The runtime tunnels only for TLS, whose handshake comes next.
    if (tunnel && result == SOAP_OK) {
        traceHandshake(context);
        ConnectionWatch::handshakeBegins(context);
    }
    // A status that ends the call gets a detail naming it: the runtime's own
    // text says only "HTTP Error". The runtime later replaces code and
    // string, not the detail.
    if (result >= 300 && result < 600) {
        const std::string detail =
            (tunnel ? "the proxy refused the tunnel: " : "") + statusOf(context);
        *soap_faultstring(context) = "HTTP Error";
        *soap_faultdetail(context) = soap_strdup(context, detail.c_str());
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

void prepareRuntime()
{
    // The pristine context of the hooks runs the runtime's start-up once,
    // under the guard of a function-local static.
    RuntimeHooks::get();
}

void installHttpPolicy(soap* context)
{
    context->fposthdr = postHeader;
    context->fpost = post;
    context->fparse = parse;
    context->fparsehdr = parseHeader;
    context->frecv = receiveData;
    context->fsslauth = refuseUnconfiguredTls;
    context->fsend = sendData;
    context->fclose = closeConnection;
    context->fclosesocket = closeSocket;
    context->fpreparefinalrecv = replyEnded;
    // A plugin may have put its own connection opener and poll in front of ours.
    if (context->fopen == RuntimeHooks::get().open)
        context->fopen = openConnection;
    if (context->fpoll == RuntimeHooks::get().poll)
        context->fpoll = pollConnection;
    context->socket_flags = MSG_NOSIGNAL;
    // The kernel sizes the socket buffers itself and grows them to several
    // MiB for a fast peer; the runtime's fixed 64 KiB would cap every large
    // upload and download at a small TCP window.
    context->sndbuf = 0;
    context->rcvbuf = 0;
    ReplyGuard::attachTo(context);
    ExchangeTrace::attachTo(context);
    RequestWriter::attachTo(context);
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
        soap_set_sender_error(context, "TLS set-up failed", "no TLS context was created",
                              SOAP_SSL_ERROR);
        return false;
    }
    SSL_CTX_set_min_proto_version(context->ctx, TLS1_2_VERSION);
    // TLS 1.2 with forward secrecy and an AEAD cipher only: no static-RSA
    // key exchange, no CBC. TLS 1.3's suites are all of that kind already.
    if (SSL_CTX_set_cipher_list(context->ctx, kTls12Ciphers) != 1) {
        soap_set_sender_error(context, "TLS set-up failed", "the cipher list was not accepted",
                              SOAP_SSL_ERROR);
        return false;
    }
    // The chain is verified in the handshake, which fails on a bad one.
    SSL_CTX_set_verify(context->ctx, SSL_VERIFY_PEER, noteCertificateVerification);
    SessionStore::attach(context->ctx);
    ConnectionWatch::attachTo(context->ctx);
    return expectServerName(context, Url(url).host());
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

void prepareLease(soap* context, std::uint64_t maxReplyBytes,
                  std::optional<std::chrono::steady_clock::time_point> deadline)
{
    // Copies keep the hooks, but a context reset after a failure or touched
    // by a plugin gets the policy back here.
    installHttpPolicy(context);
    // The reader bounds the bytes received, the runtime what it is handed.
    context->recv_maxlength = maxReplyBytes;
    // Each write finds room within the receive time-out (the runtime's
    // handshake waits the longest of its time-outs, so no longer one).
    if (context->send_timeout == 0)
        context->send_timeout = context->recv_timeout;
    if (ReplyGuard* guard = ReplyGuard::of(context)) {
        guard->setReplyLimit(maxReplyBytes);
        guard->setDeadline(deadline,
                           "the exchange passed the deadline of the connect it belongs to");
    }
    if (useWinInetTransport)
        attachSystemSettingsTransport(context);
    // A request is built whole in memory and sent with its length, so it is
    // serialised once; otherwise the runtime serialises it twice, once only
    // to count its length for the head. A request with a large binary value
    // switches itself back to counting and streaming (Base64Serializer.cpp),
    // so that its base64 text is never held whole.
    context->omode = (context->omode & ~SOAP_IO) | SOAP_IO_STORE;
}

void prepareLease(soap* context)
{
    prepareLease(context, ReplyLimits::kMaxLargeReplyBytes, std::nullopt);
}

std::string refusalOf(soap* context)
{
    const ReplyGuard* guard = ReplyGuard::of(context);
    return guard ? guard->refusal() : std::string();
}

ReplyGuard::Refusal refusalKindOf(soap* context)
{
    const ReplyGuard* guard = ReplyGuard::of(context);
    return guard ? guard->refusalKind() : ReplyGuard::Refusal::None;
}

} // namespace transport
} // namespace zel::webservice::client
