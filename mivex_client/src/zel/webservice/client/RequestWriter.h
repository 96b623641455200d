#pragma once

#include <chrono>
#include <cstddef>
#include <string>

struct soap;

namespace zel::webservice::client {

/// The sending side of one context's connection.
///
/// - A request that the runtime stored whole goes out in one write with
///   its head: the runtime hands over the head and then the body, which
///   would otherwise be two sends and two TCP segments.
/// - A kept-alive connection whose last reply ended a moment ago is reused
///   without asking the kernel first whether the peer is still there (the
///   runtime's poll, one system call per exchange). A server that means to
///   close says so in its reply ("Connection: close"), and the runtime then
///   closes the connection itself; one that closes silently is noticed by
///   the poll once the moment has passed.
///
/// Kept as a plugin of the context, so that every copy of a context has a
/// writer of its own; the transport's hooks call it.
class RequestWriter
{
public:
    using Clock = std::chrono::steady_clock;
    using Send = int (*)(soap*, const char*, std::size_t);
    using Poll = int (*)(soap*);

    /// How long after a reply a kept-alive connection counts as just used.
    static constexpr Clock::duration kJustUsed = std::chrono::milliseconds(1);

    /// Registers the writer on `context` if it has none.
    static void attachTo(soap* context);
    /// The writer of `context`, or null.
    static RequestWriter* of(soap* context);

    /// The runtime has just written the head of a request (or of a CONNECT).
    /// When a stored body follows at once, the head's last write is held
    /// back and goes out with the body's first.
    void headWritten(bool storedBodyFollows);
    /// Writes `size` bytes (the runtime's send hook), joining a held head.
    int send(soap* context, const char* data, std::size_t size, Send write);
    /// Whether the kept-alive connection is still usable (the runtime's
    /// poll hook): at once when its last reply ended a moment ago.
    int poll(soap* context, Poll runtimePoll) const;
    /// A reply was read to its end on the context's connection.
    void replyEnded(const soap* context);
    /// The connection is being closed: nothing of it counts as recent.
    void connectionClosed();

private:
    int sendWithHeld(soap* context, const char* data, std::size_t size, Send write);

    enum class Head { None, Next, Held };
    Head head_ = Head::None;
    std::string held_;

    int socket_ = -1;
    Clock::time_point replyEnded_{};

    friend struct RequestWriterPlugin;
    RequestWriter() = default;
};

} // namespace zel::webservice::client
