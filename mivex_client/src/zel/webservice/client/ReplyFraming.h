#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zel::webservice::client {

/// Reads the HTTP/1.1 framing of one reply, as it arrives: the status line
/// and header lines of the head (interim 1xx heads skipped), then the
/// transfer framing of the body (a length, chunks, or the end of the
/// connection), each with bounds (ReplyLimits.h, "HTTP framing"). It yields
/// the body's bytes and the few facts of the head that the rest of the
/// client needs; everything else of the head is read and dropped.
///
/// Nothing here knows the runtime: the reply reader (ReplyGuard) writes the
/// head that the runtime reads from these facts.
class ReplyFraming
{
public:
    /// How the body is delimited.
    enum class Body {
        None,       // no body follows (or one the client does not read)
        Length,     // Content-Length bytes
        Chunked,    // the chunked transfer coding
        UntilClose, // up to the end of the connection
    };

    /// What the head said.
    struct Head
    {
        int status = 0;
        std::string reason;      // printable ASCII, at most 200 characters
        std::string contentType; // printable ASCII, at most 200 characters
        bool close = false;      // the connection ends after this reply
        Body body = Body::None;
        std::uint64_t length = 0; // for Body::Length
    };

    /// Starts a new reply. `tunnel`: the answer of a proxy to CONNECT,
    /// which has no body the client reads.
    void reset(bool tunnel);

    /// Reads head bytes; returns how many of `size` it took. The head is
    /// complete when headDone() turns true; the bytes it did not take
    /// belong to the body. False from refused() on a head outside the
    /// grammar or its bounds.
    std::size_t feedHead(const char* data, std::size_t size);
    bool headDone() const { return phase_ >= Phase::Body; }
    const Head& head() const { return head_; }

    /// Removes the transfer framing from `size` raw body bytes in place:
    /// the body's own bytes move to the front of `data`, their count is
    /// returned. Bytes after the end of a chunked body are dropped; bytes
    /// past a Content-Length are passed on (the reader reads a document
    /// longer than its length to its end, as the runtime does). Both are
    /// noted (junkAfterBody()): the connection is not used again.
    std::size_t unframe(char* data, std::size_t size);
    /// The connection has ended; false when the body was incomplete.
    bool endOfInput();
    /// The body has ended (by its framing, or the connection's end).
    bool bodyDone() const { return phase_ == Phase::Done; }
    /// Bytes of the body's own content read so far.
    std::uint64_t bodyBytes() const { return bodyBytes_; }
    bool junkAfterBody() const { return junk_; }

    bool refused() const { return !refusal_.empty(); }
    const std::string& refusal() const { return refusal_; }

private:
    enum class Phase {
        StatusLine,
        HeaderLines,
        Body,
        Done,
    };
    enum class Chunk {
        Size,      // hex digits of a chunk-size line
        Extension, // after the size: blanks, then ';' and an extension
        SizeEnd,   // after CR at the end of the size line
        Data,
        DataCr,  // the CR after the chunk's data
        DataLf,  // the LF after the chunk's data
        Trailer, // a line of the trailer; empty ends the body
    };

    bool refuse(std::string reason);
    bool takeLine(); // one complete line of the head is in line_
    bool statusLine();
    bool headerLine();
    bool headEnded();
    std::size_t unframeChunks(char* data, std::size_t size);
    bool chunkLineEnded();

    Phase phase_ = Phase::StatusLine;
    bool tunnel_ = false;
    Head head_;
    std::string line_;
    std::size_t headBytes_ = 0;
    std::size_t headLines_ = 0;
    std::size_t interimHeads_ = 0;
    int minorVersion_ = 1;
    bool lengthSeen_ = false;
    bool chunked_ = false;
    bool keepAliveAsked_ = false;

    Chunk chunk_ = Chunk::Size;
    std::uint64_t chunkLeft_ = 0;
    std::size_t chunkDigits_ = 0;
    std::size_t chunkLineBytes_ = 0;
    std::size_t trailerLines_ = 0;
    bool trailerContent_ = false;
    std::uint64_t bodyBytes_ = 0;
    bool junk_ = false;
    std::string refusal_;
};

} // namespace zel::webservice::client
