/*
 * Parses HTTP messages from a byte stream, in either direction. Bytes arrive in one buffer, where
 * everything before position_ has been consumed; fill() appends more whenever a line or body needs
 * it. Callers read a head, then the body with that head's headers, before the next head, or
 * leftover body bytes would be taken for a start line. The same reader must serve a connection
 * throughout, because its buffer may already hold the next message.
 */
#include "HttpReader.h"

#include <cctype>
#include <charconv>

namespace zel::testing::detail {

namespace {

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// Splits at the first colon, so "Host: a:80" gives "Host" and "a:80". An empty name, or one
// containing a blank as in "Host : a", is refused.
bool parseHeaderLine(std::string_view line, Header& header)
{
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return false;
    const std::string_view name = line.substr(0, colon);
    for (const char c : name)
        if (c == ' ' || c == '\t')
            return false;
    header.name = std::string(name);
    header.value = std::string(trim(line.substr(colon + 1)));
    return true;
}

// Serves requests and responses alike: "GET /a HTTP/1.1" splits into its three words, and
// "HTTP/1.1 404 Not Found" into "HTTP/1.1", "404" and "Not Found". The third part may be missing,
// the second may not.
bool parseStartLine(std::string_view line, HttpReader::Head& head)
{
    const auto first = line.find(' ');
    if (first == std::string_view::npos || first == 0)
        return false;
    const auto second = line.find(' ', first + 1);
    head.first = std::string(line.substr(0, first));
    if (second == std::string_view::npos) {
        head.second = std::string(line.substr(first + 1));
        head.third.clear();
    } else {
        head.second = std::string(line.substr(first + 1, second - first - 1));
        head.third = std::string(line.substr(second + 1));
    }
    return !head.second.empty();
}

bool containsTokenIgnoringCase(std::string_view list, std::string_view token)
{
    std::size_t start = 0;
    while (start <= list.size()) {
        // A missing comma gives npos, which min turns into the end of the list. For "gzip,
        // chunked", 13 characters, the last item ends at 13 and start becomes 14, which ends the
        // loop.
        const auto end = std::min(list.find(',', start), list.size());
        if (equalsIgnoringCase(trim(list.substr(start, end - start)), token))
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace

HttpReader::HttpReader(ByteStream& stream, std::size_t maxHeadBytes)
    : stream_(stream), maxHeadBytes_(maxHeadBytes)
{
}

bool HttpReader::fill()
{
    // Drop what was consumed, so that a long keep-alive run does not grow the buffer.
    if (position_ == buffer_.size() || position_ > 64 * 1024) {
        // Erasing shifts the unread rest to the front, so it waits until nothing is unread or over
        // 64 KiB has been consumed.
        buffer_.erase(0, position_);
        position_ = 0;
    }
    char chunk[16384];
    // End of stream and read errors are treated the same: no more data.
    const long n = stream_.readSome(chunk, sizeof chunk);
    if (n <= 0)
        return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
}

HttpReader::Status HttpReader::readLine(std::string& line)
{
    // Counted from position_, which fill() may move when it compacts the buffer.
    std::size_t scanned = 0;
    for (;;) {
        const auto newline = buffer_.find('\n', position_ + scanned);
        if (newline != std::string::npos) {
            std::size_t end = newline;
            // A bare line feed is accepted too. The test against position_ keeps an empty line
            // from looking at a byte already consumed.
            if (end > position_ && buffer_[end - 1] == '\r')
                --end;
            line.assign(buffer_, position_, end - position_);
            position_ = newline + 1;
            return Status::Ok;
        }
        // Remembers what has been searched, so the next pass looks only at new bytes. The limit is
        // checked before each further read, which stops a line that does not end from growing the
        // buffer without bound.
        scanned = buffer_.size() - position_;
        if (scanned > maxHeadBytes_)
            return Status::TooLarge;
        if (!fill())
            return Status::Truncated;
    }
}

HttpReader::Status HttpReader::readHead(Head& head)
{
    head = Head{};
    // Closed means the stream ended between messages; an end after the first byte of a head is
    // reported as Truncated.
    if (position_ == buffer_.size() && !fill())
        return Status::Closed;

    std::size_t headBytes = 0;
    std::string line;
    // Tolerate empty lines before the start line, as RFC 9112 suggests.
    do {
        if (const Status status = readLine(line); status != Status::Ok)
            return status;
        // The 2 stands for the line ending. Counting empty lines as well bounds how many of them
        // are skipped.
        headBytes += line.size() + 2;
    } while (line.empty() && headBytes < maxHeadBytes_);
    if (!parseStartLine(line, head))
        return Status::Malformed;

    for (;;) {
        if (const Status status = readLine(line); status != Status::Ok)
            return status;
        headBytes += line.size() + 2;
        if (headBytes > maxHeadBytes_)
            return Status::TooLarge;
        if (line.empty())
            return Status::Ok;
        Header header;
        if (!parseHeaderLine(line, header))
            return Status::Malformed;
        head.headers.push_back(std::move(header));
    }
}

// Appends to `out` without clearing it, so that readChunked() can collect successive chunks. With
// 10 bytes wanted and 4 buffered, it hands over the 4, then fills until the other 6 are there.
// After Truncated, `out` holds the part that arrived.
HttpReader::Status HttpReader::readExactly(std::size_t count, std::string& out)
{
    while (buffer_.size() - position_ < count) {
        // Hand over what is there so that a large body is not held twice.
        out.append(buffer_, position_, std::string::npos);
        // Must come before position_ moves, since it subtracts the bytes just handed over.
        count -= buffer_.size() - position_;
        position_ = buffer_.size();
        if (!fill())
            return Status::Truncated;
    }
    out.append(buffer_, position_, count);
    position_ += count;
    return Status::Ok;
}

HttpReader::Status HttpReader::readChunked(std::string& body)
{
    std::string line;
    for (;;) {
        if (const Status status = readLine(line); status != Status::Ok)
            return status;
        // Drops any chunk extension: "1A;x=y" leaves "1A", which is hexadecimal for 26 bytes.
        std::string_view size = trim(std::string_view(line).substr(0, line.find(';')));
        std::uint64_t chunkSize = 0;
        const auto [end, error] =
            std::from_chars(size.data(), size.data() + size.size(), chunkSize, 16);
        // The whole text must be digits, so "5x" is refused, as is a size too large for 64 bits.
        if (size.empty() || error != std::errc() || end != size.data() + size.size())
            return Status::Malformed;
        if (chunkSize == 0)
            break;
        if (const Status status = readExactly(static_cast<std::size_t>(chunkSize), body);
            status != Status::Ok)
            return status;
        // Chunk data is followed by its own line ending, so anything but an empty line here means
        // size and data disagree.
        if (const Status status = readLine(line); status != Status::Ok)
            return status;
        if (!line.empty())
            return Status::Malformed;
    }
    // Trailer section up to the empty line.
    do {
        if (const Status status = readLine(line); status != Status::Ok)
            return status;
    } while (!line.empty());
    return Status::Ok;
}

// Transfer-Encoding takes precedence over Content-Length. With neither, the body is empty unless
// untilClose is set, in which case everything up to the end of the stream belongs to it.
HttpReader::Status HttpReader::readBody(const Headers& headers, std::string& body, bool untilClose)
{
    body.clear();
    if (const auto coding = findHeader(headers, "Transfer-Encoding")) {
        if (!containsTokenIgnoringCase(*coding, "chunked"))
            return Status::Malformed;
        return readChunked(body);
    }
    if (const auto length = findHeader(headers, "Content-Length")) {
        std::uint64_t count = 0;
        const auto [end, error] =
            std::from_chars(length->data(), length->data() + length->size(), count);
        // from_chars accepts neither signs nor leading blanks for an unsigned value, so "+5" and
        // "5, 5" are both Malformed.
        if (length->empty() || error != std::errc() || end != length->data() + length->size())
            return Status::Malformed;
        return readExactly(static_cast<std::size_t>(count), body);
    }
    if (untilClose) {
        body.append(buffer_, position_, std::string::npos);
        // Marking the buffer as consumed lets the next fill() empty it, so a long body is not held
        // twice.
        position_ = buffer_.size();
        while (fill()) {
            body.append(buffer_, position_, std::string::npos);
            position_ = buffer_.size();
        }
    }
    return Status::Ok;
}

} // namespace zel::testing::detail
