/*
 * Checks and decodes the HTTP/1.x framing of a reply as its bytes arrive, in pieces of whatever
 * size. feedHead gathers lines, takeLine hands each to the step that phase_ calls for, and the end
 * of the head decides how the body is delimited. unframe then passes body bytes on or strips the
 * chunk framing in place, and endOfInput tells whether the reply was complete when the connection
 * ended. reset has to come before each new reply; after a refusal no further bytes are taken until
 * then.
 */
#include "zel/webservice/client/ReplyFraming.h"

#include "zel/webservice/client/ReplyLimits.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace zel::webservice::client {

namespace {

constexpr std::size_t kShownLength = 200;

bool isTokenChar(unsigned char c)
{
    // strchr also matches the terminating NUL of its string, so a NUL would pass as a token
    // character; takeLine has refused lines with a NUL before this is asked.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
           || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// Gives 0 to 15, or -1 for a byte that is no hex digit, which is how unframeChunks notices the end
// of a chunk size.
int hexValue(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/// Printable ASCII of at most kShownLength characters; any other byte
/// becomes '?'.
std::string shown(const std::string& text)
{
    std::string out = text.substr(0, kShownLength);
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u > 0x7E)
            c = '?';
    }
    return out;
}

std::string trimmed(const std::string& text)
{
    const std::string::size_type first = text.find_first_not_of(" \t");
    // A text of blanks only has to leave here, because npos is no valid start for substr.
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool equalsIgnoringCase(const std::string& a, const char* b)
{
    // strcasecmp stops at a NUL, so this compares whole texts only because takeLine lets no NUL
    // through.
    return strcasecmp(a.c_str(), b) == 0;
}

/// Whether the comma-separated list `value` holds `token`, in any case.
bool listHolds(const std::string& value, const char* token)
{
    std::string::size_type start = 0;
    // With "keep-alive, close" the first item ends at the comma at 10, and the second runs from 11
    // to the size, 17. start then becomes 18 and the loop ends. The <= also lets an empty last
    // item be looked at.
    while (start <= value.size()) {
        std::string::size_type comma = value.find(',', start);
        if (comma == std::string::npos)
            comma = value.size();
        if (equalsIgnoringCase(trimmed(value.substr(start, comma - start)), token))
            return true;
        start = comma + 1;
    }
    return false;
}

/// The runtime reads a body after these statuses only.
bool statusHasBody(int status)
{
    // A 404, for example, gives false, so headEnded treats the reply as finished and marks the
    // connection for closing.
    return (status >= 200 && status <= 299 && status != 204) || status == 400 || status == 500;
}

} // namespace

void ReplyFraming::reset(bool tunnel)
{
    *this = ReplyFraming();
    tunnel_ = tunnel;
}

// Keeps the first reason, since later ones would only follow from it. It returns false so that a
// step can refuse and report failure in one statement.
bool ReplyFraming::refuse(std::string reason)
{
    if (refusal_.empty())
        refusal_ = std::move(reason);
    return false;
}

// Consumes bytes up to the end of the head and returns how many it took; the caller still holds
// the rest, which is the start of the body. A line split over several calls is kept in line_ until
// its LF arrives.
std::size_t ReplyFraming::feedHead(const char* data, std::size_t size)
{
    std::size_t taken = 0;
    while (taken < size && !headDone() && !refused()) {
        const char* end = static_cast<const char*>(std::memchr(data + taken, '\n', size - taken));
        const std::size_t length = (end ? static_cast<std::size_t>(end - data) + 1 : size) - taken;
        headBytes_ += length;
        // headBytes_ is not reset between interim heads, so this bound covers all heads of one
        // reply together.
        if (headBytes_ > ReplyLimits::kMaxHeadBytes) {
            refuse("the reply's HTTP head is longer than "
                   + std::to_string(ReplyLimits::kMaxHeadBytes) + " bytes");
            break;
        }
        // The 2 leaves room for CR and LF. The test comes before the append, so a line without an
        // end cannot grow line_ past the bound.
        if (line_.size() + length > ReplyLimits::kMaxHeadLineBytes + 2) {
            refuse("a line of the reply's HTTP head is longer than "
                   + std::to_string(ReplyLimits::kMaxHeadLineBytes) + " bytes");
            break;
        }
        line_.append(data + taken, length);
        taken += length;
        // A reply that does not begin as a status line is refused at once,
        // not when a line end comes (bare XML may have none).
        if (phase_ == Phase::StatusLine
            && line_.compare(0, std::min<std::size_t>(line_.size(), 7), "HTTP/1.", 0,
                             std::min<std::size_t>(line_.size(), 7))
                   != 0) {
            refuse("the reply has no HTTP status line");
            break;
        }
        if (end)
            takeLine();
    }
    return taken;
}

bool ReplyFraming::takeLine()
{
    // feedHead calls this only when the piece ended with LF, so there is a character to remove. A
    // bare LF is accepted as a line end, the same as CR LF.
    line_.pop_back(); // '\n'
    if (!line_.empty() && line_.back() == '\r')
        line_.pop_back();
    // After the line end is removed, a remaining CR could be taken for a line break by another
    // reader, and a NUL would cut C string comparisons short.
    if (line_.find_first_of("\r", 0) != std::string::npos || line_.find('\0') != std::string::npos)
        return refuse("a line of the reply's HTTP head holds a stray CR or NUL");
    const bool ok = phase_ == Phase::StatusLine ? statusLine()
                    : line_.empty()             ? headEnded()
                                                : headerLine();
    line_.clear();
    return ok;
}

bool ReplyFraming::statusLine()
{
    // "HTTP/1." DIGIT SP 3DIGIT [ SP reason ]
    const std::string& l = line_;
    // The size test comes first and guards the indexing up to l[11]. "HTTP/1.1 200 OK" passes with
    // minor version 1 and status 200; "HTTP/1.1 600" fails because the first digit must be 1 to 5.
    const bool form = l.size() >= 12 && l.compare(0, 7, "HTTP/1.") == 0 && l[7] >= '0'
                      && l[7] <= '9' && l[8] == ' ' && l[9] >= '1' && l[9] <= '5' && l[10] >= '0'
                      && l[10] <= '9' && l[11] >= '0' && l[11] <= '9'
                      && (l.size() == 12 || l[12] == ' ');
    if (!form)
        return refuse(l.compare(0, 5, "HTTP/") == 0 || l.empty()
                          ? "the reply's HTTP status line is malformed"
                          : "the reply has no HTTP status line");
    minorVersion_ = l[7] - '0';
    // Everything that belongs to one head is reset here, so header lines of an interim "100
    // Continue" have no effect on the final reply. The counts of head bytes and interim heads go
    // on.
    head_ = Head();
    head_.status = (l[9] - '0') * 100 + (l[10] - '0') * 10 + (l[11] - '0');
    // The reason begins at index 13, after the blank; a line that ends with the status or with
    // that blank has none.
    head_.reason = l.size() > 13 ? shown(l.substr(13)) : std::string();
    lengthSeen_ = false;
    chunked_ = false;
    keepAliveAsked_ = false;
    headLines_ = 0;
    phase_ = Phase::HeaderLines;
    return true;
}

bool ReplyFraming::headerLine()
{
    if (++headLines_ > ReplyLimits::kMaxHeadLines)
        return refuse("the reply's HTTP head has more than "
                      + std::to_string(ReplyLimits::kMaxHeadLines) + " lines");
    const std::string::size_type colon = line_.find(':');
    if (colon == 0 || colon == std::string::npos)
        return refuse("a line of the reply's HTTP head is not a header");
    // A blank is no token character, so "Content-Length : 5" is refused and not read as some other
    // header.
    for (std::size_t i = 0; i < colon; ++i) {
        if (!isTokenChar(static_cast<unsigned char>(line_[i])))
            return refuse("a header name of the reply's HTTP head is malformed");
    }
    // Tabs and bytes above 0x7F may stand in a value; other control characters may not.
    for (std::size_t i = colon + 1; i < line_.size(); ++i) {
        const auto c = static_cast<unsigned char>(line_[i]);
        if ((c < 0x20 && c != '\t') || c == 0x7F)
            return refuse("a header value of the reply's HTTP head holds a control character");
    }
    const std::string name = line_.substr(0, colon);
    const std::string value = trimmed(line_.substr(colon + 1));
    if (equalsIgnoringCase(name, "Content-Length")) {
        // At most 18 digits keep std::stoull within 64 bits, so it cannot throw for range; the
        // digits-only test rules out signs and blanks.
        if (value.empty() || value.size() > 18
            || value.find_first_not_of("0123456789") != std::string::npos)
            return refuse("the reply's Content-Length is not a number");
        const std::uint64_t length = std::stoull(value);
        // The same length given twice is harmless, but two different ones would leave the end of
        // the body open.
        if (lengthSeen_ && length != head_.length)
            return refuse("the reply has two different Content-Length values");
        lengthSeen_ = true;
        head_.length = length;
    } else if (equalsIgnoringCase(name, "Transfer-Encoding")) {
        // Also refuses a second Transfer-Encoding line, even if it says "chunked" again.
        if (chunked_ || !equalsIgnoringCase(value, "chunked"))
            return refuse("the reply's transfer coding is not chunked alone (Transfer-Encoding: "
                          + shown(value).substr(0, 40) + ")");
        chunked_ = true;
    } else if (equalsIgnoringCase(name, "Content-Encoding")) {
        if (!value.empty() && !equalsIgnoringCase(value, "identity"))
            return refuse("the server sent a compressed reply (Content-Encoding: "
                          + shown(value).substr(0, 40) + "); this client speaks no compression");
    } else if (equalsIgnoringCase(name, "Content-Type")) {
        head_.contentType = shown(value);
        // Parameters are cut off and the case is folded first, so "Multipart/Related; boundary=x"
        // is compared as "multipart/related".
        std::string media = trimmed(value.substr(0, value.find(';')));
        std::transform(media.begin(), media.end(), media.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (media.compare(0, 10, "multipart/") == 0 || media == "application/dime")
            return refuse("the reply is framed as " + shown(media).substr(0, 40)
                          + ", which this client does not read");
    } else if (equalsIgnoringCase(name, "Connection")) {
        if (listHolds(value, "close"))
            head_.close = true;
        if (listHolds(value, "keep-alive"))
            keepAliveAsked_ = true;
    }
    return true;
}

// Handles the empty line after the headers: it either goes back to wait for another status line or
// settles how the body ends. The tunnel is tested first, then the status, then chunked or
// Content-Length; with neither, the close of the connection ends the body.
bool ReplyFraming::headEnded()
{
    if (phase_ != Phase::HeaderLines)
        return refuse("the reply's HTTP head is malformed");
    if (head_.status < 200) {
        // Interim answers ("100 Continue") come before the real one.
        if (head_.status == 101)
            return refuse("the server switched protocols (HTTP 101)");
        if (++interimHeads_ > ReplyLimits::kMaxInterimHeads)
            return refuse("the reply has more than " + std::to_string(ReplyLimits::kMaxInterimHeads)
                          + " interim heads");
        phase_ = Phase::StatusLine;
        return true;
    }
    if (minorVersion_ == 0)
        head_.close = true; // HTTP/1.0 keeps nothing alive for the runtime
    (void)keepAliveAsked_;
    phase_ = Phase::Body;
    if (tunnel_) {
        head_.body = Body::None;
    } else if (!statusHasBody(head_.status)) {
        // The call ends with this status; its body is not read, so the
        // connection cannot be used again.
        head_.body = Body::None;
        head_.close = true;
    } else if (chunked_) {
        // The two would give the body two different ends, so neither is preferred.
        if (lengthSeen_)
            return refuse("the reply has both a Content-Length and the chunked coding");
        head_.body = Body::Chunked;
    } else if (lengthSeen_) {
        // "Content-Length: 0" becomes Body::None, so the reply is done at once and does not wait
        // for bytes that will not come.
        head_.body = head_.length ? Body::Length : Body::None;
    } else {
        head_.body = Body::UntilClose;
        head_.close = true;
    }
    if (head_.body == Body::None)
        phase_ = Phase::Done;
    return true;
}

// Turns received bytes into body bytes within the same buffer and returns how many are left at its
// start. It relies on headEnded having set head_.body, and gives 0 after a refusal.
std::size_t ReplyFraming::unframe(char* data, std::size_t size)
{
    if (refused())
        return 0;
    // Tested before Phase::Done, so bytes past the length are still handed on. With a length of
    // 100, reads of 80 and 30 return 80 and 30; the second one sets junk_ and ends the body.
    if (head_.body == Body::Length) {
        // A body may go on past its Content-Length: the runtime reads a
        // whole envelope whatever the length says, and so does the reader,
        // at the price of the connection.
        if (bodyBytes_ + size > head_.length)
            junk_ = true;
        bodyBytes_ += size;
        if (bodyBytes_ >= head_.length)
            phase_ = Phase::Done;
        return size;
    }
    if (phase_ == Phase::Done) {
        // Bytes after the end of the reply are dropped but remembered in junk_.
        junk_ = junk_ || size > 0;
        return 0;
    }
    switch (head_.body) {
    case Body::Length:
        break;
    case Body::UntilClose:
        bodyBytes_ += size;
        return size;
    case Body::Chunked:
        return unframeChunks(data, size);
    case Body::None:
        break;
    }
    junk_ = junk_ || size > 0;
    return 0;
}

// For a body without a length the close is its regular end. In the other cases the reply must
// already be done, so false means that it was cut off.
bool ReplyFraming::endOfInput()
{
    if (phase_ == Phase::Body && head_.body == Body::UntilClose)
        phase_ = Phase::Done;
    return phase_ == Phase::Done;
}

/// chunk = 1*16HEXDIG [ BWS ";" extension ] CRLF data CRLF; a chunk of size
/// 0 is followed by trailer lines and an empty line. A chunk-size line,
/// its extension included, and each trailer line are bounded; the bytes
/// count against the reply's limit like the rest (the reader's business).
std::size_t ReplyFraming::unframeChunks(char* data, std::size_t size)
{
    // out trails i in the same buffer. For "5\r\nhello\r\n0\r\n\r\n" the size line leaves i at 3,
    // the five data bytes move to the front, and the zero chunk with its empty line ends the body;
    // the result is 5.
    std::size_t out = 0;
    std::size_t i = 0;
    while (i < size && phase_ == Phase::Body && !refused()) {
        if (chunk_ == Chunk::Data) {
            // Takes the smaller of what is in the buffer and what the chunk still lacks; the
            // 64-bit comparison keeps a huge chunk size from being cut before it is compared.
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(size - i, chunkLeft_));
            // The ranges may overlap, so memmove is needed and memcpy would not do.
            if (out != i)
                std::memmove(data + out, data + i, n);
            out += n;
            i += n;
            chunkLeft_ -= n;
            bodyBytes_ += n;
            if (chunkLeft_ == 0)
                chunk_ = Chunk::DataCr;
            continue;
        }
        const auto c = static_cast<unsigned char>(data[i++]);
        // The CR and LF after the chunk data are left out; size lines with their extension and
        // trailer lines count, and chunkLineEnded starts the count again.
        if (chunk_ != Chunk::DataCr && chunk_ != Chunk::DataLf
            && ++chunkLineBytes_ > ReplyLimits::kMaxChunkLineBytes) {
            refuse("a chunk-size or trailer line of the reply is longer than "
                   + std::to_string(ReplyLimits::kMaxChunkLineBytes) + " bytes");
            break;
        }
        switch (chunk_) {
        case Chunk::Size:
            if (hexValue(c) >= 0) {
                // Sixteen hex digits fill 64 bits exactly, so this bound keeps the sum below from
                // overflowing. Leading zeros count as digits too.
                if (++chunkDigits_ > 16) {
                    refuse("a chunk size of the reply has more than 16 digits");
                    break;
                }
                // Builds the size digit by digit: "1a" gives 1, then 1 * 16 + 10 = 26. It starts
                // from 0 because the previous chunk's data has been counted down to 0.
                chunkLeft_ = chunkLeft_ * 16 + static_cast<unsigned>(hexValue(c));
            } else if (chunkDigits_ == 0) {
                refuse("a chunk of the reply has no size");
            } else if (c == ' ' || c == '\t' || c == ';') {
                chunk_ = Chunk::Extension;
            } else if (c == '\r') {
                chunk_ = Chunk::SizeEnd;
            } else if (c == '\n') {
                chunkLineEnded();
            } else {
                refuse("a chunk size of the reply is malformed");
            }
            break;
        case Chunk::Extension:
            if (c == '\r')
                chunk_ = Chunk::SizeEnd;
            else if (c == '\n')
                chunkLineEnded();
            else if ((c < 0x20 && c != '\t') || c == 0x7F)
                refuse("a chunk extension of the reply holds a control character");
            break;
        case Chunk::SizeEnd:
            if (c != '\n')
                refuse("a chunk-size line of the reply is malformed");
            else
                chunkLineEnded();
            break;
        case Chunk::DataCr:
            if (c == '\r')
                chunk_ = Chunk::DataLf;
            else if (c == '\n')
                chunkLineEnded();
            else
                refuse("a chunk of the reply is longer than its size");
            break;
        case Chunk::DataLf:
            if (c != '\n')
                refuse("a chunk of the reply is longer than its size");
            else
                chunkLineEnded();
            break;
        case Chunk::Trailer:
            if (c == '\n') {
                // A CR is skipped without marking content, so both LF and CR LF count as an empty
                // line.
                chunkLineEnded();
            } else if (c != '\r') {
                if ((c < 0x20 && c != '\t') || c == 0x7F)
                    refuse("a trailer line of the reply holds a control character");
                // Remembers across calls that this trailer line is not empty; chunkLineEnded needs
                // it to tell a trailer field from the end of the body.
                trailerContent_ = true;
            }
            break;
        case Chunk::Data:
            break;
        }
    }
    // Bytes left in the buffer after the final empty line belong to no part of this reply.
    junk_ = junk_ || (phase_ == Phase::Done && i < size);
    return out;
}

/// A line of the chunk framing ended with its LF.
bool ReplyFraming::chunkLineEnded()
{
    // Each line starts its own count, so the limit applies to a single line and not to all chunk
    // lines together.
    chunkLineBytes_ = 0;
    switch (chunk_) {
    case Chunk::Size:
    case Chunk::Extension:
    case Chunk::SizeEnd:
        chunkDigits_ = 0;
        // A size of 0 marks the last chunk, so trailer lines follow and no data.
        if (chunkLeft_ == 0) {
            chunk_ = Chunk::Trailer;
        } else {
            chunk_ = Chunk::Data;
        }
        return true;
    case Chunk::DataCr:
    case Chunk::DataLf:
        // The line end after the data leads to the next size line.
        chunk_ = Chunk::Size;
        return true;
    case Chunk::Trailer:
        // An empty line (LF, or CR LF) ends the trailer and the body.
        if (!trailerContent_) {
            phase_ = Phase::Done;
            return true;
        }
        trailerContent_ = false;
        // Counts only trailer lines with content, since the empty line has already ended the body
        // above.
        if (++trailerLines_ > ReplyLimits::kMaxTrailerLines)
            return refuse("the reply's trailer has more than "
                          + std::to_string(ReplyLimits::kMaxTrailerLines) + " lines");
        return true;
    case Chunk::Data:
        break;
    }
    return true;
}

} // namespace zel::webservice::client
