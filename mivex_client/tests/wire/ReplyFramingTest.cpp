// The HTTP framing of replies as the client's reader parses it before the
// runtime sees a byte: heads by their grammar and bounds, the body by its
// length, its chunks or the connection's end, whatever the pieces.

#include "zel/webservice/client/ReplyFraming.h"

#include <gtest/gtest.h>

#include <string>

namespace zel::test {
namespace {

using webservice::client::ReplyFraming;
using Body = ReplyFraming::Body;

// What one run of parse saw, gathered so that a test can compare runs with different piece sizes.
struct Parsed
{
    // Empty when the framing accepted the reply.
    std::string refusal;
    ReplyFraming::Head head;
    std::string body;
    bool done = false;
    bool junk = false;
};

/// Feeds `reply` to a framing in pieces of `piece` bytes, as a reader does.
Parsed parse(const std::string& reply, std::size_t piece, bool tunnel = false)
{
    // One framing reads one reply, and reset comes before the first byte because it says whether
    // this is a proxy's answer to CONNECT.
    ReplyFraming framing;
    framing.reset(tunnel);
    Parsed parsed;
    std::string buffer;
    // A refusal ends the loop, so no byte is fed after it. substr shortens the last piece by
    // itself.
    for (std::size_t at = 0; at < reply.size() && !framing.refused(); at += piece) {
        buffer = reply.substr(at, piece);
        std::size_t taken = 0;
        // A piece can hold the end of the head and the start of the body, and taken is where the
        // body begins. Fed whole, the UntilClose reply has 62 bytes: feedHead takes 58 and unframe
        // gets the other 4. Once the head is done, taken stays 0.
        if (!framing.headDone())
            taken = framing.feedHead(buffer.data(), buffer.size());
        if (framing.headDone() && !framing.refused() && taken < buffer.size()) {
            // unframe works in place: it moves the body bytes to the front of the range it is
            // given, without the chunk lines, and returns their number. That is why the piece is a
            // writable copy and the append reads it again from taken.
            const std::size_t n = framing.unframe(buffer.data() + taken, buffer.size() - taken);
            parsed.body.append(buffer, taken, n);
        }
    }
    // The end of the connection is what completes a body that has neither a length nor chunks, so
    // without this call done could not become true for it.
    if (framing.headDone())
        framing.endOfInput();
    parsed.refusal = framing.refusal();
    parsed.head = framing.head();
    parsed.done = framing.bodyDone();
    parsed.junk = framing.junkAfterBody();
    return parsed;
}

// Stops before the blank line that ends a head, so a case can add header lines of its own and must
// then close the head itself.
const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\n";

// For a refused reply only the refusal is compared; body and framing count for replies that are
// read. The refusal is a fragment to look for, not the whole text.
struct Case
{
    const char* name;
    std::string reply;
    const char* refusal; // empty: read
    std::string body;
    Body framing;
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

// A count of 101 goes past the limit of 100 lines for a head.
std::string manyLines(int count)
{
    std::string lines;
    for (int i = 0; i < count; ++i)
        lines += "X-Line: " + std::to_string(i) + "\r\n";
    return lines;
}

// In the Chunked case, size 3 gives "<r>" with the extension after the semicolon dropped, size 4
// with a trailing space gives "</r>", and size 0 ends the body after one trailer line. The bounds
// are passed clearly: a header line of over 9000 characters against 8192, a chunk line of over
// 2000 against 1024.
const Case kCases[] = {
    {"Length", kOk + "Content-Length: 5\r\n\r\n<r/>\n", "", "<r/>\n", Body::Length},
    {"LengthWithBareLineFeeds", "HTTP/1.1 200 OK\nContent-Length: 4\n\n<r/>", "", "<r/>",
     Body::Length},
    {"Chunked",
     kOk
         + "Transfer-Encoding: chunked\r\n\r\n3;name=value\r\n<r>\r\n4 \r\n</r>\r\n0\r\nX-T: "
           "1\r\n\r\n",
     "", "<r></r>", Body::Chunked},
    {"UntilClose", kOk + "\r\n<r/>", "", "<r/>", Body::UntilClose},
    {"InterimHeadsAreSkipped",
     "HTTP/1.1 100 Continue\r\n\r\n" + kOk + "Content-Length: 4\r\n\r\n<r/>", "", "<r/>",
     Body::Length},
    {"ErrorStatusHasNoBodyToRead", "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found",
     "", "", Body::None},
    {"NoStatusLine", "<?xml version=\"1.0\"?><r/>", "no HTTP status line", "", Body::None},
    {"MalformedStatusLine", "HTTP/1.1 2000 OK\r\n\r\n", "malformed", "", Body::None},
    {"LengthThatIsNoNumber", kOk + "Content-Length: 5x\r\n\r\n", "not a number", "", Body::None},
    {"TwoLengths", kOk + "Content-Length: 5\r\nContent-Length: 6\r\n\r\n", "two different", "",
     Body::None},
    {"LengthAndChunks", kOk + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", "both", "",
     Body::None},
    {"OtherTransferCoding", kOk + "Transfer-Encoding: gzip, chunked\r\n\r\n", "transfer coding", "",
     Body::None},
    {"Compressed", kOk + "Content-Encoding: gzip\r\n\r\n", "compressed reply", "", Body::None},
    {"Multipart", "HTTP/1.1 200 OK\r\nContent-Type: multipart/related; boundary=x\r\n\r\n",
     "multipart/related", "", Body::None},
    {"Dime", "HTTP/1.1 200 OK\r\nContent-Type: application/dime\r\n\r\n", "application/dime", "",
     Body::None},
    {"FoldedHeader", kOk + "X-A: 1\r\n  continued\r\n\r\n", "not a header", "", Body::None},
    {"ControlCharacterInAValue",
     kOk
         + "X-A: a\x01"
           "b\r\n\r\n",
     "control character", "", Body::None},
    {"TooManyLines", kOk + manyLines(101) + "\r\n", "more than 100 lines", "", Body::None},
    {"LineTooLong", kOk + "X-A: " + std::string(9000, 'a') + "\r\n\r\n", "longer than 8192", "",
     Body::None},
    {"SwitchingProtocols", "HTTP/1.1 101 Switching Protocols\r\n\r\n", "switched", "", Body::None},
    {"EndlessChunkExtension",
     kOk + "Transfer-Encoding: chunked\r\n\r\n5;" + std::string(2000, 'e')
         + "\r\n<r/>\n\r\n0\r\n\r\n",
     "longer than 1024", "", Body::None},
    {"ChunkSizeThatIsNoNumber", kOk + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", "no size", "",
     Body::None},
    {"ChunkLongerThanItsSize", kOk + "Transfer-Encoding: chunked\r\n\r\n2\r\n<r/>\r\n0\r\n\r\n",
     "longer than its size", "", Body::None},
};

class Framing : public ::testing::TestWithParam<Case>
{
};

TEST_P(Framing, ReadsTheHeadAndTheBodyByTheGrammarInAnyPieces)
{
    const Case& c = GetParam();
    // The whole reply at once is the plain case. Single bytes part each CR from its LF and each
    // digit of a size from the next, and fives let pieces straddle head, chunk lines and data.
    for (std::size_t piece : {c.reply.size(), std::size_t(1), std::size_t(5)}) {
        const Parsed parsed = parse(c.reply, piece);
        // The first character of an empty string is its terminating zero, so this is true only for
        // cases that expect a refusal.
        if (*c.refusal) {
            EXPECT_NE(parsed.refusal.find(c.refusal), std::string::npos)
                << "in pieces of " << piece << ": [" << parsed.refusal << "]";
            continue;
        }
        EXPECT_EQ(parsed.refusal, "") << "in pieces of " << piece;
        EXPECT_EQ(parsed.body, c.body) << "in pieces of " << piece;
        EXPECT_EQ(parsed.head.body, c.framing) << "in pieces of " << piece;
        EXPECT_TRUE(parsed.done) << "in pieces of " << piece;
    }
}

INSTANTIATE_TEST_SUITE_P(Replies, Framing, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             // gtest takes only letters, digits and underscores here, and each
                             // name once, which the names in the table must keep to.
                             return info.param.name;
                         });

TEST(Framing, KeepsWhatTheClientNeedsOfTheHead)
{
    const Parsed parsed = parse("HTTP/1.0 500 Internal \x01rror\r\nContent-Type: text/xml\r\n"
                                "Connection: keep-alive\r\nContent-Length: 4\r\n\r\n<r/>",
                                7);
    EXPECT_EQ(parsed.head.status, 500);
    // A control character in the reason phrase is replaced and the reply still read, while the
    // same character in a header value refuses the reply.
    EXPECT_EQ(parsed.head.reason, "Internal ?rror");
    EXPECT_EQ(parsed.head.contentType, "text/xml");
    // The version decides here, although the reply asks for keep-alive.
    EXPECT_TRUE(parsed.head.close) << "HTTP/1.0";
    // For HTTP/1.1 the Connection header decides, and its value counts in any letter case.
    EXPECT_EQ(parse(kOk + "Connection: Close\r\nContent-Length: 0\r\n\r\n", 64).head.close, true);
}

TEST(Framing, BytesAfterTheBodyAreNoted)
{
    // In pieces of 64 the last chunk and the extra bytes arrive together in the second piece, so
    // unframe has to stop inside it and leave the rest out of the body.
    const Parsed chunked =
        parse(kOk + "Transfer-Encoding: chunked\r\n\r\n4\r\n<r/>\r\n0\r\n\r\nHTTP/1.1 200", 64);
    EXPECT_EQ(chunked.body, "<r/>");
    EXPECT_TRUE(chunked.junk);
    // A body longer than its length is passed on: the reader reads the
    // document to its end, as the runtime does.
    const Parsed longer = parse(kOk + "Content-Length: 2\r\n\r\n<r/>", 64);
    // All four bytes come through although the length says 2; the junk flag is the sign that there
    // were too many.
    EXPECT_EQ(longer.body, "<r/>");
    EXPECT_TRUE(longer.junk);
}

// A 200 without a length would otherwise have a body that lasts until the connection closes. In
// tunnel mode the head is the whole answer, so done is true right after the blank line.
TEST(Framing, AProxysAnswerToConnectHasNoBody)
{
    const Parsed parsed = parse("HTTP/1.1 200 Connection established\r\n\r\n", 64, true);
    EXPECT_EQ(parsed.head.status, 200);
    EXPECT_EQ(parsed.head.body, Body::None);
    EXPECT_TRUE(parsed.done);
}

} // namespace
} // namespace zel::test
