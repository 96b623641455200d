#pragma once

#include "CommandLine.h"
#include "ServiceContext.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct soap;

namespace zel::mivexd {

struct ServerSettings
{
    ListenAddress listen;
    int threads = 8;
    std::uint64_t maxRequestBytes = 64u * 1024 * 1024;
    std::optional<std::string> tlsCertificate; ///< PEM chain; with tlsKey it turns TLS on
    std::optional<std::string> tlsKey;
    /// Open connections at most; beyond it the longest idle one is closed.
    std::size_t maxConnections = 256;
    /// A kept-alive connection without a request for this long is closed.
    std::chrono::seconds idleTimeout{120};
    /// Longest wait for any single read or write of a request or reply.
    int ioTimeoutSeconds = 10;
    /// Longest time to receive one whole request or to send one reply.
    int transferTimeoutSeconds = 30;
};

/// The SOAP/HTTP server: listens, and serves requests on a bounded pool of
/// threads.
///
/// Connections are kept alive, but a connection only holds a thread while a
/// request on it is read, handled and answered. Between requests it is
/// parked with one polling thread, which hands it to the pool when the next
/// request arrives; so idle or silent clients cannot occupy the pool. The
/// size of a request and the time to send it are bounded.
class Server
{
public:
    Server(ServerSettings settings, const Services& services);
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    ~Server();

    /// Binds the address and starts the threads. Throws std::runtime_error
    /// when the address cannot be bound or the TLS files cannot be used.
    void start();
    /// The port listened on (the chosen one when 0 was asked for).
    int port() const { return port_; }
    bool usesTls() const { return settings_.tlsCertificate.has_value(); }
    /// Stops accepting, lets requests in progress finish, closes every
    /// connection and joins the threads. Idempotent.
    void stop();

private:
    struct Connection;
    using ConnectionPtr = std::unique_ptr<Connection>;

    void setUpTls();
    void pollLoop();
    void workLoop();
    void acceptConnection(std::vector<ConnectionPtr>& parked);
    /// Serves one request; true when the connection stays open for another.
    bool serveOne(Connection& connection);
    void wakePoller();

    const ServerSettings settings_;
    const Services& services_;
    soap* master_ = nullptr;
    int port_ = 0;
    int wakeFds_[2] = {-1, -1};

    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> connections_{0};
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<ConnectionPtr> readyQueue_; ///< requests waiting for a thread
    std::vector<ConnectionPtr> returned_;  ///< served, back to the poller
    std::thread poller_;
    std::vector<std::thread> workers_;
};

} // namespace zel::mivexd
