#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace zel::bench {

/// A blocking TCP connection to 127.0.0.1 with Nagle off.
class RawConnection
{
public:
    explicit RawConnection(std::uint16_t port);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    void send(const char* data, std::size_t size);
    void send(const std::string& bytes) { send(bytes.data(), bytes.size()); }
    /// Reads one reply's head; returns its Content-Length. Bytes of the
    /// body read with it are kept for receiveBody().
    std::uint64_t receiveHead();
    /// Hands the next bytes of the body to `sink` until `length` have come.
    template <typename Sink>
    void receiveBody(std::uint64_t length, Sink&& sink)
    {
        while (length > 0) {
            if (pending_.empty() && !fill())
                throw std::runtime_error("RawConnection: closed in a body");
            const std::size_t n =
                pending_.size() < length ? pending_.size() : static_cast<std::size_t>(length);
            sink(pending_.data(), n);
            pending_.erase(0, n);
            length -= n;
        }
    }

private:
    bool fill();

    int fd_ = -1;
    std::string pending_;
};

} // namespace zel::bench
