/*
 * Sends raw bytes to a port of the loopback address and reads HTTP replies back, blocking on each
 * step. What fill() receives collects in pending_, from which receiveHead() cuts the head and
 * leaves any body bytes for receiveBody(). A caller takes each body whole before asking for the
 * next head, or the search would run through leftover body bytes.
 */
#include "Measure.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace zel::bench {

RawConnection::RawConnection(std::uint16_t port)
{
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("RawConnection: cannot connect");
}

RawConnection::~RawConnection()
{
    ::close(fd_);
}

void RawConnection::send(const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            throw std::runtime_error("RawConnection: send failed");
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

bool RawConnection::fill()
{
    char buffer[64 * 1024];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0)
        return false;
    pending_.append(buffer, static_cast<std::size_t>(n));
    return true;
}

std::uint64_t RawConnection::receiveHead()
{
    std::string::size_type end;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
        if (!fill())
            throw std::runtime_error("RawConnection: closed in a head");
    }
    // npos is the greatest value, so a missing field gives 0, as does a match beyond this head; 16
    // is the length of the searched text.
    const std::string::size_type at = pending_.find("Content-Length: ");
    const std::uint64_t length = at < end ? std::stoull(pending_.substr(at + 16)) : 0;
    pending_.erase(0, end + 4);
    return length;
}

} // namespace zel::bench
