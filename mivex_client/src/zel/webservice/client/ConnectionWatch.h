#pragma once

#include <atomic>
#include <chrono>

struct soap;
struct ssl_ctx_st;
struct ssl_st;

namespace zel::webservice::client {

/// One deadline over the set-up of a connection: the proxy's CONNECT and the
/// TLS handshake that the runtime performs inside its connect, which its
/// own time-outs bound per read only (a peer that drips its ServerHello
/// byte by byte would hold it for as long as it likes). While a context
/// sets up a connection, the socket of a handshake that begins on it is
/// watched by one process-wide watcher, which shuts it down when the
/// deadline passes; the runtime's handshake then fails at once. The socket
/// leaves the watch before it is closed (`closing`), under the watcher's
/// lock, so a late watcher never reaches a descriptor that was closed and
/// reused.
class ConnectionWatch
{
public:
    using Clock = std::chrono::steady_clock;

    /// The set-up of a connection by `context`, until the scope ends.
    class SetUp
    {
    public:
        SetUp(soap* context, Clock::time_point deadline);
        ~SetUp();
        SetUp(const SetUp&) = delete;
        SetUp& operator=(const SetUp&) = delete;

        /// Whether the watcher cut the connection at the deadline.
        bool passedDeadline() const { return cut_.load(); }

    private:
        soap* context_;
        std::atomic<bool> cut_{false};
    };

    /// Lets the handshakes of TLS client contexts made from `ctx` be watched.
    static void attachTo(ssl_ctx_st* ctx);
    /// The SSL object that `context` will hand its next handshake exists
    /// (the runtime uses one it finds): it learns whose set-up it belongs to.
    static void handshakeBegins(soap* context);
    /// `socket` is about to be closed: it leaves the watch.
    static void closing(int socket) noexcept;

private:
    /// OpenSSL tells every state of a handshake; its start names the socket.
    static void onTlsState(const ssl_st* ssl, int where, int ret);
};

} // namespace zel::webservice::client
