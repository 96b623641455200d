/*
 * Provides the socket layer of the test services: an owning file descriptor, loopback connections
 * and listeners, and byte streams over plain sockets and TLS. readSome() gives a positive count
 * for data, 0 for an orderly end and a negative value for a failure, while writeAll() sends
 * everything or returns false. A closed peer must not kill the process with SIGPIPE; plain sockets
 * ask for that per call, and TLS calls run under a SigpipeBlocker.
 */
#include "Stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string>

namespace zel::testing::detail {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    // The descriptor held so far is closed, and the other object is left with -1, so each
    // descriptor has one owner.
    if (this != &other)
        reset(other.release());
    return *this;
}

int UniqueFd::release()
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

// The old descriptor is closed before the new one is stored, so fd must not be the one already
// held.
void UniqueFd::reset(int fd)
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

UniqueFd connectLoopback(std::uint16_t port)
{
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd)
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("connect to 127.0.0.1:" + std::to_string(port) + ": "
                                 + std::strerror(errno));
    // Small writes go out at once instead of waiting to be merged with later ones.
    const int one = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

UniqueFd listenLoopback(const char* who, int backlog, std::uint16_t& port)
{
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The port stays 0, which lets the kernel choose a free one; getsockname() then writes the
    // chosen port into address.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!fd || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::listen(fd.get(), backlog) != 0
        || ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error(std::string(who)
                                 + ": listen on 127.0.0.1: " + std::strerror(errno));
    port = ntohs(address.sin_port);
    return fd;
}

long SocketStream::readSome(char* buffer, std::size_t capacity)
{
    for (;;) {
        const ssize_t n = ::recv(fd_, buffer, capacity, 0);
        if (n < 0 && errno == EINTR)
            continue;
        return static_cast<long>(n);
    }
}

bool SocketStream::writeAll(std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        // send() may take only part of the bytes, so the rest is tried again. After a false return
        // some may already be gone.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

long TlsStream::readSome(char* buffer, std::size_t capacity)
{
    SigpipeBlocker noSigpipe;
    // OpenSSL takes the length as an int, so larger sizes are cut to 1 << 30.
    const int n =
        SSL_read(ssl_.get(), buffer, static_cast<int>(std::min<std::size_t>(capacity, 1 << 30)));
    if (n > 0)
        return n;
    // Only the peer's TLS close message counts as an orderly end; a connection dropped without it
    // gives -1.
    return SSL_get_error(ssl_.get(), n) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
}

bool TlsStream::writeAll(std::string_view bytes)
{
    SigpipeBlocker noSigpipe;
    while (!bytes.empty()) {
        const int n = SSL_write(ssl_.get(), bytes.data(),
                                static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 30)));
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void TlsStream::finish()
{
    SigpipeBlocker noSigpipe;
    // One call sends our close message and does not wait for the peer's.
    SSL_shutdown(ssl_.get());
}

namespace {
sigset_t sigpipeOnly()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}
} // namespace

SigpipeBlocker::SigpipeBlocker()
{
    const sigset_t set = sigpipeOnly();
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &set, &previous);
    // Remembered so that the destructor leaves the signal blocked if the caller, or an outer
    // blocker, had blocked it.
    wasBlocked_ = sigismember(&previous, SIGPIPE) == 1;
}

SigpipeBlocker::~SigpipeBlocker()
{
    if (wasBlocked_)
        return;
    const sigset_t set = sigpipeOnly();
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE raised meanwhile is still pending and would be delivered on unblocking, which by
    // default ends the process. It is therefore taken off first, with a zero timeout so that the
    // wait cannot block.
    if (sigismember(&pending, SIGPIPE) == 1) {
        const timespec noWait{0, 0};
        while (sigtimedwait(&set, nullptr, &noWait) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

} // namespace zel::testing::detail
