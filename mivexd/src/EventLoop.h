#pragma once

#include "HttpMessage.h"
#include "RequestFraming.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace zel::mivexd {

class TlsContext;

struct EventLoopSettings
{
    /// Open connections at most; beyond it the oldest one with a half-sent
    /// request (or handshake) is closed, else the longest idle one.
    std::size_t maxConnections = 256;
    /// A kept-alive connection without a request for this long is closed.
    std::chrono::seconds idleTimeout{120};
    /// The TLS handshake, and then the head of each request, must arrive
    /// within this.
    std::chrono::seconds headTimeout{10};
    /// The body of a request must arrive within this.
    std::chrono::seconds bodyTimeout{30};
    /// The window over which the rate floors below are measured; also the
    /// longest wait for any byte to move while a request or reply is on its way.
    std::chrono::seconds ioWindow{10};
    /// Bytes per second that a request body must reach over each window.
    std::uint64_t minBodyRate = 1024;
    /// Bytes per second that a reply must reach over each window.
    std::uint64_t minReplyRate = 1024;
    /// Requests answered on one connection before it is closed.
    int maxRequestsPerConnection = 100;
    /// What the large requests in progress may cost together (each is
    /// counted at a few times its size, for the copies made while it is
    /// read, served and answered). A large request beyond it is answered
    /// 503 at once, unless it is the only one.
    std::uint64_t requestMemory = std::uint64_t{1} << 30;
    FramingLimits framing;
};

/// The one thread that does all waiting for clients: it accepts, does TLS
/// handshakes, gathers each request whole (head and body, under their
/// deadlines and rate floor), hands it to `dispatch`, and sends the reply
/// that comes back through `complete` as fast as the client takes it. Workers
/// therefore only ever compute. Requests on one connection are answered in
/// order; the connection is not read while one of its requests is being
/// served.
class EventLoop
{
public:
    /// Hands a whole request on (to a worker); its reply comes back by
    /// complete(connection, ...), from any thread.
    using Dispatch =
        std::function<void(std::uint64_t connection, HttpRequest request, const std::string& peer)>;

    /// `listening` is a bound, listening socket, which the loop closes when
    /// it stops; `tls` is null for plain HTTP.
    EventLoop(EventLoopSettings settings, int listening, const TlsContext* tls, Dispatch dispatch);
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;
    ~EventLoop();

    /// Runs until stop() was called and every request received by then has
    /// been answered.
    void run();
    /// The reply to a request handed on by Dispatch. Any thread.
    void complete(std::uint64_t connection, Reply reply);
    /// Stops accepting; what has been received by now (every whole request
    /// that a connection holds, pipelined ones included) is still answered,
    /// then run() returns. Any thread.
    void stop();

private:
    using Clock = std::chrono::steady_clock;
    struct Connection;

    void wake();
    void takeCompletions();
    void acceptAll();
    bool makeRoom();
    void onEvent(Connection& c);
    void receive(Connection& c, bool drainOnly);
    void examine(Connection& c);
    void handOn(Connection& c);
    void startWriting(Connection& c, Reply reply);
    void write(Connection& c);
    void finishReply(Connection& c);
    void endReply(Connection& c, const std::string& why);
    void linger(Connection& c);
    void discard(Connection& c);
    void checkDeadlines(Connection& c, Clock::time_point now);
    void drop(Connection& c, const std::string& why);
    void close(Connection& c);
    void beginStopping();
    /// Reserves memory for the body announced by the head just read;
    /// false when the budget has no room for it.
    bool reserve(Connection& c);
    void release(Connection& c);

    const EventLoopSettings settings_;
    int listening_;
    const TlsContext* tls_;
    const Dispatch dispatch_;
    int wakeFds_[2] = {-1, -1};

    std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> connections_;
    std::uint64_t nextId_ = 1;
    bool stopping_ = false; ///< the loop's own view of stopRequested_
    Clock::time_point lastLogFlush_;
    std::uint64_t reserved_ = 0; ///< of requestMemory

    std::atomic<bool> stopRequested_{false};
    std::mutex mutex_;
    std::vector<std::pair<std::uint64_t, Reply>> completed_;
};

} // namespace zel::mivexd
