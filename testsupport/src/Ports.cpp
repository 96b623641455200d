/*
 * Provides loopback ports that misbehave in a fixed way, for testing how a client copes: one
 * refuses connections, one leaves them unanswered, one accepts them but stays silent, and one
 * sends a byte at a time. Each binds an ephemeral port and holds its socket for its whole
 * lifetime, so no other process can take the port meanwhile. Only the dripping port needs a
 * thread; the others rely on the kernel alone.
 */
#include <zel/testing/Ports.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>

namespace zel::testing {

namespace {

sockaddr_in loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

/// A socket bound to an ephemeral port of 127.0.0.1.
int boundSocket(int& port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        throw std::runtime_error("socket: " + std::to_string(errno));
    // Port 0 lets the kernel choose a free port; getsockname then reads back which one it was.
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(s);
        throw std::runtime_error("bind: " + std::to_string(errno));
    }
    port = ntohs(address.sin_port);
    return s;
}

/// Starts a connection to `port` without waiting; true when it was
/// accepted into the queue within `waitMs`.
bool connectsWithin(int port, int waitMs, int& socketOut)
{
    socketOut = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address = loopback(port);
    if (::connect(socketOut, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return true;
    if (errno != EINPROGRESS)
        return false;
    // A connection in progress becomes writable once the handshake is done. With the SYN dropped
    // nothing happens, and poll returns 0 after waitMs.
    pollfd p{socketOut, POLLOUT, 0};
    return ::poll(&p, 1, waitMs) == 1;
}

} // namespace

ClosedPort::ClosedPort()
{
    // Bound but never listening, so the kernel refuses each connection to it.
    socket_ = boundSocket(port_);
}

ClosedPort::~ClosedPort()
{
    ::close(socket_);
}

UnansweredPort::UnansweredPort()
{
    listener_ = boundSocket(port_);
    // Linux keeps backlog + 1 connections in the queue and drops the SYN of
    // every further one while nobody accepts.
    if (::listen(listener_, 0) != 0)
        throw std::runtime_error("listen: " + std::to_string(errno));
    // Fills the queue until a connection is no longer accepted within 200 ms. That last socket is
    // kept as well, and all stay open, because closing them could make room again.
    for (int i = 0; i < 8; ++i) {
        int filler = -1;
        const bool accepted = connectsWithin(port_, 200, filler);
        fillers_.push_back(filler);
        if (!accepted)
            return;
    }
    throw std::runtime_error("the connection queue of port " + std::to_string(port_)
                             + " does not fill up");
}

UnansweredPort::~UnansweredPort()
{
    for (int filler : fillers_)
        ::close(filler);
    ::close(listener_);
}

SilentPort::SilentPort()
{
    // The kernel completes handshakes for the queue by itself, so clients connect but never get a
    // byte.
    listener_ = boundSocket(port_);
    if (::listen(listener_, 64) != 0)
        throw std::runtime_error("listen: " + std::to_string(errno));
}

SilentPort::~SilentPort()
{
    ::close(listener_);
}

DrippingPort::DrippingPort(std::chrono::milliseconds pause)
{
    listener_ = boundSocket(port_);
    if (::listen(listener_, 64) != 0)
        throw std::runtime_error("listen: " + std::to_string(errno));
    // Started last, when the listener is ready for run to poll.
    thread_ = std::thread([this, pause] { run(pause); });
}

DrippingPort::~DrippingPort()
{
    // The thread must have ended before the listener it polls is closed. It sees the flag after at
    // most about one pause.
    stop_ = true;
    thread_.join();
    ::close(listener_);
}

void DrippingPort::run(std::chrono::milliseconds pause)
{
    // Each client, with how much of the drip it has had.
    std::vector<std::pair<int, std::size_t>> clients;
    // A TLS record of the handshake type, whose length never arrives whole.
    static const char drip[] = {0x16, 0x03, 0x03, 0x40, 0x00};
    while (!stop_) {
        pollfd waiting{listener_, POLLIN, 0};
        // The pause is both the wait for new clients and the rhythm of the drip. A new client ends
        // the wait early, so that round comes sooner for everyone.
        if (::poll(&waiting, 1, static_cast<int>(pause.count())) == 1) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0)
                clients.emplace_back(client, 0);
        }
        for (auto& [client, sent] : clients) {
            // After the five bytes of the drip only zeros follow. A failed send leaves `sent` as
            // it is, so the same byte is tried again in the next round.
            const char byte = sent < sizeof drip ? drip[sent] : 0x00;
            if (::send(client, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1)
                ++sent;
        }
    }
    for (const auto& [client, sent] : clients)
        ::close(client);
}

} // namespace zel::testing
