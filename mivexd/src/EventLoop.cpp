/*
 * Drives the client connections through a single poll() loop, with a phase per connection that
 * decides what a ready socket or a passed deadline means. Bytes go from receive() into the
 * framing, examine() turns the framing's state into a phase, and handOn() passes a whole request
 * to the dispatch function. The reply returns through a mutex-guarded queue and a wake-up pipe,
 * and startWriting(), write() and finishReply() send it and go back to reading. Ending a
 * connection only marks it closed; run() erases the marked ones at the start of a turn, so
 * references held during a turn stay valid.
 */
#include "EventLoop.h"

#include "Metrics.h"

#include "Channel.h"
#include "TlsContext.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <stdexcept>

namespace zel::mivexd {

namespace {

constexpr int kTickMs = 200; // how often deadlines are checked when nothing happens
// Bounds both one read from a client and one piece read from a reply's source.
constexpr std::size_t kReadBytes = 64 * 1024;
constexpr std::size_t kMostPerTurn = 4u << 20; // bytes one connection moves before the others' turn
// Connections beyond this stay in the listen queue; poll() reports the listener again on the next
// turn.
constexpr std::size_t kAcceptsPerTurn = 64;
// Most that one sendFile() call is asked for, so a plain connection that takes everything moves
// four such pieces before its turn ends at kMostPerTurn.
constexpr std::size_t kFilePiece = 1u << 20;
// What a request is counted at while it is read, parsed, stored and
// answered, in bytes of its body: the body, the runtime's decoded copy, the
// stored value and a reply of the same size. Smaller bodies than kSmallBody
// are not counted.
constexpr std::uint64_t kCostPerBodyByte = 4;
// A body of exactly this size is counted already: 256 KiB times 4 reserves 1 MiB.
constexpr std::uint64_t kSmallBody = 256 * 1024;

std::string seconds(std::chrono::seconds s)
{
    return std::to_string(s.count()) + " s";
}

/// The client's address as text; an IPv4 address mapped into IPv6 as IPv4.
std::string peerText(const sockaddr_storage& address)
{
    // The question mark stays for an address family that is neither IPv4 nor IPv6.
    char text[INET6_ADDRSTRLEN] = "?";
    if (address.ss_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text,
                    sizeof text);
    } else if (address.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
        // In a mapped address the last four of the sixteen bytes are the IPv4 address, hence the
        // offset 12 below.
        if (IN6_IS_ADDR_V4MAPPED(&in6))
            ::inet_ntop(AF_INET, &in6.s6_addr[12], text, sizeof text);
        else
            ::inet_ntop(AF_INET6, &in6, text, sizeof text);
    }
    return text;
}

} // namespace

/// One client connection. Only the loop's thread touches it.
struct EventLoop::Connection
{
    enum class Phase {
        Handshake, ///< TLS handshake not done yet
        Idle,      ///< kept alive, no byte of the next request yet
        Head,      ///< part of a request head
        Body,      ///< the head, part of the body
        Busy,      ///< the request is with a worker
        Writing,   ///< the reply is going out
        Lingering, ///< a refusal went out; what the client still sends is read and dropped
    };

    Connection(std::uint64_t id, int fd, ssl_st* session, std::string peer, FramingLimits limits)
        : id(id), channel(fd, session), peer(std::move(peer)), framing(limits)
    {
    }

    // Restarts the phase's deadline and its rate window together, so bytes moved in an earlier
    // phase never count towards the rate of the next one.
    void enter(Phase next, Clock::time_point now)
    {
        phase = next;
        since = now;
        windowStart = now;
        windowBytes = 0;
    }
    // Marks the connections that makeRoom() gives up first. Idle is left out, since no byte of a
    // request has come yet.
    bool halfSent() const
    {
        return phase == Phase::Handshake || phase == Phase::Head || phase == Phase::Body;
    }

    // Workers know a connection by this number alone. Numbers are handed out once, so a late reply
    // cannot reach a newer connection.
    const std::uint64_t id;
    Channel channel;
    const std::string peer;
    RequestFraming framing;
    Phase phase = Phase::Idle;
    Clock::time_point since = Clock::now(); ///< start of the phase
    Clock::time_point windowStart = since;  ///< of the rate window
    std::uint64_t windowBytes = 0;          ///< moved in the rate window
    // What poll() is asked for. It follows what the channel last reported, not the direction of
    // the transfer, because a TLS read can need the socket writable and a TLS write can need it
    // readable.
    Channel::Wait waitsFor = Channel::Wait::Readable;
    bool closed = false;
    // Counts requests handed on, raised before their replies exist; requests refused by the loop
    // itself are not in it.
    int answered = 0;
    std::uint64_t reserved = 0; ///< of the loop's request memory

    // The reply going out: `out`, then the source through `piece`.
    std::string out;
    // The bytes of `out` before this offset have gone out. `out` may begin with an unsent rest of
    // the interim reply.
    std::size_t outSent = 0;
    Reply reply;
    // Counts source bytes the channel has taken, not bytes read from the source, so it is also the
    // offset for the next sendFile().
    std::uint64_t sourceSent = 0;
    std::string piece;
    std::size_t pieceSent = 0;
    // Set when the first bytes of a request are examined; the logged duration of a reply runs from
    // here and so includes the time to receive the request.
    Clock::time_point requestStarted = since;
};

EventLoop::EventLoop(EventLoopSettings settings, int listening, const TlsContext* tls,
                     Dispatch dispatch)
    : settings_(std::move(settings)),
      listening_(listening),
      tls_(tls),
      dispatch_(std::move(dispatch))
{
    // Both ends are non-blocking: the loop drains the pipe until it is empty, and a worker calling
    // wake() must not hang on a full one.
    if (::pipe2(wakeFds_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("cannot make the wake-up pipe");
}

EventLoop::~EventLoop()
{
    for (int fd : wakeFds_)
        if (fd >= 0)
            ::close(fd);
    // beginStopping() sets this to -1 after closing the socket, which keeps it from being closed
    // twice.
    if (listening_ >= 0)
        ::close(listening_);
}

void EventLoop::wake()
{
    // The value of the byte means nothing. If the write fails because the pipe is full, unread
    // bytes are there to wake the loop anyway, so the result can be ignored.
    char byte = 0;
    [[maybe_unused]] auto written = ::write(wakeFds_[1], &byte, 1);
}

void EventLoop::complete(std::uint64_t connection, Reply reply)
{
    {
        // The reply is queued before wake(), so the loop finds it once the byte has woken it. The
        // lock is released first, and the loop does not wake up just to wait for it.
        std::lock_guard lock(mutex_);
        completed_.emplace_back(connection, std::move(reply));
    }
    wake();
}

void EventLoop::stop()
{
    // Set before the wake-up, for the same reason as in complete(): the loop must see the flag
    // when it comes round.
    stopRequested_ = true;
    wake();
}

void EventLoop::takeCompletions()
{
    std::vector<std::pair<std::uint64_t, Reply>> done;
    {
        std::lock_guard lock(mutex_);
        // Swapping empties the queue in one short step, so workers are not held up while the
        // replies are being written.
        done.swap(completed_);
    }
    for (auto& [id, reply] : done) {
        auto it = connections_.find(id);
        // The connection may have ended and been erased while the worker computed; its reply is
        // then discarded.
        if (it == connections_.end())
            continue;
        try {
            startWriting(*it->second, std::move(reply));
        } catch (const std::bad_alloc&) {
            drop(*it->second, "dropped: out of memory");
        }
    }
}

void EventLoop::run()
{
    std::vector<pollfd> fds;
    std::vector<Connection*> polled;
    for (;;) {
        takeCompletions();
        if (stopRequested_ && !stopping_)
            beginStopping();
        // The one place where connections are destroyed. It runs before the pointers in `polled`
        // are gathered, so none of them can dangle during the turn.
        for (auto it = connections_.begin(); it != connections_.end();)
            it = it->second->closed ? connections_.erase(it) : std::next(it);
        if (stopping_ && connections_.empty()) {
            flushLogBursts(true);
            return;
        }

        fds.clear();
        polled.clear();
        fds.push_back({wakeFds_[0], POLLIN, 0});
        // Once stopping, the descriptor is -1, which poll() skips. The entry stays so that the
        // connections still begin at index 2.
        fds.push_back({listening_, static_cast<short>(stopping_ ? 0 : POLLIN), 0});
        bool buffered = false;
        for (auto& [id, c] : connections_) {
            // A connection whose request is with a worker is not polled; otherwise unread
            // pipelined bytes would make poll() return at once, over and over.
            if (c->phase == Connection::Phase::Busy)
                continue;
            short events = c->waitsFor == Channel::Wait::Writable ? POLLOUT : POLLIN;
            if (c->outSent < c->out.size() && c->phase != Connection::Phase::Writing)
                events |= POLLOUT; // an interim "100 Continue"
            fds.push_back({c->channel.fd(), events, 0});
            polled.push_back(c.get());
            // Bytes already held by the channel do not make the socket readable, so poll() must
            // not sleep while there are some.
            buffered = buffered || c->channel.hasBuffered();
        }
        if (::poll(fds.data(), fds.size(), buffered ? 0 : kTickMs) < 0 && errno != EINTR)
            throw std::runtime_error("poll failed");

        if (fds[0].revents) {
            char drain[256];
            // Many wake-ups collapse into one here. Draining comes before takeCompletions() on the
            // next turn, so a reply queued after the drain leaves a new byte and is not missed.
            while (::read(wakeFds_[0], drain, sizeof drain) > 0) {
            }
        }
        for (std::size_t i = 0; i < polled.size(); ++i) {
            Connection& c = *polled[i];
            // The first two entries of `fds` are the pipe and the listener, hence the offset. An
            // earlier event in this turn may have closed the connection, so that is checked again.
            if (c.closed || !(fds[i + 2].revents || c.channel.hasBuffered()))
                continue;
            // A request that asks for more memory than there is ends; the
            // service does not.
            try {
                onEvent(c);
            } catch (const std::bad_alloc&) {
                drop(c, "dropped: out of memory");
            }
        }
        const auto now = Clock::now();
        for (auto& [id, c] : connections_)
            if (!c->closed)
                checkDeadlines(*c, now);
        if (now - lastLogFlush_ >= std::chrono::seconds(1)) {
            flushLogBursts();
            lastLogFlush_ = now;
        }
        // New connections come after the deadline checks, so places freed by connections that just
        // timed out are available without evicting another one.
        if (fds[1].revents)
            acceptAll();
    }
}

void EventLoop::acceptAll()
{
    for (std::size_t i = 0; i < kAcceptsPerTurn; ++i) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        const int fd = ::accept4(listening_, reinterpret_cast<sockaddr*>(&address), &length,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        // Usually the queue is empty. On other errors too the batch just ends, and the next turn
        // tries again if poll() reports the listener.
        if (fd < 0)
            return;
        // A reply leaves in several writes (TLS records, a head before a
        // streamed body); Nagle's algorithm would hold each later one until
        // the client's delayed acknowledgement of the first.
        const int noDelay = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
        std::string peer = peerText(address);
        // Room is made before the TLS session is created, so a connection that is refused costs no
        // session.
        if (!makeRoom()) {
            RequestRecord record;
            record.set("connection", "refused: connection limit "
                                         + std::to_string(settings_.maxConnections)
                                         + " reached, every connection busy");
            logRequest(peer, record, {});
            ::close(fd);
            continue;
        }
        ssl_st* session = nullptr;
        if (tls_ && !(session = tls_->newSession(fd))) {
            RequestRecord record;
            record.set("connection", "dropped: out of memory for TLS");
            logRequest(peer, record, {});
            ::close(fd);
            continue;
        }
        // beginStopping() compares this counter before and after a batch to tell whether a
        // connection was taken in.
        const std::uint64_t id = nextId_++;
        auto connection =
            std::make_unique<Connection>(id, fd, session, std::move(peer), settings_.framing);
        Connection& c = *connection;
        connections_.emplace(id, std::move(connection));
        Metrics::instance().connectionOpened();
        c.enter(tls_ ? Connection::Phase::Handshake : Connection::Phase::Idle, Clock::now());
        onEvent(c); // the first bytes are often there already
    }
}

bool EventLoop::makeRoom()
{
    std::size_t open = 0;
    // Connections closed in this turn are still in the map and must not count against the limit.
    for (const auto& [id, c] : connections_)
        open += !c->closed;
    if (open < settings_.maxConnections)
        return true;
    // Half-sent requests (and handshakes) go first, oldest first: they are
    // what a flood of slow clients is made of. Then the longest idle one.
    Connection* victim = nullptr;
    for (auto& [id, c] : connections_) {
        // Connections being served or written to are never chosen. If all the open ones are such,
        // the newcomer is refused instead.
        if (c->closed
            || (!c->halfSent() && c->phase != Connection::Phase::Idle
                && c->phase != Connection::Phase::Lingering))
            continue;
        // Being half-sent outweighs age: a request head begun one second ago is dropped before a
        // connection idle for a hundred. Age, counted from the start of the phase, decides only
        // between equals.
        if (!victim || c->halfSent() > victim->halfSent()
            || (c->halfSent() == victim->halfSent() && c->since < victim->since))
            victim = c.get();
    }
    if (!victim)
        return false;
    drop(*victim, std::string("dropped: connection limit ")
                      + std::to_string(settings_.maxConnections) + " reached, "
                      + (victim->halfSent() ? "oldest half-sent request" : "longest idle"));
    return true;
}

void EventLoop::onEvent(Connection& c)
{
    switch (c.phase) {
    case Connection::Phase::Handshake:
        switch (c.channel.handshake()) {
        case Channel::Handshake::Pending:
            c.waitsFor = c.channel.handshakeWait();
            return;
        case Channel::Handshake::Failed:
            drop(c, "dropped: TLS handshake failed: " + c.channel.handshakeFailure());
            return;
        case Channel::Handshake::Done:
            c.enter(Connection::Phase::Idle, Clock::now());
            c.waitsFor = Channel::Wait::Readable;
            break;
        }
        // The break above leaves only the inner switch. A finished handshake goes straight on to
        // reading, since the first request may already sit in the channel, where poll() would not
        // report it.
        [[fallthrough]];
    case Connection::Phase::Idle:
    case Connection::Phase::Head:
    case Connection::Phase::Body:
        if (c.outSent < c.out.size())
            write(c); // the interim reply
        // Sending the interim reply may have found the peer gone and closed the connection.
        if (!c.closed)
            receive(c, false);
        return;
    case Connection::Phase::Writing:
        write(c);
        return;
    case Connection::Phase::Lingering:
        discard(c);
        return;
    case Connection::Phase::Busy:
        return;
    }
}

void EventLoop::linger(Connection& c)
{
    // The client may still be sending the request that was refused (a body
    // over the size bound): closing now would reset the connection, and the
    // reset would take the refusal with it before the client reads it. So
    // the reply is ended with a FIN, and what still comes is read and
    // dropped until the client closes, stops sending, or the body time-out.
    ::shutdown(c.channel.fd(), SHUT_WR);
    // Entering the phase restarts its clock, so the body time-out is measured from the end of the
    // reply.
    c.enter(Connection::Phase::Lingering, Clock::now());
    c.waitsFor = Channel::Wait::Readable;
    discard(c);
}

void EventLoop::discard(Connection& c)
{
    char scratch[16 * 1024];
    for (std::size_t moved = 0; moved < kMostPerTurn;) {
        const Channel::Io io = c.channel.receive(scratch, sizeof scratch);
        if (io.closed)
            return close(c);
        if (io.bytes == 0) {
            c.waitsFor = io.wait == Channel::Wait::Nothing ? Channel::Wait::Readable : io.wait;
            return;
        }
        moved += io.bytes;
        // The window count tells checkDeadlines() that the client is still sending; a window
        // without a byte ends the lingering.
        c.windowBytes += io.bytes;
    }
}

// Moves bytes from the channel into the framing until nothing more is there, the turn's share is
// used up, or a request is whole or refused. With `drainOnly`, used when stopping, it only gathers
// what has arrived and leaves the phase alone; the caller or finishReply() examines it later.
void EventLoop::receive(Connection& c, bool drainOnly)
{
    std::size_t moved = 0;
    while (!c.closed && moved < kMostPerTurn) {
        const std::size_t wanted = c.framing.wanted();
        // Normally the framing's need bounds the read, and a need of zero ends it. A drain reads
        // on regardless, asking for at least one byte, to take in pipelined requests.
        if (wanted == 0 && !drainOnly)
            break;
        const std::size_t most = std::min(kReadBytes, std::max<std::size_t>(wanted, 1));
        char* space = c.framing.space(most);
        (void)space;
        const Channel::Io io = c.channel.receive(space, most);
        c.framing.commit(io.bytes);
        if (io.closed) {
            // An end in the middle of a request is logged, one between requests is not. While a
            // request is being served or answered the connection stays open, because a client may
            // close its sending side and still read the reply.
            if (c.phase == Connection::Phase::Head)
                drop(c, "closed by the peer before its request head was complete");
            else if (c.phase == Connection::Phase::Body)
                drop(c, "closed by the peer before its body was complete");
            else if (c.phase != Connection::Phase::Busy && c.phase != Connection::Phase::Writing)
                close(c);
            return;
        }
        if (io.bytes == 0) {
            c.waitsFor = io.wait;
            break;
        }
        moved += io.bytes;
        c.windowBytes += io.bytes;
        if (drainOnly)
            continue;
        examine(c);
        // The request was handed on or a reply was started. What the connection waits for is now
        // up to that path and must not be overwritten by another read.
        if (c.phase != Connection::Phase::Idle && c.phase != Connection::Phase::Head
            && c.phase != Connection::Phase::Body)
            return;
    }
}

// Called after new bytes arrive, and again after a reply, since the framing may then hold the next
// pipelined request. It may hand on a request, start a reply or close the connection, so callers
// check the phase afterwards.
void EventLoop::examine(Connection& c)
{
    const auto now = Clock::now();
    switch (c.framing.state()) {
    case RequestFraming::State::Empty:
        return;
    case RequestFraming::State::Head:
        // Only the first bytes start the phase. Later ones leave its clock running, so a client
        // cannot stretch the head time-out by trickling.
        if (c.phase == Connection::Phase::Idle) {
            c.enter(Connection::Phase::Head, now);
            c.requestStarted = now;
        }
        return;
    case RequestFraming::State::Body:
        // Memory is reserved as soon as the head announces the length, before more of the body is
        // read. When reserve() returns false it has already started the 503 reply.
        if (!c.reserved && !reserve(c))
            return;
        if (c.phase != Connection::Phase::Body) {
            // Head and first body bytes can come in one read, which skips the Head phase, so the
            // request's start is set here.
            if (c.phase == Connection::Phase::Idle)
                c.requestStarted = now;
            c.enter(Connection::Phase::Body, now);
            // Once part of the body is here the client is no longer waiting for permission, and
            // the interim reply is left out.
            if (c.framing.head().expectsContinue && c.framing.bodyArrived() == 0) {
                c.out += "HTTP/1.1 100 Continue\r\n\r\n";
                write(c);
            }
        }
        return;
    case RequestFraming::State::Complete:
        if (c.phase == Connection::Phase::Idle)
            c.requestStarted = now;
        // A request that arrived whole never passed through the Body state, so its reservation is
        // made here.
        if (!c.reserved && !reserve(c))
            return;
        handOn(c);
        return;
    case RequestFraming::State::Refused: {
        Reply reply = textReply(c.framing.refusal().status, c.framing.refusal().why);
        reply.record.set("request", c.framing.refusal().why);
        if (c.phase == Connection::Phase::Idle)
            c.requestStarted = now;
        startWriting(c, std::move(reply));
        return;
    }
    }
}

void EventLoop::handOn(Connection& c)
{
    HttpRequest request = c.framing.take();
    // With a limit of 100, the first request sees 99 left; the hundredth sees 0 and is answered
    // without keep-alive.
    request.requestsLeft = settings_.maxRequestsPerConnection - ++c.answered;
    if (request.requestsLeft <= 0)
        request.keepAlive = false;
    // While stopping, the connection stays open only for the whole requests
    // it holds already.
    if (stopping_ && c.framing.state() != RequestFraming::State::Complete)
        request.keepAlive = false;
    c.enter(Connection::Phase::Busy, Clock::now());
    dispatch_(c.id, std::move(request), c.peer);
}

void EventLoop::startWriting(Connection& c, Reply reply)
{
    // Only the sent part is removed. If 10 of the 25 bytes of the interim reply are out, the other
    // 15 must still go before the final reply, or the client would see a broken response.
    c.out.erase(0, c.outSent);
    c.outSent = 0;
    c.out += reply.bytes;
    reply.bytes.clear();
    c.reply = std::move(reply);
    c.sourceSent = 0;
    c.piece.clear();
    c.pieceSent = 0;
    c.enter(Connection::Phase::Writing, Clock::now());
    c.waitsFor = Channel::Wait::Writable;
    // Tried at once, so a reply that fits the socket's buffer needs no further round of poll().
    write(c);
}

// Each pass sends from the first stage that has bytes left: `out`, then the rest of `piece`, then
// the source. It stops when the channel would block, the turn's share is used up, or the reply
// ends. Outside the Writing phase it sends only the interim reply.
void EventLoop::write(Connection& c)
{
    std::size_t moved = 0;
    Reply& reply = c.reply;
    const bool writing = c.phase == Connection::Phase::Writing;
    while (moved < kMostPerTurn) {
        Channel::Io io;
        if (c.outSent < c.out.size()) {
            io = c.channel.send(c.out.data() + c.outSent, c.out.size() - c.outSent);
            c.outSent += io.bytes;
        } else if (!writing) {
            return; // only an interim reply was due
        } else if (c.pieceSent < c.piece.size()) {
            io = c.channel.send(c.piece.data() + c.pieceSent, c.piece.size() - c.pieceSent);
            c.pieceSent += io.bytes;
            c.sourceSent += io.bytes;
        } else if (c.sourceSent < reply.sourceBytes) {
            const std::uint64_t left = reply.sourceBytes - c.sourceSent;
            // Over TLS the bytes must be encrypted in this process, so the file cannot be sent
            // directly and is read through `piece` instead.
            auto range = c.channel.secure() ? std::nullopt : reply.source->fileRange();
            if (range) {
                io = c.channel.sendFile(
                    range->fd, range->offset + c.sourceSent,
                    static_cast<std::size_t>(std::min<std::uint64_t>(left, kFilePiece)));
                c.sourceSent += io.bytes;
                // No bytes, yet nothing to wait for: the file ended before the length promised to
                // the client.
                if (io.bytes == 0 && !io.closed && io.wait == Channel::Wait::Nothing)
                    return endReply(c, "cut short: the file shrank");
            } else {
                c.piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(left, kReadBytes)));
                std::size_t n = 0;
                try {
                    n = reply.source->read(c.piece.data(), c.piece.size());
                } catch (const std::exception& e) {
                    return endReply(c, std::string("cut short: ") + e.what());
                }
                if (n == 0)
                    return endReply(c, "cut short: the file shrank");
                c.piece.resize(n);
                c.pieceSent = 0;
                // Nothing was sent in this pass, so the checks on `io` below do not apply; the
                // next pass sends the piece.
                continue;
            }
        } else {
            return finishReply(c);
        }
        if (io.closed)
            return writing ? endReply(c, "ended by the peer or a write time-out")
                           : drop(c, "closed by the peer before its body was complete");
        if (io.bytes == 0) {
            c.waitsFor = io.wait;
            return;
        }
        moved += io.bytes;
        Metrics::instance().sent(io.bytes);
        if (writing)
            c.windowBytes += io.bytes;
    }
    // The turn's share is used up with the socket possibly still writable. A 10 MiB file thus
    // takes at least three turns, with other connections served in between.
    c.waitsFor = Channel::Wait::Writable;
}

bool EventLoop::reserve(Connection& c)
{
    const std::uint64_t body = c.framing.head().bodyBytes();
    if (body < kSmallBody)
        return true;
    const std::uint64_t cost = body * kCostPerBodyByte;
    // With a budget of 1024 MiB, a 200 MiB body reserves 800; a 100 MiB one beside it would need
    // 400 more and is refused. A 300 MiB body needs 1200, but passes when nothing else is
    // reserved, since it could otherwise never be served.
    if (reserved_ > 0 && reserved_ + cost > settings_.requestMemory) {
        const std::string why = "refused: too many large requests at once";
        Reply reply = textReply(503, why + "; try again later");
        reply.record.set("request", why);
        startWriting(c, std::move(reply));
        return false;
    }
    reserved_ += cost;
    c.reserved = cost;
    return true;
}

// Clearing the connection's share makes a second call harmless; finishReply() and the close() that
// may follow it both come here.
void EventLoop::release(Connection& c)
{
    reserved_ -= c.reserved;
    c.reserved = 0;
}

void EventLoop::finishReply(Connection& c)
{
    release(c);
    logRequest(c.peer, c.reply.record, Clock::now() - c.requestStarted);
    // Read before the reply is reset on the next line.
    const bool keep = c.reply.keepAlive;
    c.reply = Reply();
    c.out.clear();
    c.outSent = 0;
    c.piece = std::string();
    // Lingering is for requests the framing refused, where unread input may still be coming. While
    // stopping it is skipped, so as not to delay the end of run().
    if (!keep && c.framing.state() == RequestFraming::State::Refused && !stopping_)
        return linger(c);
    if (!keep)
        return close(c);
    c.enter(Connection::Phase::Idle, Clock::now());
    c.waitsFor = Channel::Wait::Readable;
    if (stopping_) {
        // Only whole requests that are here already are still answered.
        if (c.framing.state() == RequestFraming::State::Complete)
            examine(c);
        else
            close(c);
        return;
    }
    // Bytes the framing already holds cause no poll() event, so without this call a pipelined
    // request would wait until the client sent more.
    examine(c); // a pipelined request may be here whole already
    if (c.phase == Connection::Phase::Idle || c.phase == Connection::Phase::Head
        || c.phase == Connection::Phase::Body)
        receive(c, false);
}

// Ends a reply that cannot be completed. The connection is closed, not kept, because the client
// still expects the rest of the promised bytes.
void EventLoop::endReply(Connection& c, const std::string& why)
{
    RequestRecord& record = c.reply.record;
    if (c.reply.countsSentBytes) {
        const std::string& outcome = record.outcome;
        // Keeps the text before the first comma. An outcome "200, 5000 bytes" cut after 3000 with
        // the reason "cut short" becomes "200 (cut short), 3000 of 5000 bytes".
        const std::string status = outcome.substr(0, outcome.find(','));
        record.outcome = status + " (" + why + "), " + std::to_string(c.sourceSent) + " of "
                         + std::to_string(c.reply.sourceBytes) + " bytes";
    } else {
        record.outcome += " (" + why + ")";
    }
    logRequest(c.peer, record, Clock::now() - c.requestStarted);
    close(c);
}

void EventLoop::checkDeadlines(Connection& c, Clock::time_point now)
{
    const auto age = now - c.since;
    const auto window = settings_.ioWindow;
    switch (c.phase) {
    case Connection::Phase::Handshake:
        if (age >= settings_.headTimeout)
            drop(c, "dropped: TLS handshake not done within " + seconds(settings_.headTimeout));
        return;
    case Connection::Phase::Idle:
        if (age >= settings_.idleTimeout) {
            RequestRecord record;
            record.set("connection", "closed: idle for " + seconds(settings_.idleTimeout));
            logRequest(c.peer, record, age);
            close(c);
        }
        return;
    case Connection::Phase::Head:
        if (age >= settings_.headTimeout)
            drop(c, "dropped: request head not complete within " + seconds(settings_.headTimeout));
        return;
    case Connection::Phase::Body: {
        std::string why;
        const std::uint64_t missing = c.framing.head().bodyBytes() - c.framing.bodyArrived();
        if (age >= settings_.bodyTimeout)
            why = "dropped: body not complete within " + seconds(settings_.bodyTimeout);
        else if (now - c.windowStart >= window) {
            // With the default settings the floor is 1024 times 10, or 10240 bytes per window, but
            // no more than is still missing. 3000 bytes in a window fail with 50000 to go and pass
            // with 2000 to go, so the tail of a body is not cut for being short.
            if (c.windowBytes == 0)
                why = "dropped: no byte of the body for " + seconds(window);
            else if (c.windowBytes < std::min<std::uint64_t>(
                         missing,
                         settings_.minBodyRate * static_cast<std::uint64_t>(window.count())))
                why = "dropped: body slower than " + std::to_string(settings_.minBodyRate)
                      + " bytes/s";
            c.windowStart = now;
            c.windowBytes = 0;
        }
        if (!why.empty()) {
            Reply reply = textReply(408, why);
            reply.record.set("request", why);
            startWriting(c, std::move(reply));
        }
        return;
    }
    // There is no limit on the whole reply, so a long download may go on as long as every window
    // reaches the floor.
    case Connection::Phase::Writing: {
        if (now - c.windowStart < window)
            return;
        // Counts what is left of both `out` and the source, so the last window of a reply is
        // measured against the remainder, not the full floor.
        const std::uint64_t left = c.out.size() - c.outSent + c.reply.sourceBytes - c.sourceSent;
        if (c.windowBytes == 0)
            return endReply(c, "ended by the peer or a write time-out");
        if (c.windowBytes < std::min<std::uint64_t>(
                left, settings_.minReplyRate * static_cast<std::uint64_t>(window.count())))
            return endReply(c, "cut: slower than " + std::to_string(settings_.minReplyRate)
                                   + " bytes/s");
        c.windowStart = now;
        c.windowBytes = 0;
        return;
    }
    case Connection::Phase::Lingering:
        // The total is bounded as well as the silence; a client that keeps sending cannot hold the
        // connection past the body time-out.
        if (age >= settings_.bodyTimeout || (now - c.windowStart >= window && c.windowBytes == 0))
            return close(c);
        if (now - c.windowStart >= window) {
            c.windowStart = now;
            c.windowBytes = 0;
        }
        return;
    case Connection::Phase::Busy:
        return;
    }
}

// Ends a connection without a reply but with a log line, whose duration is the time spent in the
// current phase, not the age of the connection.
void EventLoop::drop(Connection& c, const std::string& why)
{
    RequestRecord record;
    record.set("connection", why);
    logRequest(c.peer, record, Clock::now() - c.since);
    close(c);
}

void EventLoop::close(Connection& c)
{
    release(c);
    // May be called twice for one connection; the metric is lowered only the first time.
    if (!c.closed)
        Metrics::instance().connectionClosed();
    c.closed = true;
    // Also tells callers further up, such as finishReply(), not to read from the connection again.
    c.phase = Connection::Phase::Busy; // nothing more is done with it
}

void EventLoop::beginStopping()
{
    // What has arrived by now counts as received, connections the system
    // has accepted for us included; then nothing more comes in.
    for (pollfd listening{listening_, POLLIN, 0}; ::poll(&listening, 1, 0) > 0;
         listening.revents = 0) {
        // If a batch adds no connection, because accepting failed or each newcomer was refused,
        // the loop ends rather than spin on a listener that stays readable.
        const std::size_t before = nextId_;
        acceptAll();
        if (nextId_ == before)
            break;
    }
    ::close(listening_);
    listening_ = -1;
    // Set before the connections are walked, because handOn() and finishReply() decide by it
    // whether a connection may stay open.
    stopping_ = true;
    for (auto& [id, connection] : connections_) {
        Connection& c = *connection;
        if (c.closed)
            continue;
        switch (c.phase) {
        case Connection::Phase::Handshake:
            drop(c, "dropped: stopping before its request had arrived");
            break;
        case Connection::Phase::Lingering:
            close(c);
            break;
        case Connection::Phase::Busy:
        case Connection::Phase::Writing: {
            // Pipelined requests behind the one being served. The reply
            // under way keeps waiting for what it waited for: a read that
            // would block must not leave a writer waiting to read.
            const auto waitsFor = c.waitsFor;
            // The bytes stay in the framing until the current reply is done; finishReply() then
            // answers the whole requests among them.
            receive(c, true);
            if (!c.closed)
                c.waitsFor = waitsFor;
            break;
        }
        case Connection::Phase::Idle:
        case Connection::Phase::Head:
        case Connection::Phase::Body:
            receive(c, true);
            if (c.closed)
                break;
            // After the drain one look is enough: a whole request is handed on, a refused one gets
            // its reply, and what is still incomplete is ended below.
            examine(c);
            if (c.phase == Connection::Phase::Idle)
                close(c);
            else if (c.phase == Connection::Phase::Head || c.phase == Connection::Phase::Body)
                drop(c, "dropped: stopping before its request had arrived");
            break;
        }
    }
}

} // namespace zel::mivexd
