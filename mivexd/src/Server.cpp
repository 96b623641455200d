#include "Server.h"

#include "DownloadHandler.h"
#include "RequestFraming.h"
#include "RequestLog.h"

#include "soapH.h"

#include <openssl/ssl.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

namespace zel::mivexd {

namespace {

constexpr int kBacklog = 128;
constexpr int kPollIntervalMs = 200; // how often deadlines of parked connections are checked
constexpr std::size_t kHeadReadBytes = 4096;

std::string faultText(soap* s)
{
    const char** string = soap_faultstring(s);
    return string && *string ? *string : "error " + std::to_string(s->error);
}

const char* methodName(int status)
{
    switch (status) {
    case SOAP_POST:
        return "POST";
    case SOAP_PUT:
        return "PUT";
    case SOAP_PATCH:
        return "PATCH";
    case SOAP_DEL:
        return "DELETE";
    case SOAP_HEAD:
        return "HEAD";
    case SOAP_OPTIONS:
        return "OPTIONS";
    case SOAP_CONNECT:
        return "CONNECT";
    case SOAP_GET:
        return "GET";
    default:
        return "request";
    }
}

void setBlocking(int fd, bool blocking)
{
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

bool hasCompleteHead(std::string_view bytes)
{
    return RequestHead::find(bytes).has_value();
}

std::string seconds(std::chrono::seconds s)
{
    return std::to_string(s.count()) + " s";
}

/// gSOAP tells clients its per-read time-out as the keep-alive time; the
/// time a kept-alive connection really waits for its next request is the
/// idle time-out.
int (*gsoapPostHeader)(soap*, const char*, const char*) = nullptr;

int postHeader(soap* s, const char* key, const char* value)
{
    if (key && value && std::strcmp(key, "Keep-Alive") == 0) {
        auto& state = *static_cast<ConnectionState*>(s->user);
        std::string text = value;
        auto rest = text.find(',');
        text = "timeout=" + std::to_string(state.services.idleTimeoutSeconds)
               + (rest == std::string::npos ? std::string() : text.substr(rest));
        return gsoapPostHeader(s, key, text.c_str());
    }
    return gsoapPostHeader(s, key, value);
}

/// Reads what has arrived on a connection without waiting, through its TLS
/// session where it has one: the number of bytes read, 0 when the peer has
/// closed (or the connection broke), -1 when nothing has arrived yet.
ssize_t receiveArrived(SSL* ssl, int fd, char* buffer, std::size_t size)
{
    if (ssl) {
        const int n = SSL_read(ssl, buffer, static_cast<int>(size));
        if (n > 0)
            return n;
        const int error = SSL_get_error(ssl, n);
        return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE ? -1 : 0;
    }
    const ssize_t n = ::recv(fd, buffer, size, MSG_DONTWAIT);
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? -1 : 0;
    return n;
}

} // namespace

ServerSettings serverSettings(const ServeOptions& options)
{
    ServerSettings settings;
    settings.listen = options.listen;
    settings.threads = options.threads;
    settings.maxRequestBytes = options.maxRequestBytes;
    settings.tlsCertificate = options.tlsCertificate;
    settings.tlsKey = options.tlsKey;
    settings.maxConnections = static_cast<std::size_t>(options.maxConnections);
    settings.idleTimeout = std::chrono::seconds(options.idleTimeout);
    settings.headTimeout = std::chrono::seconds(options.headTimeout);
    settings.bodyTimeout = std::chrono::seconds(options.bodyTimeout);
    settings.ioTimeoutSeconds = options.ioTimeout;
    settings.stopTimeout = std::chrono::seconds(options.stopTimeout);
    settings.minDownloadRate = static_cast<std::uint64_t>(options.minDownloadRate);
    return settings;
}

/// One client connection with its own gSOAP context, copied from the
/// listening one.
struct Server::Connection
{
    /// Where a parked connection is.
    enum class Phase {
        Handshake, ///< TLS handshake not done yet
        Head,      ///< waiting for (the rest of) a request head
        Idle,      ///< kept alive, no byte of the next request yet
    };

    Connection(::soap* context, const Services& services, const ServerSettings& settings)
        : soap(context),
          state{services, {}, context->host, nullptr, settings.ioTimeoutSeconds},
          framing(settings.screen)
    {
        peer = soap->host;
        state.framing = &framing;
        soap->user = &state;
        framing.install(soap);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection()
    {
        soap_destroy(soap);
        soap_end(soap);
        soap_force_closesock(soap);
        soap_free(soap);
    }

    int fd() const { return soap->socket; }
    void enter(Phase next)
    {
        phase = next;
        since = Clock::now();
    }

    ::soap* soap;
    ConnectionState state;
    RequestFraming framing;
    std::string peer;
    Phase phase = Phase::Head;
    Clock::time_point since = Clock::now(); ///< start of the phase
    bool wantsWrite = false;                ///< the TLS handshake waits to write
    int served = 0;                         ///< requests answered on it
};

Server::Server(ServerSettings settings, const Services& services)
    : settings_(std::move(settings)), services_(services)
{
}

Server::~Server()
{
    stop();
}

void Server::start()
{
    master_ = soap_new1(SOAP_IO_KEEPALIVE);
    if (!master_)
        throw std::runtime_error("out of memory");
    master_->bind_flags = SO_REUSEADDR;
    master_->accept_timeout = -100000; // 100 ms: accept only runs when poll saw a connection
    master_->recv_timeout = settings_.ioTimeoutSeconds;
    master_->send_timeout = settings_.ioTimeoutSeconds;
    master_->transfer_timeout = settings_.transferTimeoutSeconds;
    master_->recv_maxlength = settings_.maxRequestBytes;
    // Our messages nest fewer than ten levels deep.
    master_->maxlevel = 64;
    master_->socket_flags = MSG_NOSIGNAL;
    master_->fget = serveDownload;
    master_->fhead = serveDownload;
    gsoapPostHeader = master_->fposthdr;
    master_->fposthdr = postHeader;
    if (usesTls())
        setUpTls();

    if (!soap_valid_socket(
            soap_bind(master_, settings_.listen.host.c_str(), settings_.listen.port, kBacklog)))
        throw std::runtime_error("cannot listen on " + settings_.listen.text() + ": "
                                 + faultText(master_));
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(master_->master, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot learn the port listened on");
    port_ =
        ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                            : reinterpret_cast<sockaddr_in*>(&address)->sin_port);

    if (pipe2(wakeFds_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("cannot make the wake-up pipe");
    poller_ = std::thread([this] { pollLoop(); });
    for (int i = 0; i < settings_.threads; ++i)
        workers_.emplace_back([this] { workLoop(); });
}

void Server::setUpTls()
{
    soap_ssl_init();
    // No client certificates are asked for; the server's own certificate
    // chain and key are loaded below, from separate files.
    if (soap_ssl_server_context(master_, SOAP_SSL_NO_AUTHENTICATION | SOAP_TLSv1_2 | SOAP_TLSv1_3,
                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)
        || !master_->ctx)
        throw std::runtime_error("cannot set up TLS: " + faultText(master_));
    SSL_CTX* context = master_->ctx;
    if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1
        || SSL_CTX_use_certificate_chain_file(context, settings_.tlsCertificate->c_str()) != 1
        || SSL_CTX_use_PrivateKey_file(context, settings_.tlsKey->c_str(), SSL_FILETYPE_PEM) != 1
        || SSL_CTX_check_private_key(context) != 1)
        throw std::runtime_error("cannot use the TLS certificate " + *settings_.tlsCertificate
                                 + " with key " + *settings_.tlsKey);
    // TLS 1.2 only with forward-secret (ECDHE) AEAD suites; TLS 1.3 suites
    // all are.
    if (SSL_CTX_set_cipher_list(context, "ECDHE+AESGCM:ECDHE+CHACHA20") != 1)
        throw std::runtime_error("cannot choose the TLS cipher suites");
    SSL_CTX_set_options(context, SSL_OP_CIPHER_SERVER_PREFERENCE);
    if (X509* certificate = SSL_CTX_get0_certificate(context)) {
        if (X509_cmp_current_time(X509_get0_notAfter(certificate)) < 0)
            logLine("mivexd: warning: the TLS certificate " + *settings_.tlsCertificate
                    + " has expired");
        else if (X509_cmp_current_time(X509_get0_notBefore(certificate)) > 0)
            logLine("mivexd: warning: the TLS certificate " + *settings_.tlsCertificate
                    + " is not valid yet");
    }
}

bool Server::stop()
{
    if (stopping_.exchange(true))
        return true;
    // The poller hands on every connection whose request head has arrived
    // and closes the others; the workers answer what was handed on.
    wakePoller();
    if (poller_.joinable())
        poller_.join();
    bool finished;
    {
        std::unique_lock lock(mutex_);
        ready_.notify_all();
        finished = idle_.wait_for(lock, settings_.stopTimeout,
                                  [&] { return busyWorkers_ == 0 && readyQueue_.empty(); });
    }
    if (!finished) {
        logLine("mivexd: requests still in progress after " + seconds(settings_.stopTimeout)
                + "; stopping without them");
        for (auto& worker : workers_)
            worker.detach();
        workers_.clear();
        return false;
    }
    ready_.notify_all();
    for (auto& worker : workers_)
        worker.join();
    workers_.clear();
    readyQueue_.clear();
    returned_.clear();
    for (int& fd : wakeFds_)
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    if (master_) {
        soap_destroy(master_);
        soap_end(master_);
        soap_free(master_);
        master_ = nullptr;
    }
    return true;
}

void Server::wakePoller()
{
    if (wakeFds_[1] >= 0) {
        char byte = 0;
        [[maybe_unused]] auto written = ::write(wakeFds_[1], &byte, 1);
    }
}

void Server::drop(Connection& connection, const std::string& why)
{
    RequestRecord record;
    record.set("connection", why);
    logRequest(connection.peer, record, Clock::now() - connection.since);
}

void Server::hand(ConnectionPtr connection)
{
    std::lock_guard lock(mutex_);
    readyQueue_.push_back(std::move(connection));
    ready_.notify_one();
}

void Server::park(ConnectionPtr connection)
{
    std::lock_guard lock(mutex_);
    returned_.push_back(std::move(connection));
    wakePoller();
}

void Server::pollLoop()
{
    std::vector<ConnectionPtr> parked;
    std::vector<pollfd> fds;
    while (!stopping_) {
        {
            std::lock_guard lock(mutex_);
            for (auto& connection : returned_)
                parked.push_back(std::move(connection));
            returned_.clear();
        }

        fds.clear();
        fds.push_back({wakeFds_[0], POLLIN, 0});
        fds.push_back({master_->master, POLLIN, 0});
        for (const auto& connection : parked)
            fds.push_back({connection->fd(),
                           static_cast<short>(connection->wantsWrite ? POLLOUT : POLLIN), 0});
        if (::poll(fds.data(), fds.size(), kPollIntervalMs) < 0)
            continue;

        if (fds[0].revents) {
            char drain[64];
            while (::read(wakeFds_[0], drain, sizeof drain) > 0) {
            }
        }

        std::vector<ConnectionPtr> waiting;
        auto now = Clock::now();
        for (std::size_t i = 0; i < parked.size(); ++i) {
            auto& connection = parked[i];
            Progress progress = fds[i + 2].revents ? advance(*connection) : Progress::Waiting;
            if (progress == Progress::HeadComplete) {
                hand(std::move(connection));
            } else if (progress == Progress::Closed) {
                --connections_;
            } else if (auto why = overdue(*connection, now)) {
                drop(*connection, *why);
                --connections_;
            } else {
                waiting.push_back(std::move(connection));
            }
        }
        parked = std::move(waiting);
        if (fds[1].revents)
            acceptConnection(parked);
    }

    // Stopping: what has arrived by now counts as received, connections
    // the system has accepted for us included; then nothing more comes in.
    for (pollfd listening{master_->master, POLLIN, 0}; ::poll(&listening, 1, 0) > 0;
         listening.revents = 0)
        acceptConnection(parked);
    soap_closesocket(master_->master);
    master_->master = SOAP_INVALID_SOCKET;
    {
        std::lock_guard lock(mutex_);
        for (auto& connection : returned_)
            parked.push_back(std::move(connection));
        returned_.clear();
    }
    // Requests whose head has arrived are answered, the rest go.
    for (auto& connection : parked) {
        Progress progress = advance(*connection);
        if (progress == Progress::Closed) {
            --connections_;
            continue;
        }
        if (progress == Progress::HeadComplete
            || (connection->phase == Connection::Phase::Head
                && hasCompleteHead(connection->framing.input()))) {
            hand(std::move(connection));
            continue;
        }
        if (connection->phase != Connection::Phase::Idle)
            drop(*connection, "dropped: stopping before its request had arrived");
        --connections_;
    }
    parked.clear();
}

std::optional<std::string> Server::overdue(const Connection& connection,
                                           Clock::time_point now) const
{
    auto age = now - connection.since;
    switch (connection.phase) {
    case Connection::Phase::Handshake:
        if (age >= settings_.headTimeout)
            return "dropped: TLS handshake not done within " + seconds(settings_.headTimeout);
        break;
    case Connection::Phase::Head:
        if (age >= settings_.headTimeout)
            return "dropped: request head not complete within " + seconds(settings_.headTimeout);
        break;
    case Connection::Phase::Idle:
        if (age >= settings_.idleTimeout)
            return "closed: idle for " + seconds(settings_.idleTimeout);
        break;
    }
    return std::nullopt;
}

Server::Progress Server::advance(Connection& connection)
{
    if (connection.phase == Connection::Phase::Handshake) {
        int done = SSL_accept(connection.soap->ssl);
        if (done != 1) {
            int error = SSL_get_error(connection.soap->ssl, done);
            if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
                connection.wantsWrite = error == SSL_ERROR_WANT_WRITE;
                return Progress::Waiting;
            }
            drop(connection, "dropped: TLS handshake failed");
            return Progress::Closed;
        }
        connection.wantsWrite = false;
        connection.enter(Connection::Phase::Head);
    }
    return readHead(connection);
}

Server::Progress Server::readHead(Connection& connection)
{
    SSL* ssl = connection.soap->ssl;
    char buffer[kHeadReadBytes];
    for (;;) {
        const ssize_t n = receiveArrived(ssl, connection.fd(), buffer, sizeof buffer);
        if (n < 0)
            return Progress::Waiting;
        if (n <= 0) {
            // The peer closed (or reset). Closing an idle connection is its
            // right; leaving in the middle of a request is worth a line.
            if (connection.phase == Connection::Phase::Head && !connection.framing.input().empty())
                drop(connection, "closed by the peer before its request head was complete");
            return Progress::Closed;
        }
        if (connection.phase == Connection::Phase::Idle)
            connection.enter(Connection::Phase::Head);
        connection.framing.addInput(buffer, static_cast<std::size_t>(n));
        if (hasCompleteHead(connection.framing.input()))
            return Progress::HeadComplete;
        if (connection.framing.input().size() > settings_.maxHeadBytes) {
            drop(connection, "dropped: request head larger than "
                                 + std::to_string(settings_.maxHeadBytes) + " bytes");
            return Progress::Closed;
        }
        if (static_cast<std::size_t>(n) < sizeof buffer && !(ssl && SSL_pending(ssl) > 0))
            return Progress::Waiting;
    }
}

bool Server::makeRoom(std::vector<ConnectionPtr>& parked)
{
    if (connections_ < settings_.maxConnections)
        return true;
    // Half-sent requests (and handshakes) go first, oldest first: they are
    // what a flood of slow clients is made of. Then the longest idle one.
    auto halfSent = [](const ConnectionPtr& c) { return c->phase != Connection::Phase::Idle; };
    auto victim = parked.end();
    for (auto it = parked.begin(); it != parked.end(); ++it) {
        if (victim == parked.end() || halfSent(*it) > halfSent(*victim)
            || (halfSent(*it) == halfSent(*victim) && (*it)->since < (*victim)->since))
            victim = it;
    }
    if (victim == parked.end())
        return false;
    drop(**victim, std::string("dropped: connection limit ")
                       + std::to_string(settings_.maxConnections) + " reached, "
                       + (halfSent(*victim) ? "oldest half-sent request" : "longest idle"));
    parked.erase(victim);
    --connections_;
    return true;
}

void Server::acceptConnection(std::vector<ConnectionPtr>& parked)
{
    if (!soap_valid_socket(soap_accept(master_)))
        return;
    if (!makeRoom(parked)) {
        RequestRecord record;
        record.set("connection", "refused: connection limit "
                                     + std::to_string(settings_.maxConnections)
                                     + " reached, every connection busy");
        logRequest(master_->host, record, {});
        soap_closesocket(master_->socket);
        master_->socket = SOAP_INVALID_SOCKET;
        return;
    }
    soap* copy = soap_copy(master_);
    if (!copy) {
        soap_closesocket(master_->socket);
        master_->socket = SOAP_INVALID_SOCKET;
        return;
    }
    // The accepted socket belongs to the copy alone from now on.
    master_->socket = SOAP_INVALID_SOCKET;
    ++connections_;
    auto connection = std::make_unique<Connection>(copy, services_, settings_);
    setBlocking(connection->fd(), false);
    if (usesTls()) {
        copy->ssl = SSL_new(master_->ctx);
        if (!copy->ssl || SSL_set_fd(copy->ssl, connection->fd()) != 1) {
            drop(*connection, "dropped: out of memory for TLS");
            --connections_;
            return;
        }
        copy->imode |= SOAP_ENC_SSL;
        copy->omode |= SOAP_ENC_SSL;
        connection->enter(Connection::Phase::Handshake);
        // The client hello is often there already.
        Progress progress = advance(*connection);
        if (progress == Progress::Closed) {
            --connections_;
            return;
        }
        if (progress == Progress::HeadComplete) {
            hand(std::move(connection));
            return;
        }
    }
    parked.push_back(std::move(connection));
}

void Server::workLoop()
{
    for (;;) {
        ConnectionPtr connection;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [&] { return stopping_ || !readyQueue_.empty(); });
            if (readyQueue_.empty())
                return; // stopping, and nothing left to answer
            connection = std::move(readyQueue_.front());
            readyQueue_.pop_front();
            ++busyWorkers_;
        }
        bool keep = serveOne(*connection);
        while (keep && hasCompleteHead(connection->framing.input()))
            keep = serveOne(*connection);
        if (keep && !stopping_) {
            connection->enter(connection->framing.hasInput() ? Connection::Phase::Head
                                                             : Connection::Phase::Idle);
            park(std::move(connection));
        } else {
            connection.reset();
            --connections_;
        }
        std::lock_guard lock(mutex_);
        --busyWorkers_;
        idle_.notify_all();
    }
}

std::optional<Server::BodyFailure> Server::receiveBody(Connection& connection, std::size_t total,
                                                       Clock::time_point deadline)
{
    SSL* ssl = connection.soap->ssl;
    auto& framing = connection.framing;
    char buffer[64 * 1024];
    while (framing.input().size() < total) {
        auto now = Clock::now();
        if (now >= deadline)
            return BodyFailure{408, "dropped: body not complete within "
                                        + seconds(settings_.bodyTimeout)};
        if (!(ssl && SSL_pending(ssl) > 0)) {
            auto wait = std::min<Clock::duration>(deadline - now,
                                                  std::chrono::seconds(settings_.ioTimeoutSeconds));
            pollfd p{connection.fd(), POLLIN, 0};
            int ready =
                ::poll(&p, 1,
                       static_cast<int>(
                           std::chrono::duration_cast<std::chrono::milliseconds>(wait).count())
                           + 1);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready == 0 && Clock::now() < deadline)
                return BodyFailure{408, "dropped: no byte of the body for "
                                            + std::to_string(settings_.ioTimeoutSeconds) + " s"};
            if (ready <= 0)
                continue;
        }
        const ssize_t n = receiveArrived(ssl, connection.fd(), buffer, sizeof buffer);
        if (n < 0)
            continue;
        if (n == 0)
            return BodyFailure{0, "closed by the peer before its body was complete"};
        framing.addInput(buffer, static_cast<std::size_t>(n));
    }
    return std::nullopt;
}

bool Server::serveOne(Connection& connection)
{
    soap* s = connection.soap;
    auto& record = connection.state.request;
    auto& framing = connection.framing;
    auto started = Clock::now();
    record.clear();

    if (connection.served++ == 0) {
        // Requests on one connection are counted down as gSOAP does.
        s->keep_alive = s->max_keep_alive + 1;
    }
    if (s->keep_alive > 0 && s->max_keep_alive > 0)
        s->keep_alive--;

    // The whole request is read and screened before gSOAP sees it.
    auto refuse = [&](int status, std::string why) {
        record.set("request", std::move(why));
        s->keep_alive = 0;
        setBlocking(connection.fd(), true);
        if (status)
            soap_send_empty_response(s, status);
        soap_end(s);
        logRequest(connection.peer, record, Clock::now() - started);
        return false;
    };
    auto head = RequestHead::find(framing.input());
    if (!head || head->malformed)
        return refuse(400, "refused: malformed request head");
    if (head->chunked)
        return refuse(411, "refused: chunked request bodies are not accepted");
    if (head->bodyBytes > settings_.maxRequestBytes)
        return refuse(413, "refused: request larger than "
                               + std::to_string(settings_.maxRequestBytes) + " bytes");
    std::size_t total = head->bytes + static_cast<std::size_t>(head->bodyBytes);
    bool began = false;
    try {
        framing.reserve(total);
        if (auto failed = receiveBody(connection, total, started + settings_.bodyTimeout))
            return refuse(failed->status, failed->why);
        if (auto why = framing.screen(*head))
            return refuse(400, "refused: " + *why);
        setBlocking(connection.fd(), true);
        framing.deliver(total);

        began = soap_begin_serve(s) == SOAP_OK;
        if (began)
            soap_serve_request(s);
    } catch (const std::bad_alloc&) {
        // The request asked for more memory than there is: it ends, the
        // service does not.
        soap_destroy(s);
        return refuse(0, "dropped: out of memory");
    }

    if (s->error == SOAP_STOP) {
        // Handled by the GET handler, which filled in the record.
    } else if (s->error > SOAP_STOP) {
        // An HTTP request that is no SOAP message: refuse it plainly.
        record.set(methodName(s->status), "400");
        s->keep_alive = 0;
        soap_send_empty_response(s, 400);
    } else if (s->error) {
        if (record.operation.empty())
            record.set(*s->tag ? s->tag : (s->status == SOAP_GET ? "GET" : "request"),
                       "fault: " + faultText(s));
        s->keep_alive = 0;
        // Where gSOAP failed before the operation, it has answered already.
        if (began)
            soap_send_fault(s);
    }
    if (!framing.delivered())
        s->keep_alive = 0; // gSOAP left part of the request unread
    if (stopping_)
        s->keep_alive = 0;
    bool keep = s->keep_alive && soap_valid_socket(s->socket);
    soap_destroy(s);
    soap_end(s);
    if (keep)
        setBlocking(connection.fd(), false);
    logRequest(connection.peer, record, Clock::now() - started);
    return keep;
}

} // namespace zel::mivexd
