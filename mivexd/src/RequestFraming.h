#pragma once

#include "RequestScreen.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct soap;

namespace zel::mivexd {

/// What the server needs to know of a request head before gSOAP reads it.
struct RequestHead
{
    std::size_t bytes = 0;       ///< of the head, its blank line included
    std::uint64_t bodyBytes = 0; ///< Content-Length (none given: no body)
    bool chunked = false;
    bool malformed = false; ///< Content-Length that is no number, or two that differ

    /// The head at the start of `input`, if it is there whole.
    static std::optional<RequestHead> find(std::string_view input);
};

/// How one connection's requests are cut out of its byte stream.
///
/// The server reads each request whole (head and body, bounded in size and
/// time) into this buffer before gSOAP sees any of it, and screens the body
/// on the way. gSOAP then reads the request from here, and only that
/// request: it gets the end of input where the body ends, so an unfinished
/// XML fragment cannot make it wait, and the bytes after it (a pipelined
/// next request) stay here for the next turn instead of being lost.
class RequestFraming
{
public:
    explicit RequestFraming(RequestScreen::Limits screenLimits) : screen_(screenLimits) {}

    /// Reads requests from this buffer instead of the socket.
    void install(soap* s);

    void addInput(const char* data, std::size_t size) { pending_.append(data, size); }
    /// Makes room for `bytes` of input at once, rather than growing by doubling.
    void reserve(std::size_t bytes) { pending_.reserve(front_ + bytes); }
    /// What has been received and not yet read by gSOAP.
    std::string_view input() const { return std::string_view(pending_).substr(front_); }
    bool hasInput() const { return pending_.size() > front_; }

    /// Screens the body of the request at the front of the buffer, which
    /// must be there whole; the reason when it is refused.
    std::optional<std::string> screen(const RequestHead& head);
    /// Lets gSOAP read the request at the front of the buffer (`bytes` long).
    void deliver(std::size_t bytes) { deliverable_ = bytes; }
    /// Whether gSOAP has read all of the request it was given.
    bool delivered() const { return deliverable_ == 0; }

private:
    static std::size_t receive(soap* s, char* buffer, std::size_t size);

    /// Consumes bytes at the front; the buffer is compacted only now and
    /// then, so that reading a large body costs linear time.
    void consume(std::size_t bytes);

    std::string pending_;
    std::size_t front_ = 0; ///< bytes of pending_ already read
    std::size_t deliverable_ = 0;
    RequestScreen screen_;
};

} // namespace zel::mivexd
