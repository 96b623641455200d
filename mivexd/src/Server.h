#pragma once

#include "CommandLine.h"
#include "RequestScreen.h"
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
    /// Open connections at most; beyond it the oldest one with a half-sent
    /// request (or handshake) is closed, else the longest idle one.
    std::size_t maxConnections = 256;
    /// A kept-alive connection without a request for this long is closed.
    std::chrono::seconds idleTimeout{120};
    /// The TLS handshake and then the head of each request must arrive
    /// within this; only then does the request get a thread.
    std::chrono::seconds headTimeout{10};
    /// The body of a request must arrive within this.
    std::chrono::seconds bodyTimeout{30};
    /// Longest wait for any single read or write of a request or reply.
    int ioTimeoutSeconds = 10;
    /// Longest time to send one reply (downloads have their rate floor instead).
    int transferTimeoutSeconds = 30;
    /// A request head longer than this is refused.
    std::size_t maxHeadBytes = 16 * 1024;
    /// How long stop() waits for requests in progress.
    std::chrono::seconds stopTimeout{10};
    /// Bytes per second that a download must reach over each I/O time-out.
    std::uint64_t minDownloadRate = 1024;
    RequestScreen::Limits screen;
};

/// The settings that the command line asks for.
ServerSettings serverSettings(const ServeOptions& options);

/// The SOAP/HTTP server: listens, and serves requests on a bounded pool of
/// threads.
///
/// Connections are kept alive, but a connection only holds a thread while a
/// request on it is read, handled and answered. Until then it is parked with
/// one polling thread, which does the TLS handshake and gathers the request
/// head without blocking, and hands the connection to the pool once the
/// whole head is there; so idle, silent or slow clients cannot occupy the
/// pool. Handshake, head, body, size and the number of connections are
/// bounded, and every connection the server drops is logged once.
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
    /// Stops accepting, answers every request received so far (its head
    /// has arrived), closes every connection and joins the threads. False
    /// when requests were still running after the stop time-out: their
    /// threads are left behind, and the process should end at once.
    /// Idempotent.
    bool stop();

private:
    using Clock = std::chrono::steady_clock;
    struct Connection;
    using ConnectionPtr = std::unique_ptr<Connection>;

    enum class Progress { Waiting, HeadComplete, Closed };

    void setUpTls();
    void installHooks(soap* s);
    void pollLoop();
    void workLoop();
    void acceptConnection(std::vector<ConnectionPtr>& parked);
    /// Makes room for one more connection; false when none can go.
    bool makeRoom(std::vector<ConnectionPtr>& parked);
    /// Moves a parked connection on with what its socket has for it.
    Progress advance(Connection& connection);
    Progress readHead(Connection& connection);
    /// Why a parked connection has to go now, if it has.
    std::optional<std::string> overdue(const Connection& connection, Clock::time_point now) const;
    void drop(Connection& connection, const std::string& why);
    void hand(ConnectionPtr connection);
    void park(ConnectionPtr connection);
    /// Why a request body did not arrive, and the HTTP status to answer
    /// with (0: the peer is gone, nothing is sent).
    struct BodyFailure
    {
        int status;
        std::string why;
    };
    /// Reads until `total` bytes of the request are there; why not, if not.
    std::optional<BodyFailure> receiveBody(Connection& connection, std::size_t total,
                                           Clock::time_point deadline);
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
    std::size_t busyWorkers_ = 0;          ///< serving a connection now
    std::condition_variable idle_;         ///< busyWorkers_ and readyQueue_ went down
    std::thread poller_;
    std::vector<std::thread> workers_;
};

} // namespace zel::mivexd
