#pragma once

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

} // namespace zel::testing
