#pragma once

#include "CommandLine.h"
#include "Dispatcher.h"
#include "XmlSubset.h"
#include "ServiceContext.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace zel::mivexd {

class EventLoop;
class TlsContext;
class WorkerPool;

struct ServerSettings
{
    ListenAddress listen;
    int threads = defaultThreadCount();
    std::uint64_t maxRequestBytes = 64u * 1024 * 1024;
    std::optional<std::string> tlsCertificate; ///< PEM chain; with tlsKey it turns TLS on
    std::optional<std::string> tlsKey;
    /// Open connections at most; beyond it the oldest one with a half-sent
    /// request (or handshake) is closed, else the longest idle one.
    std::size_t maxConnections = 256;
    /// A kept-alive connection without a request for this long is closed.
    std::chrono::seconds idleTimeout{120};
    /// The TLS handshake and then the head of each request must arrive
    /// within this.
    std::chrono::seconds headTimeout{10};
    /// The body of a request must arrive within this.
    std::chrono::seconds bodyTimeout{30};
    /// Longest time without any byte of a request or reply moving; also the
    /// window over which the rate floors are measured.
    int ioTimeoutSeconds = 10;
    /// A request head longer than this is refused.
    std::size_t maxHeadBytes = 16 * 1024;
    /// How long stop() waits for requests in progress.
    std::chrono::seconds stopTimeout{10};
    /// Bytes per second that a reply (a download) must reach over each I/O time-out.
    std::uint64_t minDownloadRate = 1024;
    /// Bytes per second that a request body must reach over each I/O time-out.
    std::uint64_t minBodyRate = 1024;
    /// What the large requests in progress may cost together.
    std::uint64_t requestMemory = std::uint64_t{1} << 30;
    XmlSubsetLimits requestXml;
};

/// The settings that the command line asks for.
ServerSettings serverSettings(const ServeOptions& options);

/// The SOAP/HTTP server: one event loop that does all the waiting for
/// clients (accepting, TLS, gathering whole requests, sending replies), a
/// dispatcher that picks the route of each request, and a bounded pool of
/// workers that compute the replies. Slow or silent clients therefore
/// never hold a worker; handshake, head, body, size, rates and the number
/// of connections are bounded, and every connection the server drops is
/// logged once.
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
    /// Takes the TLS certificate and key from these files for the
    /// connections from now on. Throws std::runtime_error with the reason
    /// (the running ones stay) when they cannot be used or TLS is off.
    void reloadTls(const std::string& certificateFile, const std::string& keyFile);
    /// Stops accepting, answers every request received so far (pipelined
    /// ones included), closes every connection and joins the threads. False
    /// when requests were still running after the stop time-out: their
    /// threads are left behind, and the process should end at once.
    /// Idempotent.
    bool stop();

private:
    void serve(std::uint64_t connection, HttpRequest request, const std::string& peer);

    const ServerSettings settings_;
    const Services& services_;
    Dispatcher dispatcher_;
    std::unique_ptr<TlsContext> tls_;
    std::unique_ptr<WorkerPool> pool_;
    std::unique_ptr<EventLoop> loop_;
    std::thread loopThread_;
    int port_ = 0;

    std::atomic<bool> stopping_{false};
    bool stoppedCleanly_ = true;
    std::mutex mutex_;
    std::condition_variable loopEnded_;
    bool loopDone_ = false;
};

} // namespace zel::mivexd
