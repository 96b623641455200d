#pragma once

#include "HttpMessage.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zel::mivexd {

/// A request head as our reader takes it: one strict reading of HTTP/1.x,
/// in which each line ends in CR LF or LF, names are tokens with the colon
/// right after them, a field is not folded, and the body is framed by one
/// Content-Length. Whatever it does not read this way is refused; the
/// runtime never sees the client's head at all.
struct RequestHead
{
    std::string method;
    std::string target;
    int minorVersion = 1;
    std::vector<std::pair<std::string, std::string>> fields; ///< names in lower case
    std::size_t bytes = 0; ///< of the head, the blank line included
    std::optional<std::uint64_t> contentLength;
    bool keepAlive = true;
    bool expectsContinue = false;

    std::uint64_t bodyBytes() const { return contentLength.value_or(0); }
};

struct FramingLimits
{
    std::size_t maxHeadBytes = 16 * 1024;
    std::uint64_t maxBodyBytes = 64u * 1024 * 1024;
    std::size_t maxFields = 100;
};

/// Why a request is refused before any of it is served: the HTTP status
/// and the reason, for the reply and the log.
struct Refusal
{
    int status;
    std::string why;
};

/// The head at the start of `input`: none while it is incomplete (and
/// within the limits), else the head or why it is refused.
struct HeadReading
{
    std::optional<RequestHead> head;
    std::optional<Refusal> refusal;
};
HeadReading readRequestHead(std::string_view input, const FramingLimits& limits);

/// How one connection's requests are cut out of its byte stream: the
/// event loop adds what arrives, and takes each request once it is there
/// whole, head and body. Bytes after it (a pipelined next request) stay for
/// the next turn.
class RequestFraming
{
public:
    explicit RequestFraming(FramingLimits limits) : limits_(limits) {}

    enum class State {
        Empty,    ///< no byte of a request
        Head,     ///< part of a head
        Body,     ///< the head, part of the body
        Complete, ///< a whole request
        Refused,  ///< see refusal()
    };

    /// Room for at most `most` bytes at the end of the buffer; commit() what
    /// was put there.
    char* space(std::size_t most);
    void commit(std::size_t bytes);

    /// Where the request at the front stands; reads its head once it is there.
    State state();
    /// Once state() has said Body or Complete.
    const RequestHead& head() const { return *head_; }
    /// Bytes of the body that have arrived so far.
    std::uint64_t bodyArrived() const;
    const Refusal& refusal() const { return *refusal_; }
    /// Takes the whole request at the front (after Complete).
    HttpRequest take();
    /// Bytes buffered and not taken.
    std::size_t buffered() const { return pending_.size() - front_; }
    /// How many more bytes are worth reading for the request at the front.
    std::size_t wanted() const;

private:
    void consume(std::size_t bytes);

    const FramingLimits limits_;
    std::string pending_;
    std::size_t front_ = 0;      ///< bytes of pending_ already taken
    std::size_t spaceStart_ = 0; ///< where the room given by space() begins
    std::optional<RequestHead> head_;
    std::optional<Refusal> refusal_;
};

} // namespace zel::mivexd
