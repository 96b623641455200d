#pragma once

#include <zel/testing/Http.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zel::testing {

// One request and the response it got, as they crossed a relay.
struct Exchange
{
    Request request;
    Response response;
};

// A plain TCP relay on 127.0.0.1 with an ephemeral port in front of a
// service on another port of 127.0.0.1, which records what both sides sent
// on each connection: real clients talk to a real service, and a test reads
// what went over the wire afterwards. Closing one side closes the other
// after what is in flight; destruction closes every connection and stops.
class RecordingRelay
{
public:
    explicit RecordingRelay(std::uint16_t targetPort);
    ~RecordingRelay();
    RecordingRelay(const RecordingRelay&) = delete;
    RecordingRelay& operator=(const RecordingRelay&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:PORT"
    std::string url() const;

    // The HTTP exchanges so far, connection by connection, in order. A
    // response still on its way or cut off ends its connection's list.
    std::vector<Exchange> exchanges() const;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace zel::testing
