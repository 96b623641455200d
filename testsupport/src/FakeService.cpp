/*
 * Runs an HTTP or HTTPS server on the loopback interface whose answers a test controls down to
 * delays, cut-off bodies and closed connections. The acceptor thread starts one thread per
 * connection, which reads requests, records them, asks the handler and sends the reply. One mutex
 * guards the handler, the records and the connection list, and one condition variable signals both
 * new records and shutdown. Stopping wakes every kind of wait, joins the acceptor first and then
 * the connection threads. FakeService itself just forwards to Impl.
 */
#include <zel/testing/FakeService.h>

#include "HttpReader.h"
#include "OpenSslError.h"
#include "Stream.h"
#include "TlsContext.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <list>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace zel::testing {

using detail::ByteStream;
using detail::HttpReader;
using detail::UniqueFd;

namespace {

// Treats the header as a comma-separated list and ignores case, spaces around items and how many
// such headers there are, so "keep-alive, Close" contains "close".
bool connectionHeaderSays(const Headers& headers, std::string_view token)
{
    for (const std::string& value : findHeaders(headers, "Connection")) {
        std::size_t start = 0;
        // For "a, close" the items are "a" and " close", trimmed to "close". The last item has no
        // comma, so end becomes the size and the next start lies one past it, which ends the loop.
        while (start <= value.size()) {
            auto end = value.find(',', start);
            if (end == std::string::npos)
                end = value.size();
            std::string_view item(value.data() + start, end - start);
            while (!item.empty() && item.front() == ' ')
                item.remove_prefix(1);
            while (!item.empty() && item.back() == ' ')
                item.remove_suffix(1);
            if (equalsIgnoringCase(item, token))
                return true;
            start = end + 1;
        }
    }
    return false;
}

// HTTP/1.0 closes unless the client asks to keep the connection; later versions keep it unless the
// client asks to close.
bool clientKeepsAlive(const Request& request)
{
    if (request.version == "HTTP/1.0")
        return connectionHeaderSays(request.headers, "keep-alive");
    return !connectionHeaderSays(request.headers, "close");
}

bool has(const Headers& headers, std::string_view name)
{
    return findHeader(headers, name).has_value();
}

// A header set in the reply replaces the generated one, so a test can announce a length that
// differs from the body. `closing` affects the header text here, while sendReply() decides what
// happens to the connection.
std::string replyHead(const Reply& reply, std::uint64_t contentLength, bool closing)
{
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
    if (!reply.contentType.empty() && !has(reply.headers, "Content-Type"))
        head += "Content-Type: " + reply.contentType + "\r\n";
    if (!has(reply.headers, "Content-Length") && !has(reply.headers, "Transfer-Encoding"))
        head += "Content-Length: " + std::to_string(contentLength) + "\r\n";
    if (!has(reply.headers, "Connection"))
        head += closing ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
    for (const Header& header : reply.headers)
        head += header.name + ": " + header.value + "\r\n";
    head += "\r\n";
    return head;
}

// Used for requests that could not be read, which are neither recorded nor passed to the handler.
std::string errorReply(int status, const std::string& reason, const std::string& text)
{
    return "HTTP/1.1 " + std::to_string(status) + " " + reason
           + "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(text.size())
           + "\r\nConnection: close\r\n\r\n" + text;
}

} // namespace

class FakeService::Impl
{
public:
    Impl(Handler handler, const TlsOptions* tls);
    // Joining the threads here, before the members are destroyed, is what lets them use those
    // members without further checks.
    ~Impl() { stop(); }

    std::uint16_t port() const { return port_; }
    bool usesTls() const { return tls_ != nullptr; }

    // The handler is held by shared_ptr, so a call already running in answer() keeps the old one
    // alive when it is replaced.
    void setHandler(Handler handler)
    {
        auto shared = std::make_shared<const Handler>(std::move(handler));
        std::lock_guard lock(mutex_);
        handler_ = std::move(shared);
    }

    std::vector<Request> requests() const
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    Request request(std::size_t index) const
    {
        std::lock_guard lock(mutex_);
        if (index >= requests_.size())
            throw std::out_of_range("fake service: request " + std::to_string(index) + " of "
                                    + std::to_string(requests_.size()) + " recorded");
        return requests_[index];
    }

    std::size_t requestCount() const
    {
        std::lock_guard lock(mutex_);
        return requests_.size();
    }

    // Indexes and waitForRequests() start again from zero afterwards, while the counts of
    // connections and failed handshakes go on.
    void clearRequests()
    {
        std::lock_guard lock(mutex_);
        requests_.clear();
    }

    // `done` is called with mutex_ held, so it must use the Unlocked accessors; the locking ones
    // would deadlock. Returns the last result of `done`, so false means the time ran out.
    bool waitFor(std::chrono::milliseconds timeout, const std::function<bool()>& done) const
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, done);
    }

    std::size_t accepted() const
    {
        std::lock_guard lock(mutex_);
        return accepted_;
    }

    // The caller must hold mutex_, as the condition passed to waitFor() does.
    std::size_t requestsUnlocked() const { return requests_.size(); }
    std::size_t acceptedUnlocked() const { return accepted_; }

    std::size_t tlsHandshakeFailures() const
    {
        std::lock_guard lock(mutex_);
        return tlsFailures_;
    }

private:
    struct Connection
    {
        // Position in the order of accepted connections, from 0; it is copied into the requests
        // that arrive on this connection.
        std::size_t index = 0;
        int fd =
            -1; // closed by its own thread under mutex_, so stop() never touches a reused number
        std::thread thread;
        // Set as the last act of serve(), and read by the acceptor to find threads that can be
        // joined without a long wait.
        std::atomic<bool> finished{false};
    };

    // Sends a reply subject to the reply's byte limit and drip pause.
    class ReplyWriter
    {
    public:
        // Keeps references, so service, stream and reply must outlive the writer. One writer
        // serves a whole reply, because sent_ adds up over its writes.
        ReplyWriter(Impl& service, ByteStream& stream, const Reply& reply)
            : service_(service), stream_(stream), reply_(reply)
        {
        }

        // False when the connection has to end: the limit was reached, the
        // peer is gone or the service stops.
        bool write(std::string_view bytes)
        {
            // With a limit of 10, 8 bytes sent and 5 to send, 2 are allowed, and the result is
            // false because 2 is not 5. The inner min keeps the unsigned subtraction from
            // wrapping.
            std::uint64_t allowed = bytes.size();
            if (reply_.sendLimit)
                allowed = std::min<std::uint64_t>(
                    allowed, *reply_.sendLimit - std::min(*reply_.sendLimit, sent_));
            const std::string_view part = bytes.substr(0, static_cast<std::size_t>(allowed));
            // Bytes go out one at a time with a pause after each, the last one included, so a
            // reply of 100 bytes takes at least 100 pauses.
            if (reply_.dripPause) {
                for (const char byte : part) {
                    if (!stream_.writeAll(std::string_view(&byte, 1))
                        || !service_.pauseWhileRunning(*reply_.dripPause))
                        return false;
                    ++sent_;
                }
            } else {
                if (!stream_.writeAll(part))
                    return false;
                sent_ += part.size();
            }
            // Reaching the limit exactly with the last byte still counts as success, so the
            // connection may be kept.
            return part.size() == bytes.size();
        }

    private:
        Impl& service_;
        ByteStream& stream_;
        const Reply& reply_;
        std::uint64_t sent_ = 0;
    };

    // Whether to keep the connection for another request.
    enum class After { KeepOpen, CloseOrderly, CloseAbruptly };

    void acceptLoop();
    void serve(Connection& connection);
    After serveRequests(ByteStream& stream, std::size_t connectionIndex);
    After sendReply(ByteStream& stream, const Reply& reply, bool keepAlive);
    Reply answer(const Request& request);
    bool pauseWhileRunning(std::chrono::milliseconds pause);
    void reapFinishedConnections();
    void stop();

    // Null means plain HTTP; usesTls() and serve() both decide by it.
    detail::SslCtxPtr tls_;
    UniqueFd listener_;
    // The acceptor polls this end together with the listener, and stop() writes to the other end
    // to get it out of poll().
    UniqueFd wakeRead_;
    UniqueFd wakeWrite_;
    std::uint16_t port_ = 0;
    std::thread acceptor_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_; // a request or connection was recorded, or stop began
    std::shared_ptr<const Handler> handler_;
    std::vector<Request> requests_;
    // Holds unique_ptrs so that a Connection keeps its address, since its thread refers to it
    // while the list changes.
    std::list<std::unique_ptr<Connection>> connections_;
    std::size_t accepted_ = 0;
    std::size_t tlsFailures_ = 0;
    // Set once by stop() and not cleared again; waits that must end at shutdown test it.
    bool stopping_ = false;
};

// The acceptor starts last, when the handler, the listener and the wake pipe it uses exist. A
// failure before that throws with no thread running.
FakeService::Impl::Impl(Handler handler, const TlsOptions* tls)
{
    setHandler(std::move(handler));
    if (tls)
        tls_ = detail::makeServerContext(*tls);

    listener_ = detail::listenLoopback("fake service", 128, port_);

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("fake service: pipe: ") + std::strerror(errno));
    wakeRead_.reset(pipeFds[0]);
    wakeWrite_.reset(pipeFds[1]);

    acceptor_ = std::thread([this] { acceptLoop(); });
}

void FakeService::Impl::acceptLoop()
{
    for (;;) {
        pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Checked before the listener, so a pending connection does not delay shutdown.
        if (fds[1].revents != 0)
            return;
        UniqueFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!fd)
            continue;
        const int one = 1;
        ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

        // Held until the connection is in the list. So either stop() has set stopping_ first and
        // the new socket is closed on return, or stop() finds the connection in the list and can
        // join it.
        std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        // Finished threads are collected when a new connection arrives; those left over are joined
        // by stop().
        reapFinishedConnections();
        auto connection = std::make_unique<Connection>();
        // The count before this connection is its index. accepted_ rises once the thread has
        // started, so a failed start leaves no gap.
        connection->index = accepted_;
        connection->fd = fd.get();
        Connection& started = *connection;
        try {
            started.thread = std::thread([this, &started] { serve(started); });
        } catch (const std::system_error&) {
            continue; // no thread for it: the connection is closed again
        }
        // From here serve() owns the descriptor. Even if the thread is already done with it, it
        // cannot close it yet, because closing needs the mutex held here; this avoids closing it
        // twice.
        fd.release();
        connections_.push_back(std::move(connection));
        ++accepted_;
        changed_.notify_all();
    }
}

// The caller must hold mutex_. Joining under it cannot deadlock, because serve() sets `finished`
// after its last use of the mutex.
void FakeService::Impl::reapFinishedConnections()
{
    for (auto it = connections_.begin(); it != connections_.end();) {
        if ((*it)->finished) {
            (*it)->thread.join();
            it = connections_.erase(it);
        } else {
            ++it;
        }
    }
}

// Body of a connection's thread: does the TLS handshake if there is one, serves requests until the
// connection has to end, then closes the socket and marks the connection finished.
void FakeService::Impl::serve(Connection& connection)
{
    After after = After::CloseAbruptly;
    if (!tls_) {
        detail::SocketStream stream(connection.fd);
        after = serveRequests(stream, connection.index);
    } else {
        detail::SslPtr ssl(SSL_new(tls_.get()));
        bool handshaken = false;
        if (ssl && SSL_set_fd(ssl.get(), connection.fd) == 1) {
            // OpenSSL writes to the socket itself, and writing to a peer that has gone can raise
            // SIGPIPE, which by default ends the process.
            detail::SigpipeBlocker noSigpipe;
            handshaken = SSL_accept(ssl.get()) == 1;
        }
        detail::takeOpenSslErrors(); // a failed handshake leaves its reasons queued on this thread
        if (handshaken) {
            detail::TlsStream stream(std::move(ssl));
            after = serveRequests(stream, connection.index);
            // An abrupt end skips this step, so the client sees the connection break off without a
            // regular TLS finish.
            if (after == After::CloseOrderly)
                stream.finish();
        } else {
            std::lock_guard lock(mutex_);
            // stop() shuts down sockets that may be in the middle of a handshake, and those
            // failures must not count as the client's.
            if (!stopping_)
                ++tlsFailures_;
        }
        detail::takeOpenSslErrors();
    }
    {
        std::lock_guard lock(mutex_);
        ::close(connection.fd);
        // Tells stop() that there is no socket left to shut down.
        connection.fd = -1;
    }
    connection.finished = true;
}

// Handles the requests of one connection in turn; the next is read after the reply to the previous
// one has been sent. The result tells serve() how to end the connection.
FakeService::Impl::After FakeService::Impl::serveRequests(ByteStream& stream,
                                                          std::size_t connectionIndex)
{
    HttpReader reader(stream);
    for (;;) {
        HttpReader::Head head;
        HttpReader::Status status = reader.readHead(head);
        if (status == HttpReader::Status::Malformed) {
            stream.writeAll(errorReply(400, "Bad Request", "malformed request head"));
            return After::CloseOrderly;
        }
        if (status == HttpReader::Status::TooLarge) {
            stream.writeAll(
                errorReply(431, "Request Header Fields Too Large", "request head too large"));
            return After::CloseOrderly;
        }
        // Here the head did not arrive in full or the client is done, so there is nothing to
        // answer.
        if (status != HttpReader::Status::Ok)
            return After::CloseAbruptly;

        Request request;
        request.method = std::move(head.first);
        request.target = std::move(head.second);
        request.version = std::move(head.third);
        request.headers = std::move(head.headers);
        request.connectionIndex = connectionIndex;
        // A client that sends this header may hold back its body until it gets the interim reply,
        // so it must go out before the body is read.
        if (const auto expect = request.header("Expect");
            expect && equalsIgnoringCase(*expect, "100-continue"))
            stream.writeAll("HTTP/1.1 100 Continue\r\n\r\n");
        status = reader.readBody(request.headers, request.body);
        if (status == HttpReader::Status::Malformed) {
            stream.writeAll(errorReply(400, "Bad Request", "malformed request body framing"));
            return After::CloseOrderly;
        }
        if (status != HttpReader::Status::Ok)
            return After::CloseAbruptly;

        {
            // Recorded before the handler runs, so a test can wait for a request whose answer is
            // delayed or withheld. A copy is stored because the request is still needed below.
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        changed_.notify_all();

        const After after = sendReply(stream, answer(request), clientKeepsAlive(request));
        if (after != After::KeepOpen)
            return after;
    }
}

// Calls the handler on a copy of the pointer and outside the lock, so a slow handler holds up its
// own connection alone and may itself query the service or replace the handler.
Reply FakeService::Impl::answer(const Request& request)
{
    std::shared_ptr<const Handler> handler;
    {
        std::lock_guard lock(mutex_);
        handler = handler_;
    }
    // Tests both the pointer and the function inside it, since calling an empty std::function
    // throws.
    if (!handler || !*handler)
        return Reply::http(500, "Internal Server Error", "fake service has no handler")
            .closingConnection();
    try {
        // An exception leaving the connection's thread would end the whole test process, so it is
        // turned into a 500 reply that shows its message.
        return (*handler)(request);
    } catch (const std::exception& error) {
        return Reply::http(500, "Internal Server Error",
                           std::string("handler threw: ") + error.what())
            .withContentType("text/plain")
            .closingConnection();
    }
}

FakeService::Impl::After FakeService::Impl::sendReply(ByteStream& stream, const Reply& reply,
                                                      bool keepAlive)
{
    // The wait ends early when the service stops, so a long delay does not hold up destruction.
    if (reply.delay.count() > 0 && !pauseWhileRunning(reply.delay))
        return After::CloseAbruptly;

    const bool closing = reply.closeAfter || !keepAlive;
    ReplyWriter writer(*this, stream, reply);
    switch (reply.kind) {
    case Reply::Kind::CloseWithoutAnswer:
        return After::CloseAbruptly;
    // Keeps the connection open and silent until stop() begins; the client hanging up does not end
    // this wait.
    case Reply::Kind::NeverAnswer: {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return stopping_; });
        return After::CloseAbruptly;
    }
    case Reply::Kind::Raw:
        // The bytes go out as they are, with no head added; `closing` still decides what happens
        // to the connection afterwards.
        if (!writer.write(reply.raw))
            return After::CloseAbruptly;
        break;
    case Reply::Kind::Http:
        // Head and body pass through the same writer, so a send limit counts the bytes of the head
        // too and can cut the reply inside it.
        if (!writer.write(replyHead(reply, reply.body.size(), closing) + reply.body))
            return After::CloseAbruptly;
        break;
    case Reply::Kind::Streamed: {
        if (!writer.write(replyHead(reply, reply.streamedLength, closing)))
            return After::CloseAbruptly;
        std::string chunk(64 * 1024, '\0');
        for (std::uint64_t offset = 0; offset < reply.streamedLength;) {
            // A length of 100000 is asked for as 65536 bytes and then 34464, so a large body is
            // never held in memory whole.
            const std::size_t capacity = static_cast<std::size_t>(
                std::min<std::uint64_t>(chunk.size(), reply.streamedLength - offset));
            const std::size_t produced =
                reply.generator ? reply.generator(offset, chunk.data(), capacity) : 0;
            // A generator that returns 0 too early leaves the announced length unmet, so the
            // connection must break off. The min guards against a generator that reports more than
            // the buffer holds.
            if (produced == 0
                || !writer.write(std::string_view(chunk.data(), std::min(produced, capacity))))
                return After::CloseAbruptly;
            offset += std::min(produced, capacity);
            std::lock_guard lock(mutex_);
            // Checked after each chunk, so a very long stream ends soon after stop() begins.
            if (stopping_)
                return After::CloseAbruptly;
        }
        break;
    }
    }
    return closing ? After::CloseOrderly : After::KeepOpen;
}

// True when the full pause has passed, false when the service is stopping. Notifications for new
// requests wake the wait too, but the condition sends it back to sleep for the rest of the time.
bool FakeService::Impl::pauseWhileRunning(std::chrono::milliseconds pause)
{
    std::unique_lock lock(mutex_);
    return !changed_.wait_for(lock, pause, [this] { return stopping_; });
}

void FakeService::Impl::stop()
{
    {
        std::lock_guard lock(mutex_);
        // A second call does nothing, so the threads are joined once.
        if (stopping_)
            return;
        stopping_ = true;
    }
    changed_.notify_all();
    const char wake = 1;
    // The byte is not read by anyone, so it stays in the pipe and is seen even if the acceptor
    // reaches poll() later.
    while (::write(wakeWrite_.get(), &wake, 1) < 0 && errno == EINTR) {
    }
    // Once the acceptor has ended, no connection can be added to the list that is emptied below.
    if (acceptor_.joinable())
        acceptor_.join();

    std::list<std::unique_ptr<Connection>> connections;
    {
        std::lock_guard lock(mutex_);
        for (const auto& connection : connections_)
            if (connection->fd >= 0)
                ::shutdown(connection->fd,
                           SHUT_RDWR); // wakes a thread blocked in read, write or handshake
        // Moved to a local list so that the joins below run without the lock; serve() needs mutex_
        // to close its socket and would otherwise wait forever.
        connections.swap(connections_);
    }
    for (const auto& connection : connections)
        connection->thread.join();
}

FakeService::FakeService(Handler handler)
    : impl_(std::make_unique<Impl>(std::move(handler), nullptr))
{
}

// Impl reads the options through this pointer during construction and does not store it.
FakeService::FakeService(Handler handler, const TlsOptions& tls)
    : impl_(std::make_unique<Impl>(std::move(handler), &tls))
{
}

// Defined here, where Impl is a complete type, as unique_ptr needs that to delete it. Deleting it
// stops the service.
FakeService::~FakeService() = default;

std::uint16_t FakeService::port() const
{
    return impl_->port();
}
bool FakeService::usesTls() const
{
    return impl_->usesTls();
}

std::string FakeService::url() const
{
    return url(usesTls() ? "localhost" : "127.0.0.1");
}

std::string FakeService::url(const std::string& host) const
{
    return std::string(usesTls() ? "https://" : "http://") + host + ":" + std::to_string(port());
}

void FakeService::setHandler(Handler handler)
{
    impl_->setHandler(std::move(handler));
}
std::vector<Request> FakeService::requests() const
{
    return impl_->requests();
}
Request FakeService::request(std::size_t index) const
{
    return impl_->request(index);
}
std::size_t FakeService::requestCount() const
{
    return impl_->requestCount();
}
void FakeService::clearRequests()
{
    impl_->clearRequests();
}

// Waits for a total of at least `count` since the last clearRequests(), not for that many new
// ones; requests already recorded count.
bool FakeService::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const
{
    return impl_->waitFor(timeout, [&] { return impl_->requestsUnlocked() >= count; });
}

std::size_t FakeService::connectionCount() const
{
    return impl_->accepted();
}

// The total does not fall when connections close, and it includes those whose TLS handshake fails.
bool FakeService::waitForConnections(std::size_t count, std::chrono::milliseconds timeout) const
{
    return impl_->waitFor(timeout, [&] { return impl_->acceptedUnlocked() >= count; });
}

std::size_t FakeService::tlsHandshakeFailures() const
{
    return impl_->tlsHandshakeFailures();
}

} // namespace zel::testing
