#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zel::bench {

/// A Mivex service that answers from ready-made replies, in a child process
/// of its own (so that its memory is not counted with the client's), one
/// thread per connection, HTTP keep-alive:
/// - the device manager lists one "Mivex" device and opens sessions;
/// - "tolvar:getVersionInfo2" gets one fixed version record;
/// - "tolvar:getModel" with identifier N gets a model of N bytes, its
///   base64 text streamed from a fixed block;
/// - "tolvar:addModel" is read to its end and answered with status 0;
/// - "tolvar:getRevisionsOwnersSizes" gets a listing of kListingEntries
///   entries per sequence (about 100 MB), made when the server starts.
/// The first getVersionInfo2 request it receives is written, byte for byte
/// with its HTTP head, to `requestFile`, so that a minimal client can send
/// exactly what the library sends. Start it before any thread of the
/// benchmark process.
class BenchServer
{
public:
    explicit BenchServer(std::string requestFile);
    ~BenchServer();
    BenchServer(const BenchServer&) = delete;
    BenchServer& operator=(const BenchServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    int pid_ = -1;
    int control_ = -1;
    std::uint16_t port_ = 0;
};

constexpr std::size_t kListingEntries = 1000000;

/// The HTTP answer of the server to a getModel of `size` bytes is this long.
std::uint64_t modelReplyLength(std::uint64_t size);

} // namespace zel::bench
