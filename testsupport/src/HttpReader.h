#pragma once

#include "Stream.h"

#include <zel/testing/Http.h>

#include <cstddef>
#include <string>

namespace zel::testing::detail {

// Reads HTTP/1.x messages one after the other from a stream, keeping what
// was read beyond the current message for the next one (keep-alive).
class HttpReader
{
public:
    enum class Status {
        Ok,
        Closed,    // the stream ended before the first byte of a message
        Truncated, // the stream ended or failed inside a message
        Malformed, // bad start line, header line, length or chunk size
        TooLarge,  // the head exceeds the limit
    };

    explicit HttpReader(ByteStream& stream, std::size_t maxHeadBytes = 1 << 20);

    // The start line split at its first two blanks, and the header lines.
    struct Head
    {
        std::string first;
        std::string second;
        std::string third;
        Headers headers;
    };
    Status readHead(Head& head);

    // Reads a body framed by Transfer-Encoding: chunked or Content-Length;
    // without either the body is empty, or with `untilClose` it runs to the
    // end of the stream (a response without framing).
    Status readBody(const Headers& headers, std::string& body, bool untilClose = false);

private:
    bool fill();
    Status readLine(std::string& line);
    Status readExactly(std::size_t count, std::string& out);
    Status readChunked(std::string& body);

    ByteStream& stream_;
    std::size_t maxHeadBytes_;
    std::string buffer_;
    std::size_t position_ = 0;
};

} // namespace zel::testing::detail
