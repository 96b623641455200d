#pragma once

#include <openssl/ssl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace zel::testing::detail {

// Owns one file descriptor.
class UniqueFd
{
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release();
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// A TCP socket connected to 127.0.0.1:port; throws std::runtime_error.
UniqueFd connectLoopback(std::uint16_t port);

// A TCP socket listening on a free port of 127.0.0.1, which goes to `port`;
// throws std::runtime_error naming `who`.
UniqueFd listenLoopback(const char* who, int backlog, std::uint16_t& port);

// A bidirectional byte stream over a socket, plain or TLS.
class ByteStream
{
public:
    virtual ~ByteStream() = default;
    // > 0: bytes read; 0: orderly end of stream; < 0: error or time-out.
    virtual long readSome(char* buffer, std::size_t capacity) = 0;
    // False when the peer is gone; never raises SIGPIPE.
    virtual bool writeAll(std::string_view bytes) = 0;
    // Orderly end of our side (TLS close_notify); the socket stays open.
    virtual void finish() {}
};

// Does not own the socket.
class SocketStream : public ByteStream
{
public:
    explicit SocketStream(int fd) : fd_(fd) {}
    long readSome(char* buffer, std::size_t capacity) override;
    bool writeAll(std::string_view bytes) override;

private:
    int fd_;
};

struct SslFree
{
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct SslCtxFree
{
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
using SslPtr = std::unique_ptr<SSL, SslFree>;
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;

// TLS over a socket that it does not own. OpenSSL writes to the socket with
// write(2), which raises SIGPIPE on a dead peer; every OpenSSL call here runs
// with SIGPIPE blocked for the calling thread, so a test process never dies
// of it and the library under test keeps its own SIGPIPE behaviour.
class TlsStream : public ByteStream
{
public:
    explicit TlsStream(SslPtr ssl) : ssl_(std::move(ssl)) {}
    long readSome(char* buffer, std::size_t capacity) override;
    bool writeAll(std::string_view bytes) override;
    void finish() override;

    SSL* ssl() const { return ssl_.get(); }

private:
    SslPtr ssl_;
};

// Blocks SIGPIPE in the current thread for its lifetime and discards a
// SIGPIPE raised meanwhile.
class SigpipeBlocker
{
public:
    SigpipeBlocker();
    ~SigpipeBlocker();
    SigpipeBlocker(const SigpipeBlocker&) = delete;
    SigpipeBlocker& operator=(const SigpipeBlocker&) = delete;

private:
    bool wasBlocked_ = false;
};

} // namespace zel::testing::detail
