/*
 * Forwards TCP connections between clients and a service on loopback and keeps the bytes of both
 * directions. One background thread accepts, polls and copies, and appends to each pair's record
 * under a mutex. exchanges() copies those records under the same mutex and only then parses them
 * into HTTP requests and responses. Parsing thus happens on demand and has no influence on what is
 * forwarded.
 */
#include <zel/testing/RecordingRelay.h>

#include "HttpReader.h"
#include "Stream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace zel::testing {

namespace {

using detail::UniqueFd;

// The recorded bytes of one direction, read back as a stream.
class RecordedStream : public detail::ByteStream
{
public:
    explicit RecordedStream(std::string bytes) : bytes_(std::move(bytes)) {}
    long readSome(char* buffer, std::size_t capacity) override
    {
        // At the end of the recording n is 0, the usual sign of a stream's end, so a message cut
        // short cannot make the reader wait.
        std::size_t n = std::min(capacity, bytes_.size() - position_);
        std::memcpy(buffer, bytes_.data() + position_, n);
        position_ += n;
        return static_cast<long>(n);
    }
    bool writeAll(std::string_view) override { return false; }

private:
    std::string bytes_;
    std::size_t position_ = 0;
};

// Sends the whole block or returns false; a false return may come after part of it went out. A
// socket that reports it would block gets up to 10 seconds per wait to become writable.
// MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE.
bool sendAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 10000) <= 0)
                return false;
            continue;
        }
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

class RecordingRelay::Impl
{
public:
    explicit Impl(std::uint16_t targetPort) : targetPort_(targetPort)
    {
        // The listener and the wake pipe must exist before the thread starts, because run() polls
        // both from its first round.
        listener_ = detail::listenLoopback("relay", 64, port_);
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC | O_NONBLOCK) != 0)
            throw std::runtime_error("relay: no pipe");
        wakeRead_.reset(pipe[0]);
        wakeWrite_.reset(pipe[1]);
        thread_ = std::thread([this] { run(); });
    }

    ~Impl()
    {
        // The flag is set before the byte is written, so the woken loop sees it. Without the byte,
        // poll() could sleep on for up to its 1000 ms timeout and hold up the join.
        stopping_ = true;
        (void)!::write(wakeWrite_.get(), "x", 1);
        thread_.join();
    }

    std::uint16_t port() const { return port_; }

    std::vector<Exchange> exchanges() const
    {
        // Only the copying is done under the lock, so that parsing long recordings does not hold
        // up the relay thread.
        std::vector<std::pair<std::string, std::string>> recorded;
        {
            std::lock_guard lock(mutex_);
            for (const auto& pair : pairs_)
                recorded.emplace_back(pair.sent[0], pair.sent[1]);
        }
        std::vector<Exchange> result;
        for (auto& [requests, responses] : recorded) {
            RecordedStream requestStream(std::move(requests)), responseStream(std::move(responses));
            detail::HttpReader requestReader(requestStream), responseReader(responseStream);
            // Both readers move on together, which pairs the nth request with the nth response of
            // a connection. The loop ends at the first message that is missing or incomplete, so a
            // request still waiting for its response is not reported.
            for (;;) {
                Exchange exchange;
                detail::HttpReader::Head head;
                if (requestReader.readHead(head) != detail::HttpReader::Status::Ok)
                    break;
                exchange.request.method = head.first;
                exchange.request.target = head.second;
                exchange.request.version = head.third;
                exchange.request.headers = head.headers;
                if (requestReader.readBody(head.headers, exchange.request.body)
                    != detail::HttpReader::Status::Ok)
                    break;
                if (responseReader.readHead(head) != detail::HttpReader::Status::Ok)
                    break;
                exchange.response.version = head.first;
                exchange.response.status = std::atoi(head.second.c_str());
                exchange.response.reason = head.third;
                exchange.response.headers = head.headers;
                // By the HTTP rules these responses have no body, even if their headers give a
                // length. Reading one would swallow the start of the next response.
                bool bodyless = exchange.request.method == "HEAD" || exchange.response.status == 204
                                || exchange.response.status == 304;
                // The last argument is true when neither header frames the body; in HTTP such a
                // response body runs to the end of the connection.
                if (!bodyless
                    && responseReader.readBody(
                           head.headers, exchange.response.body,
                           !findHeader(head.headers, "Content-Length")
                               && !findHeader(head.headers, "Transfer-Encoding"))
                           != detail::HttpReader::Status::Ok)
                    break;
                result.push_back(std::move(exchange));
            }
        }
        return result;
    }

private:
    // One client connection and the relay's connection to the service. Side
    // 0 is the client, side 1 the service; sent[i] is what side i sent.
    struct Pair
    {
        UniqueFd fd[2];
        bool open[2] = {true, true}; ///< side i may still send
        std::string sent[2];
    };

    void run()
    {
        std::vector<pollfd> fds;
        // owners[i] tells the pair and side of fds[i + 2], since the first two entries are the
        // wake pipe and the listener.
        std::vector<std::pair<Pair*, int>> owners;
        char buffer[64 * 1024];
        while (!stopping_) {
            // The set is rebuilt in each round, so ended sides drop out and newly accepted pairs
            // join.
            fds.assign({{wakeRead_.get(), POLLIN, 0}, {listener_.get(), POLLIN, 0}});
            owners.clear();
            for (auto& pair : pairs_)
                for (int side = 0; side < 2; ++side)
                    if (pair.open[side]) {
                        fds.push_back({pair.fd[side].get(), POLLIN, 0});
                        owners.emplace_back(&pair, side);
                    }
            if (::poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR)
                break;
            // A pair added here has no entry in fds yet and is first polled in the next round.
            if (fds[1].revents & POLLIN)
                accept();
            for (std::size_t i = 0; i < owners.size(); ++i) {
                if (!fds[i + 2].revents)
                    continue;
                auto [pair, side] = owners[i];
                ssize_t n = ::recv(pair->fd[side].get(), buffer, sizeof buffer, 0);
                if (n < 0 && (errno == EINTR || errno == EAGAIN))
                    continue;
                if (n > 0) {
                    {
                        // The bytes are recorded before they are forwarded, so whoever has
                        // received them already finds them in the record. The lock is for
                        // exchanges(), which reads sent from other threads; fd and open are used
                        // by the relay thread alone.
                        std::lock_guard lock(mutex_);
                        pair->sent[side].append(buffer, static_cast<std::size_t>(n));
                    }
                    if (sendAll(pair->fd[1 - side].get(), buffer, static_cast<std::size_t>(n)))
                        continue;
                }
                // This side ended (or the other cannot take more): pass the
                // end on; a pair whose both sides ended goes.
                pair->open[side] = false;
                ::shutdown(pair->fd[1 - side].get(), SHUT_WR);
                // An error ends both directions, while an orderly end (n is 0) closes just one. A
                // client that shuts down its sending side after a request can therefore still
                // receive the response.
                if (n < 0)
                    pair->open[1 - side] = false;
            }
            // Descriptors are closed only after the loop above, because its later entries may
            // still refer to them. The pair itself stays in the list, as its record is still
            // wanted; the test of fd[0] skips pairs closed earlier.
            for (auto& pair : pairs_)
                if (!pair.open[0] && !pair.open[1] && pair.fd[0]) {
                    pair.fd[0].reset();
                    pair.fd[1].reset();
                }
        }
        std::lock_guard lock(mutex_);
        for (auto& pair : pairs_)
            for (auto& fd : pair.fd)
                fd.reset();
    }

    void accept()
    {
        UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client)
            return;
        UniqueFd service;
        try {
            service = detail::connectLoopback(targetPort_);
        } catch (const std::exception&) {
            return; // the client sees its connection closed
        }
        // The connection to the service is made before taking the lock, so a slow connect does not
        // block exchanges(). The lock covers the change to the list, which exchanges() may be
        // walking.
        std::lock_guard lock(mutex_);
        auto& pair = pairs_.emplace_back();
        pair.fd[0] = std::move(client);
        pair.fd[1] = std::move(service);
    }

    std::uint16_t targetPort_;
    std::uint16_t port_ = 0;
    UniqueFd listener_, wakeRead_, wakeWrite_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    // Every pair, in the order of their connections; a list, because the
    // poll loop keeps pointers to pairs while new ones come.
    std::list<Pair> pairs_;
    std::thread thread_;
};

RecordingRelay::RecordingRelay(std::uint16_t targetPort) : impl_(std::make_unique<Impl>(targetPort))
{
}

// Defaulted here, where Impl is a complete type, so that its destructor can be called; that one
// stops and joins the thread.
RecordingRelay::~RecordingRelay() = default;

std::uint16_t RecordingRelay::port() const
{
    return impl_->port();
}

std::string RecordingRelay::url() const
{
    return "http://127.0.0.1:" + std::to_string(port());
}

std::vector<Exchange> RecordingRelay::exchanges() const
{
    return impl_->exchanges();
}

} // namespace zel::testing
