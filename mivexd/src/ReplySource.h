#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace zel::mivexd {

/// The body of a reply that the event loop sends as fast as the client
/// takes it, so that no worker ever waits for a slow reader. A route makes
/// one on a worker thread and returns it in its `Reply` with the number of
/// bytes it will give; from then on only the event loop's thread uses it,
/// and destroys it when the reply has gone out or the connection has ended.
///
/// To add a kind of body (a database blob read piece by piece, an encoding
/// made while sending), implement `read`: it is called whenever the socket
/// can take more and must return quickly (read a piece of a local file or
/// blob, encode it; never wait for the network). A body that lives in a
/// file may also offer `fileRange`, which the event loop then sends with
/// sendfile(2) on plain connections instead of calling `read`.
class ReplySource
{
public:
    virtual ~ReplySource() = default;

    /// Copies the next bytes of the body into `buffer` (at most `size`,
    /// which is never 0) and says how many. 0 before the announced length
    /// is reached means the body ended early: the connection is closed,
    /// since the client cannot tell where the reply ends. Throws
    /// std::exception on failure, with the same effect.
    virtual std::size_t read(char* buffer, std::size_t size) = 0;

    /// A file and where in it the body starts, for sendfile(2).
    struct FileRange
    {
        int fd;
        std::uint64_t offset;
    };
    virtual std::optional<FileRange> fileRange() const { return std::nullopt; }
};

} // namespace zel::mivexd
