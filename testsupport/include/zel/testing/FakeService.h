#pragma once

#include <zel/testing/Http.h>
#include <zel/testing/TlsOptions.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zel::testing {

// Produces a large reply body piece by piece. Called with the offset of the
// next byte and a buffer; returns how many bytes it wrote (at most
// `capacity`). Returning 0 before the announced length ends the reply early
// and closes the connection.
using BodyGenerator =
    std::function<std::size_t(std::uint64_t offset, char* buffer, std::size_t capacity)>;

// A body of `head`, then `fillCount` copies of `fill`, then `tail`, produced
// on the fly: a multi-GiB base64 element costs no memory.
BodyGenerator paddedBody(std::string head, char fill, std::uint64_t fillCount, std::string tail);

// What the fake service does with one request. The plain form is an HTTP
// reply with a correct Content-Length; the remaining fields inject faults.
struct Reply
{
    enum class Kind {
        Http,               // status line, headers and body
        Raw,                // `raw` bytes exactly as given, nothing added
        Streamed,           // head with Content-Length `streamedLength`, body from `generator`
        CloseWithoutAnswer, // close the connection, send nothing
        NeverAnswer,        // keep the connection open and silent until the service stops
    };

    Kind kind = Kind::Http;
    int status = 200;
    std::string reason = "OK";
    // Sent as Content-Type unless `headers` names one; empty sends none.
    std::string contentType = "text/xml; charset=utf-8";
    // Extra headers, sent after the status line in this order. A
    // Content-Length or Connection header given here replaces the computed one.
    Headers headers;
    std::string body;
    std::string raw;
    std::uint64_t streamedLength = 0;
    BodyGenerator generator;

    // Send "Connection: close" and close after the reply. Raw replies close
    // by default, so that a client waiting on bad framing sees the end.
    bool closeAfter = false;
    // Wait this long before sending anything (cut short when the service stops).
    std::chrono::milliseconds delay{0};
    // Send only the first N bytes of the whole reply, then close.
    std::optional<std::uint64_t> sendLimit;
    // Send one byte at a time with this pause between bytes.
    std::optional<std::chrono::milliseconds> dripPause;

    static Reply ok(std::string body);
    static Reply http(int status, std::string reason, std::string body = {});
    static Reply rawBytes(std::string bytes);
    static Reply streamed(std::uint64_t contentLength, BodyGenerator generator);
    static Reply closeWithoutAnswer();
    static Reply neverAnswer();

    Reply& withHeader(std::string name, std::string value);
    Reply& withContentType(std::string type);
    Reply& closingConnection();
    Reply& keepingConnection();
    Reply& after(std::chrono::milliseconds wait);
    Reply& truncatedAfter(std::uint64_t bytes);
    Reply& dripping(std::chrono::milliseconds pause);
};

using Handler = std::function<Reply(const Request&)>;

// An in-process HTTP/1.1 server on 127.0.0.1 with an ephemeral port, plain
// or TLS, one thread per connection, that records every request and answers
// from a handler which a test may replace at any time. Destruction stops it:
// every connection is shut down and every thread joined, whatever the peers do.
class FakeService
{
public:
    explicit FakeService(Handler handler = {});
    FakeService(Handler handler, const TlsOptions& tls);
    ~FakeService();

    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    std::uint16_t port() const;
    bool usesTls() const;
    // "http://127.0.0.1:PORT" or "https://localhost:PORT" (the name in the
    // test certificates); url(host) puts another host name in.
    std::string url() const;
    std::string url(const std::string& host) const;

    void setHandler(Handler handler);

    std::vector<Request> requests() const;
    Request request(std::size_t index) const; // throws std::out_of_range
    std::size_t requestCount() const;
    void clearRequests();
    // Waits until at least `count` requests were recorded; false on time-out.
    bool waitForRequests(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // TCP connections accepted so far (TLS or not, handshake failed or not).
    std::size_t connectionCount() const;
    bool waitForConnections(std::size_t count,
                            std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // TLS handshakes that failed on the server side.
    std::size_t tlsHandshakeFailures() const;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace zel::testing
