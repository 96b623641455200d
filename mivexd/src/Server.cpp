/*
 * Runs the service: one thread for the event loop, which owns the connections, and a pool of
 * workers that compute replies. start() opens the socket, registers the routes, builds loop and
 * pool and starts the thread last. Each request goes from the loop through serve() to a worker,
 * and its reply returns to the loop under the connection's number. stop() ends the loop first and
 * then the pool, each within the stop timeout; mutex_ guards the flag that says the loop has
 * ended.
 */
#include "Server.h"

#include "EventLoop.h"
#include "RequestLog.h"
#include "TlsContext.h"
#include "WorkerPool.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>

namespace zel::mivexd {

namespace {

constexpr int kBacklog = 128;

std::string seconds(std::chrono::seconds s)
{
    return std::to_string(s.count()) + " s";
}

/// A listening socket on `address`; throws with the reason when there is none.
int listenOn(const ListenAddress& address)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(address.port);
    // With AI_PASSIVE, a null host means the wildcard address, so an empty host listens on all
    // interfaces.
    if (int error = ::getaddrinfo(address.host.empty() ? nullptr : address.host.c_str(),
                                  port.c_str(), &hints, &found))
        throw std::runtime_error("cannot listen on " + address.text() + ": "
                                 + ::gai_strerror(error));
    std::string why = "no address";
    int fd = -1;
    // Takes the first address that can be bound; if none can, `why` holds the last failure.
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            why = std::strerror(errno);
            continue;
        }
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, kBacklog) != 0) {
            // Read before close(), which may change errno.
            why = std::strerror(errno);
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    if (fd < 0)
        throw std::runtime_error("cannot listen on " + address.text() + ": " + why);
    return fd;
}

// Asks the socket itself, because a configured port of 0 lets the system choose one.
int portOf(int fd)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot learn the port listened on");
    return ntohs(address.ss_family == AF_INET6
                     ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                     : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

} // namespace

// Settings without an option here, such as maxHeadBytes and requestXml, keep their defaults.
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
    settings.minBodyRate = static_cast<std::uint64_t>(options.minBodyRate);
    return settings;
}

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
    // Comes first, so that an exception from the certificate or key leaves no open socket behind.
    if (usesTls())
        tls_ = std::make_unique<TlsContext>(*settings_.tlsCertificate, *settings_.tlsKey);
    const int listening = listenOn(settings_.listen);
    try {
        port_ = portOf(listening);
    } catch (...) {
        ::close(listening);
        throw;
    }
    // The routes know the port now, before any request comes.
    addServiceRoutes(dispatcher_, settings_.requestXml,
                     {usesTls(), ListenAddress{settings_.listen.host, port_}.text()},
                     [this] { return !stopping_.load(); });

    EventLoopSettings loop;
    loop.maxConnections = settings_.maxConnections;
    loop.idleTimeout = settings_.idleTimeout;
    loop.headTimeout = settings_.headTimeout;
    loop.bodyTimeout = settings_.bodyTimeout;
    // A setting of 0 or less becomes a window of one second.
    loop.ioWindow = std::chrono::seconds(std::max(1, settings_.ioTimeoutSeconds));
    loop.minBodyRate = settings_.minBodyRate;
    loop.minReplyRate = settings_.minDownloadRate;
    loop.requestMemory = settings_.requestMemory;
    loop.framing.maxHeadBytes = settings_.maxHeadBytes;
    loop.framing.maxBodyBytes = settings_.maxRequestBytes;
    loop_ = std::make_unique<EventLoop>(
        loop, listening, tls_.get(),
        [this](std::uint64_t connection, HttpRequest request, const std::string& peer) {
            serve(connection, std::move(request), peer);
        });
    // Must exist before the loop's thread starts, since the first request already uses pool_ in
    // serve().
    pool_ = std::make_unique<WorkerPool>(settings_.threads, SoapLimits{settings_.maxRequestBytes});
    loopThread_ = std::thread([this] {
        loop_->run();
        // Set under the mutex, so that stop() cannot miss the wake-up between its test and its
        // wait.
        std::lock_guard lock(mutex_);
        loopDone_ = true;
        loopEnded_.notify_all();
    });
}

void Server::reloadTls(const std::string& certificateFile, const std::string& keyFile)
{
    if (!tls_)
        throw std::runtime_error("the service runs without TLS; only a restart turns it on");
    tls_->reload(certificateFile, keyFile);
}

void Server::serve(std::uint64_t connection, HttpRequest request, const std::string& peer)
{
    // The job outlives this call, so it owns the request and a copy of the peer.
    pool_->submit([this, connection, request = std::move(request), peer](SoapEndpoint& soap) {
        ConnectionState state{services_, {}, peer};
        Exchange exchange{request, state, soap};
        Reply reply;
        // Failures become replies, because the loop must get a complete() for the connection.
        // bad_alloc derives from std::exception and so has to be caught first.
        try {
            reply = dispatcher_.dispatch(exchange);
        } catch (const std::bad_alloc&) {
            reply = textReply(503, "out of memory");
            reply.record.set("request", "dropped: out of memory");
        } catch (const std::exception& e) {
            logLine(std::string("mivexd: ") + request.method + " " + clientField(request.path)
                    + " failed: " + e.what());
            reply = textReply(500, "the service failed");
            reply.record.set("request", "failed");
        }
        loop_->complete(connection, std::move(reply));
    });
}

bool Server::stop()
{
    // Only the first call does the work, so the destructor may follow an explicit stop(). Setting
    // the flag also makes the readiness check report that no more requests are accepted.
    if (stopping_.exchange(true) || !loop_)
        return stoppedCleanly_;
    loop_->stop();
    bool ended;
    {
        std::unique_lock lock(mutex_);
        ended = loopEnded_.wait_for(lock, settings_.stopTimeout, [&] { return loopDone_; });
    }
    // The pool gets the full timeout again: with 10 s, stopping may take about 20 s. If the loop
    // has not ended, the pool is not waited for. The thread is detached below because destroying a
    // joinable std::thread terminates the program.
    if (!ended || !pool_->finish(settings_.stopTimeout)) {
        logLine("mivexd: requests still in progress after " + seconds(settings_.stopTimeout)
                + "; stopping without them");
        // Their threads still use the loop and the pool: both stay.
        loopThread_.detach();
        [[maybe_unused]] auto* loop = loop_.release();
        [[maybe_unused]] auto* pool = pool_.release();
        stoppedCleanly_ = false;
        return false;
    }
    loopThread_.join();
    // The pool goes before the loop, because its jobs call loop_->complete().
    pool_.reset();
    loop_.reset();
    return true;
}

} // namespace zel::mivexd
