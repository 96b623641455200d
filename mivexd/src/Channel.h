#pragma once

#include <cstddef>
#include <string>
#include <cstdint>

struct ssl_st;

namespace zel::mivexd {

/// One accepted socket, plain or through a TLS session, used without ever
/// blocking: every call moves what it can now and says what it waits for.
/// Owns the socket and the session.
class Channel
{
public:
    /// What a call that moved nothing waits for.
    enum class Wait { Nothing, Readable, Writable };
    struct Io
    {
        std::size_t bytes = 0; ///< moved now
        bool closed = false;   ///< the peer has gone (or the connection broke)
        Wait wait = Wait::Nothing;
    };
    enum class Handshake { Done, Pending, Failed };

    /// `session` may be null (plain TCP); it must be set up on `fd` already.
    Channel(int fd, ssl_st* session);
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
    ~Channel();

    int fd() const { return fd_; }
    bool secure() const { return session_ != nullptr; }

    /// Moves the TLS handshake on; Done at once for a plain connection.
    Handshake handshake();
    /// What the handshake waits for while it is Pending.
    Wait handshakeWait() const { return handshakeWait_; }
    /// Why the handshake Failed, in OpenSSL's words.
    const std::string& handshakeFailure() const { return handshakeFailure_; }

    Io receive(char* buffer, std::size_t size);
    /// Whether TLS holds decrypted bytes that poll(2) cannot see.
    bool hasBuffered() const;
    Io send(const char* data, std::size_t size);
    /// Sends up to `size` bytes of the file `file` from `offset` with
    /// sendfile(2). Only for plain connections.
    Io sendFile(int file, std::uint64_t offset, std::size_t size);

private:
    Io failed(int result);

    int fd_;
    ssl_st* session_;
    Wait handshakeWait_ = Wait::Readable;
    std::string handshakeFailure_;
};

} // namespace zel::mivexd
