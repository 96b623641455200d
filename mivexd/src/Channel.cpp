/*
 * Moves bytes over one socket, through OpenSSL when there is a session and with plain socket calls
 * otherwise, and reports both in the same Io form. A caller first repeats handshake() until it is
 * no longer Pending, then polls for whatever each call says it waits for.
 */
#include "Channel.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

namespace zel::mivexd {

namespace {

// Reads errno, so it must directly follow the failed call. An interrupted call counts as "try
// again", not as a broken connection.
bool wouldBlock()
{
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

/// OpenSSL's reason for the first error in its queue ("wrong version
/// number", "no shared cipher", ...): fixed texts of its own, no peer bytes.
std::string reasonOfError()
{
    const unsigned long code = ERR_peek_error();
    const char* reason = code ? ERR_reason_error_string(code) : nullptr;
    return reason ? reason : "an error without a reason";
}

} // namespace

Channel::Channel(int fd, ssl_st* session) : fd_(fd), session_(session) {}

// The session goes first, while the descriptor it was set up on is still open.
Channel::~Channel()
{
    if (session_)
        SSL_free(session_);
    if (fd_ >= 0)
        ::close(fd_);
}

Channel::Handshake Channel::handshake()
{
    if (!session_)
        return Handshake::Done;
    // Cleared so that SSL_ERROR_SYSCALL below cannot report a stale errno; if it is still 0 and
    // OpenSSL's queue is empty, the peer just closed.
    errno = 0;
    const int done = SSL_accept(session_);
    if (done == 1)
        return Handshake::Done;
    switch (SSL_get_error(session_, done)) {
    case SSL_ERROR_WANT_READ:
        handshakeWait_ = Wait::Readable;
        return Handshake::Pending;
    case SSL_ERROR_WANT_WRITE:
        handshakeWait_ = Wait::Writable;
        return Handshake::Pending;
    case SSL_ERROR_SYSCALL:
        handshakeFailure_ = ERR_peek_error() ? reasonOfError()
                            : errno != 0     ? std::string(std::strerror(errno))
                                             : "the peer closed the connection";
        break;
    case SSL_ERROR_ZERO_RETURN:
        handshakeFailure_ = "the peer closed the connection";
        break;
    default:
        handshakeFailure_ = reasonOfError();
        break;
    }
    // The queue belongs to the thread, not the session: a leftover entry would make SSL_get_error
    // misjudge the next call, even on another connection.
    ERR_clear_error();
    return Handshake::Failed;
}

// TLS may need to write in order to read and the reverse, so the wait follows OpenSSL's answer,
// not the direction of the call.
Channel::Io Channel::failed(int result)
{
    switch (SSL_get_error(session_, result)) {
    case SSL_ERROR_WANT_READ:
        return {0, false, Wait::Readable};
    case SSL_ERROR_WANT_WRITE:
        return {0, false, Wait::Writable};
    default:
        ERR_clear_error();
        return {0, true, Wait::Nothing};
    }
}

Channel::Io Channel::receive(char* buffer, std::size_t size)
{
    if (session_) {
        const int n =
            SSL_read(session_, buffer, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
        return n > 0 ? Io{static_cast<std::size_t>(n), false, Wait::Nothing} : failed(n);
    }
    // A return of 0 is taken as the end of the stream, so size must not be 0.
    const ssize_t n = ::recv(fd_, buffer, size, MSG_DONTWAIT);
    if (n > 0)
        return {static_cast<std::size_t>(n), false, Wait::Nothing};
    if (n < 0 && wouldBlock())
        return {0, false, Wait::Readable};
    return {0, true, Wait::Nothing};
}

bool Channel::hasBuffered() const
{
    return session_ && SSL_pending(session_) > 0;
}

Channel::Io Channel::send(const char* data, std::size_t size)
{
    if (session_) {
        const int n =
            SSL_write(session_, data, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
        return n > 0 ? Io{static_cast<std::size_t>(n), false, Wait::Nothing} : failed(n);
    }
    const ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0)
        return {static_cast<std::size_t>(n), false, n > 0 ? Wait::Nothing : Wait::Writable};
    if (wouldBlock())
        return {0, false, Wait::Writable};
    return {0, true, Wait::Nothing};
}

Channel::Io Channel::sendFile(int file, std::uint64_t offset, std::size_t size)
{
    off_t position = static_cast<off_t>(offset);
    // Unlike recv and send above, sendfile takes no flag against blocking; that depends on the
    // socket being in non-blocking mode. It advances position, not the file's own offset.
    const ssize_t n = ::sendfile(fd_, file, &position, size);
    if (n > 0)
        return {static_cast<std::size_t>(n), false, Wait::Nothing};
    // Zero bytes with nothing to wait for is how the caller learns this; simply repeating the call
    // would spin.
    if (n == 0)
        return {0, false, Wait::Nothing}; // the file is shorter than it was
    if (wouldBlock())
        return {0, false, Wait::Writable};
    return {0, true, Wait::Nothing};
}

} // namespace zel::mivexd
