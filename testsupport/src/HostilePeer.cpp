/*
 * Runs a loopback TCP server that answers HTTP requests with whatever reply a handler returns,
 * however malformed, slow or long. One thread accepts connections and starts a thread for each;
 * that thread parses a request, calls the handler, then writes the head of the answer followed by
 * the bytes its body generator produces. The threads share a stop flag, a byte counter and a
 * mutex-guarded list of open descriptors. Destruction sets the flag, shuts the sockets down and
 * joins the threads.
 */
#include <zel/testing/HostilePeer.h>

#include "HttpReader.h"
#include "Stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace zel::testing {

using detail::HttpReader;
using detail::SocketStream;
using detail::UniqueFd;

HostileAnswer HostileAnswer::ok(const std::string& xml)
{
    return raw("HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nConnection: "
               "close\r\nContent-Length: "
                   + std::to_string(xml.size()) + "\r\n\r\n",
               xml);
}

HostileAnswer HostileAnswer::raw(std::string head, const std::string& xml)
{
    HostileAnswer answer;
    answer.head = std::move(head);
    // An empty xml leaves body unset, which answer() treats as a reply that is complete after its
    // head.
    if (!xml.empty())
        answer.body = paddedBody(xml, ' ', 0, "");
    return answer;
}

HostileAnswer HostileAnswer::endless(const std::string& start, std::string fill)
{
    HostileAnswer answer;
    // With neither a length nor chunked coding, the client cannot learn from the head how much
    // will follow.
    answer.head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nConnection: close\r\n\r\n";
    // Computes each byte from its offset alone, so it needs no state between calls. With a start
    // of 10 bytes and a fill of "ab", offset 13 gives index (13 - 10) % 2 = 1, which is 'b'. The
    // fill must not be empty, since its size is the divisor.
    answer.body = [start, fill = std::move(fill)](std::uint64_t offset, char* buffer,
                                                  std::size_t capacity) {
        std::size_t written = 0;
        while (written < capacity) {
            const std::uint64_t at = offset + written;
            const char c = at < start.size() ? start[at] : fill[(at - start.size()) % fill.size()];
            buffer[written++] = c;
        }
        return written;
    };
    return answer;
}

// Zero bytes means no pacing: answer() then sends all it has pending at once and skips the pause.
HostileAnswer& HostileAnswer::paced(std::size_t bytes, std::chrono::milliseconds every)
{
    bytesPerTick = bytes;
    tick = every;
    return *this;
}

class HostilePeer::Impl
{
public:
    explicit Impl(HostileHandler handler) : handler_(std::move(handler))
    {
        listener_ = detail::listenLoopback("HostilePeer", 16, port_);
        acceptor_ = std::thread([this] { acceptConnections(); });
    }

    ~Impl()
    {
        // The acceptor is joined first so that connections_ can no longer grow while it is walked
        // below.
        stopping_ = true;
        acceptor_.join();
        {
            // Shutting down wakes threads blocked on their sockets. The lock must be released
            // before the joins, because serve() takes it on its way out.
            std::lock_guard<std::mutex> lock(mutex_);
            for (int fd : open_)
                ::shutdown(fd, SHUT_RDWR);
        }
        for (std::thread& connection : connections_)
            connection.join();
    }

    std::uint16_t port_ = 0;
    std::atomic<std::uint64_t> sent_{0};

private:
    void acceptConnections()
    {
        while (!stopping_) {
            pollfd waiting{listener_.get(), POLLIN, 0};
            // The 20 ms limit lets the loop see stopping_ even if nobody connects.
            if (::poll(&waiting, 1, 20) <= 0)
                continue;
            const int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            std::lock_guard<std::mutex> lock(mutex_);
            open_.push_back(fd);
            connections_.emplace_back([this, fd] { serve(fd); });
        }
    }

    void serve(int fd)
    {
        {
            // Lives in an inner scope so that stream and reader are gone before the descriptor is
            // closed. One reader serves the whole connection, as it may already have buffered part
            // of the next request.
            SocketStream stream(fd);
            HttpReader reader(stream);
            for (;;) {
                HttpReader::Head head;
                Request request;
                if (reader.readHead(head) != HttpReader::Status::Ok
                    || reader.readBody(head.headers, request.body) != HttpReader::Status::Ok)
                    break;
                request.method = std::move(head.first);
                request.target = std::move(head.second);
                request.version = std::move(head.third);
                request.headers = std::move(head.headers);
                if (!answer(fd, handler_(request)))
                    break;
            }
        }
        // Removal and close share one lock, so the destructor cannot shut down a descriptor number
        // that has been closed and reused.
        std::lock_guard<std::mutex> lock(mutex_);
        open_.erase(std::find(open_.begin(), open_.end(), fd));
        ::close(fd);
    }

    // False when the connection is to be closed.
    bool answer(int fd, const HostileAnswer& answer)
    {
        std::string pending = answer.head;
        std::uint64_t offset = 0;
        std::vector<char> buffer(64 * 1024);
        for (;;) {
            if (pending.empty()) {
                // Without a body the connection stays open for another request, unless the head is
                // empty or contains exactly "Connection: close".
                if (!answer.body)
                    return !answer.head.empty()
                           && answer.head.find("Connection: close") == std::string::npos;
                const std::size_t n = answer.body(offset, buffer.data(), buffer.size());
                if (n == 0)
                    return false;
                offset += n;
                pending.assign(buffer.data(), n);
            }
            // With bytesPerTick 100 and 250 bytes pending, the chunks are 100, 100 and 50, each
            // followed by a pause.
            const std::size_t chunk = answer.bytesPerTick
                                          ? std::min(answer.bytesPerTick, pending.size())
                                          : pending.size();
            if (!sendAll(fd, pending.data(), chunk))
                return false;
            pending.erase(0, chunk);
            if (answer.bytesPerTick && !pause(answer.tick))
                return false;
        }
    }

    bool sendAll(int fd, const char* data, std::size_t size)
    {
        while (size > 0 && !stopping_) {
            pollfd writable{fd, POLLOUT, 0};
            if (::poll(&writable, 1, 20) <= 0)
                continue;
            const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            // Counts bytes the kernel accepted, which the client may not have read yet.
            sent_ += static_cast<std::uint64_t>(n);
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return size == 0;
    }

    // Sleeps in steps of at most 10 ms so that a long tick does not hold up destruction; returns
    // false once stopping.
    bool pause(std::chrono::milliseconds wait)
    {
        const auto until = std::chrono::steady_clock::now() + wait;
        while (!stopping_ && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                std::chrono::milliseconds(10), until - std::chrono::steady_clock::now()));
        return !stopping_;
    }

    // Called from the connection threads without a lock, so a handler with mutable state must
    // guard it itself.
    HostileHandler handler_;
    UniqueFd listener_;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<int> open_;
    std::list<std::thread> connections_;
};

HostilePeer::HostilePeer(HostileHandler handler) : impl_(std::make_unique<Impl>(std::move(handler)))
{
}

// Defined here because unique_ptr needs the complete Impl to destroy it.
HostilePeer::~HostilePeer() = default;

std::string HostilePeer::url() const
{
    return "http://127.0.0.1:" + std::to_string(impl_->port_);
}

std::uint64_t HostilePeer::bytesSent() const
{
    return impl_->sent_;
}

} // namespace zel::testing
