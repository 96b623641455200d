#include "Server.h"

#include "DownloadHandler.h"

#include "soapH.h"

#include <openssl/ssl.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace zel::mivexd {

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kBacklog = 64;
constexpr int kPollIntervalMs = 500; // how often idle connections are checked

std::string faultText(soap* s)
{
    const char** string = soap_faultstring(s);
    return string && *string ? *string : "error " + std::to_string(s->error);
}

const char* methodName(int status)
{
    switch (status) {
    case SOAP_POST: return "POST";
    case SOAP_PUT: return "PUT";
    case SOAP_PATCH: return "PATCH";
    case SOAP_DEL: return "DELETE";
    case SOAP_HEAD: return "HEAD";
    case SOAP_OPTIONS: return "OPTIONS";
    case SOAP_CONNECT: return "CONNECT";
    case SOAP_GET: return "GET";
    default: return "request";
    }
}

} // namespace

/// One client connection with its own gSOAP context, copied from the
/// listening one.
struct Server::Connection
{
    Connection(::soap* context, const Services& services) : soap(context), state{services, {}}
    {
        soap->user = &state;
        peer = soap->host;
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

    /// Bytes of the next request that were read along with the last one.
    bool hasBufferedInput() const { return soap->bufidx < soap->buflen || (soap->ssl && SSL_pending(soap->ssl) > 0); }

    ::soap* soap;
    ConnectionState state;
    std::string peer;
    bool fresh = true; ///< no request served yet (and no TLS handshake done)
    Clock::time_point idleSince = Clock::now();
};

Server::Server(ServerSettings settings, const Services& services)
    : settings_(std::move(settings)), services_(services)
{
}

Server::~Server() { stop(); }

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
    master_->socket_flags = MSG_NOSIGNAL;
    master_->fget = serveDownload;
    if (usesTls())
        setUpTls();

    if (!soap_valid_socket(soap_bind(master_, settings_.listen.host.c_str(), settings_.listen.port, kBacklog)))
        throw std::runtime_error("cannot listen on " + settings_.listen.text() + ": " + faultText(master_));
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(master_->master, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot learn the port listened on");
    port_ = ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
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
    if (soap_ssl_server_context(master_, SOAP_SSL_NO_AUTHENTICATION | SOAP_TLSv1_2 | SOAP_TLSv1_3, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr)
        || !master_->ctx)
        throw std::runtime_error("cannot set up TLS: " + faultText(master_));
    SSL_CTX* context = master_->ctx;
    if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1
        || SSL_CTX_use_certificate_chain_file(context, settings_.tlsCertificate->c_str()) != 1
        || SSL_CTX_use_PrivateKey_file(context, settings_.tlsKey->c_str(), SSL_FILETYPE_PEM) != 1
        || SSL_CTX_check_private_key(context) != 1)
        throw std::runtime_error("cannot use the TLS certificate " + *settings_.tlsCertificate + " with key "
                                 + *settings_.tlsKey);
}

void Server::stop()
{
    if (stopping_.exchange(true))
        return;
    wakePoller();
    ready_.notify_all();
    if (poller_.joinable())
        poller_.join();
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
}

void Server::wakePoller()
{
    if (wakeFds_[1] >= 0) {
        char byte = 0;
        [[maybe_unused]] auto written = ::write(wakeFds_[1], &byte, 1);
    }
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
            fds.push_back({connection->soap->socket, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), kPollIntervalMs) < 0)
            continue;

        if (fds[0].revents) {
            char drain[64];
            while (::read(wakeFds_[0], drain, sizeof drain) > 0) {
            }
        }

        // Connections with a request (or an end) waiting go to the pool.
        std::vector<ConnectionPtr> stillIdle;
        auto now = Clock::now();
        for (std::size_t i = 0; i < parked.size(); ++i) {
            if (fds[i + 2].revents) {
                std::lock_guard lock(mutex_);
                readyQueue_.push_back(std::move(parked[i]));
                ready_.notify_one();
            } else if (now - parked[i]->idleSince >= settings_.idleTimeout) {
                --connections_; // closed by its destructor
            } else {
                stillIdle.push_back(std::move(parked[i]));
            }
        }
        parked = std::move(stillIdle);
        // parked now holds only idle connections; closed ones are gone.
        if (fds[1].revents)
            acceptConnection(parked);
    }
    connections_ -= parked.size();
}

void Server::acceptConnection(std::vector<ConnectionPtr>& parked)
{
    if (!soap_valid_socket(soap_accept(master_)))
        return;
    if (connections_ >= settings_.maxConnections && !parked.empty()) {
        // Make room by closing the connection that has been idle longest.
        auto oldest = std::min_element(parked.begin(), parked.end(),
                                       [](const auto& a, const auto& b) { return a->idleSince < b->idleSince; });
        parked.erase(oldest);
        --connections_;
    }
    if (connections_ >= settings_.maxConnections) {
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
    parked.push_back(std::make_unique<Connection>(copy, services_));
}

void Server::workLoop()
{
    for (;;) {
        ConnectionPtr connection;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [&] { return stopping_ || !readyQueue_.empty(); });
            if (stopping_)
                return;
            connection = std::move(readyQueue_.front());
            readyQueue_.pop_front();
        }
        bool keep = serveOne(*connection);
        while (keep && !stopping_ && connection->hasBufferedInput())
            keep = serveOne(*connection);
        if (keep && !stopping_) {
            connection->idleSince = Clock::now();
            std::lock_guard lock(mutex_);
            returned_.push_back(std::move(connection));
            wakePoller();
        } else {
            --connections_;
        }
    }
}

bool Server::serveOne(Connection& connection)
{
    soap* s = connection.soap;
    auto& record = connection.state.request;
    auto started = Clock::now();
    record.clear();

    if (connection.fresh) {
        connection.fresh = false;
        if (usesTls() && soap_ssl_accept(s)) {
            record.set("TLS handshake", "failed");
            logRequest(connection.peer, record, Clock::now() - started);
            return false;
        }
        // Requests on one connection are counted down as gSOAP does.
        s->keep_alive = s->max_keep_alive + 1;
    }
    if (s->keep_alive > 0 && s->max_keep_alive > 0)
        s->keep_alive--;

    bool answered = true;
    if (soap_begin_serve(s)) {
        if (s->error == SOAP_STOP) {
            // Handled by the GET handler, which filled in the record.
        } else if (s->error > SOAP_STOP) {
            // An HTTP request that is no SOAP message: refuse it plainly.
            record.set(methodName(s->status), "400");
            s->keep_alive = 0;
            soap_send_empty_response(s, 400);
        } else if (s->error == SOAP_EOF && s->buflen == 0) {
            answered = false; // the peer closed the idle connection
        } else {
            // gSOAP has answered with a fault where it still could.
            record.set(s->status == SOAP_GET ? "GET" : "request", "fault: " + faultText(s));
            s->keep_alive = 0;
        }
    } else if (soap_serve_request(s) && s->error && s->error < SOAP_STOP) {
        if (record.operation.empty())
            record.set(*s->tag ? s->tag : "request", "fault: " + faultText(s));
        soap_send_fault(s);
    }
    if (s->error && s->recv_maxlength && s->count > s->recv_maxlength) {
        // Whatever part of the request gSOAP was reading, the reason is the size.
        record.set("request", "refused: request larger than " + std::to_string(s->recv_maxlength) + " bytes");
        s->keep_alive = 0;
    }
    bool keep = s->keep_alive && soap_valid_socket(s->socket) && s->error != SOAP_EOF;
    soap_destroy(s);
    soap_end(s);
    if (answered)
        logRequest(connection.peer, record, Clock::now() - started);
    return keep;
}

} // namespace zel::mivexd
