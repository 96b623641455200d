#pragma once

#include <zel/testing/FakeService.h>
#include <zel/testing/Http.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zel::testing {

// What a hostile peer sends for one request: `head` (whatever bytes it
// likes, usually a status line and headers), then the bytes of `body`,
// which may never end, all at the pace chosen. The connection is closed
// when the body ends (the generator returns 0), or when the client goes.
struct HostileAnswer
{
    std::string head;
    BodyGenerator body; // empty: nothing after the head
    // Pace: at most `bytesPerTick` bytes every `tick`; 0 sends as fast as
    // the client reads.
    std::size_t bytesPerTick = 0;
    std::chrono::milliseconds tick{0};

    // A complete, well-formed HTTP reply of `xml` with Content-Length.
    static HostileAnswer ok(const std::string& xml);
    // `head` and then `xml`, as given.
    static HostileAnswer raw(std::string head, const std::string& xml = {});
    // A body without length that repeats `fill` for ever after `start`.
    static HostileAnswer endless(const std::string& start, std::string fill);
    HostileAnswer& paced(std::size_t bytes, std::chrono::milliseconds every);
};

using HostileHandler = std::function<HostileAnswer(const Request&)>;

// A TCP peer on 127.0.0.1 (ephemeral port) that reads HTTP requests and
// answers each from the handler, on a thread per connection: endless
// replies, replies without length, replies dripped byte by byte, whatever
// the head says. Destruction stops it, whatever the client does.
class HostilePeer
{
public:
    explicit HostilePeer(HostileHandler handler);
    ~HostilePeer();
    HostilePeer(const HostilePeer&) = delete;
    HostilePeer& operator=(const HostilePeer&) = delete;

    std::string url() const; // "http://127.0.0.1:PORT"
    // Bytes written to clients so far, over all connections.
    std::uint64_t bytesSent() const;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace zel::testing
