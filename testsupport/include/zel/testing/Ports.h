#pragma once

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace zel::testing {

/// A port of 127.0.0.1 on which nothing listens: bound (so that no other
/// test takes it) but not listening, so every connection is refused.
class ClosedPort
{
public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;

    int port() const { return port_; }

private:
    int socket_ = -1;
    int port_ = 0;
};

/// A port of 127.0.0.1 that listens but whose queue of connections is full
/// and never accepted, so a new connection is not answered at all: the
/// client waits until its connect time-out.
class UnansweredPort
{
public:
    UnansweredPort();
    ~UnansweredPort();
    UnansweredPort(const UnansweredPort&) = delete;
    UnansweredPort& operator=(const UnansweredPort&) = delete;

    int port() const { return port_; }

private:
    int listener_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};

/// A port of 127.0.0.1 that completes every TCP handshake (the kernel queues
/// the connections) but never reads or writes: a TLS client's hello stays
/// unanswered, the handshake stalls.
class SilentPort
{
public:
    SilentPort();
    ~SilentPort();
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;
    int port() const { return port_; }

private:
    int listener_ = -1;
    int port_ = 0;
};

/// A port of 127.0.0.1 that accepts every connection and sends it one byte
/// every `pause`, for ever, whatever the client says: a TLS client sees the
/// start of a record that never ends, a dripped handshake.
class DrippingPort
{
public:
    explicit DrippingPort(std::chrono::milliseconds pause = std::chrono::milliseconds(100));
    ~DrippingPort();
    DrippingPort(const DrippingPort&) = delete;
    DrippingPort& operator=(const DrippingPort&) = delete;
    int port() const { return port_; }

private:
    void run(std::chrono::milliseconds pause);

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace zel::testing
