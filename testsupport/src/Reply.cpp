/*
 * Builds the replies that a test hands to the fake service. The static functions pick a kind of
 * reply and fill the fields it needs, and the chained setters then adjust delay, headers or
 * connection handling in place. Nothing is sent here; a Reply is a plain description. paddedBody()
 * supplies a generator for bodies too large to keep in memory.
 */
#include <zel/testing/FakeService.h>

#include <algorithm>
#include <cstring>

namespace zel::testing {

BodyGenerator paddedBody(std::string head, char fill, std::uint64_t fillCount, std::string tail)
{
    // The generator keeps no position of its own: each call works from offset alone, so pieces can
    // be asked for again or in any order.
    return [head = std::move(head), fill, fillCount, tail = std::move(tail)](
               std::uint64_t offset, char* buffer, std::size_t capacity) -> std::size_t {
        const std::uint64_t fillEnd = head.size() + fillCount;
        std::size_t written = 0;
        // Each turn fills from one section, and a call may cross several. With head "ab", three
        // fills of 'x' and tail "cd", fillEnd is 5; offset 1 and capacity 5 give "b", "xxx" and
        // "c", and offset 6 gives "d".
        while (written < capacity) {
            const std::uint64_t at = offset + written;
            const std::size_t room = capacity - written;
            std::size_t n = 0;
            if (at < head.size()) {
                n = static_cast<std::size_t>(std::min<std::uint64_t>(room, head.size() - at));
                std::memcpy(buffer + written, head.data() + at, n);
            } else if (at < fillEnd) {
                n = static_cast<std::size_t>(std::min<std::uint64_t>(room, fillEnd - at));
                std::memset(buffer + written, fill, n);
            } else if (at < fillEnd + tail.size()) {
                n = static_cast<std::size_t>(
                    std::min<std::uint64_t>(room, fillEnd + tail.size() - at));
                std::memcpy(buffer + written, tail.data() + (at - fillEnd), n);
            } else {
                // Past the tail nothing is written, so a count below capacity marks the end and
                // offsets beyond it give 0.
                break;
            }
            written += n;
        }
        return written;
    };
}

Reply Reply::ok(std::string body)
{
    Reply reply;
    reply.body = std::move(body);
    return reply;
}

Reply Reply::http(int code, std::string reason, std::string body)
{
    Reply reply;
    reply.status = code;
    reply.reason = std::move(reason);
    reply.body = std::move(body);
    return reply;
}

Reply Reply::rawBytes(std::string bytes)
{
    Reply reply;
    reply.kind = Kind::Raw;
    reply.raw = std::move(bytes);
    // A later keepingConnection() can clear this again.
    reply.closeAfter = true;
    return reply;
}

// The length is stored as given and not checked against the generator; for paddedBody() it is
// head.size() + fillCount + tail.size().
Reply Reply::streamed(std::uint64_t contentLength, BodyGenerator generator)
{
    Reply reply;
    reply.kind = Kind::Streamed;
    reply.streamedLength = contentLength;
    reply.generator = std::move(generator);
    return reply;
}

Reply Reply::closeWithoutAnswer()
{
    Reply reply;
    reply.kind = Kind::CloseWithoutAnswer;
    return reply;
}

Reply Reply::neverAnswer()
{
    Reply reply;
    reply.kind = Kind::NeverAnswer;
    return reply;
}

// Appends, so a repeated name gives a second header, whereas withContentType() replaces. The
// setters return a reference to this object, so a chain begun on a temporary must be taken by
// value.
Reply& Reply::withHeader(std::string name, std::string value)
{
    headers.push_back({std::move(name), std::move(value)});
    return *this;
}

Reply& Reply::withContentType(std::string type)
{
    contentType = std::move(type);
    return *this;
}

Reply& Reply::closingConnection()
{
    closeAfter = true;
    return *this;
}

Reply& Reply::keepingConnection()
{
    closeAfter = false;
    return *this;
}

Reply& Reply::after(std::chrono::milliseconds wait)
{
    delay = wait;
    return *this;
}

Reply& Reply::truncatedAfter(std::uint64_t bytes)
{
    sendLimit = bytes;
    return *this;
}

Reply& Reply::dripping(std::chrono::milliseconds pause)
{
    dripPause = pause;
    return *this;
}

} // namespace zel::testing
