/*
 * Feeds raw HTTP bytes to RequestFraming and checks how it cuts them into requests or refuses
 * them. Bytes go in through space() and commit(); state() then tells whether the head or body is
 * unfinished, a request is complete, or the input is refused. A complete request is removed with
 * take(), after which state() speaks of the next one, and a refused input gives its HTTP status
 * through refusal().
 */
#include "RequestFraming.h"

#include <gtest/gtest.h>

#include <cstring>

namespace zel::mivexd {
namespace {

// Delivers all bytes in one piece: space() provides room for the count asked for, and commit()
// must then name how many bytes were really written.
RequestFraming framingOf(const std::string& bytes, FramingLimits limits = {})
{
    RequestFraming framing(limits);
    std::memcpy(framing.space(bytes.size()), bytes.data(), bytes.size());
    framing.commit(bytes.size());
    return framing;
}

TEST(RequestFraming, ReadsHeadsInOneStrictWay)
{
    // Bytes are kept as std::string because some rows hold a NUL. That row passes its length, 21,
    // since a string built from a plain literal would end at the NUL.
    struct Case
    {
        const char* what;
        std::string bytes;
        int status; ///< 0: read, the request is complete
    } cases[] = {
        {"a plain POST", "POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", 0},
        {"line ends of LF alone", "POST / HTTP/1.1\nContent-Length: 3\n\nabc", 0},
        {"blank lines before the request", "\r\n\r\nGET /health HTTP/1.1\r\n\r\n", 0},
        {"a head ending in LF CR LF", "POST / HTTP/1.1\r\nContent-Length: 3\n\r\nabc", 0},
        {"twice the same length",
         "POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-length: 3\r\n\r\nabc", 0},
        {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
         400},
        {"a negative length", "POST / HTTP/1.1\r\nContent-Length: -3\r\n\r\n", 400},
        {"a length beyond 64 bits",
         "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", 400},
        {"a list of lengths", "POST / HTTP/1.1\r\nContent-Length: 3, 3\r\n\r\nabc", 400},
        {"no length", "POST / HTTP/1.1\r\nHost: x\r\n\r\n<x/>", 411},
        {"chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 411},
        {"compressed", "POST / HTTP/1.1\r\nContent-Encoding: gzip\r\nContent-Length: 1\r\n\r\nx",
         415},
        {"too large", "POST / HTTP/1.1\r\nContent-Length: 1000001\r\n\r\n", 413},
        {"a folded field", "POST / HTTP/1.1\r\nContent-Length: 1\r\n x\r\n\r\nx", 400},
        {"a blank before the colon", "POST / HTTP/1.1\r\nContent-Length : 1\r\n\r\nx", 400},
        {"a bare CR", "POST / HTTP/1.1\r\nContent-Length: 1\rX: y\r\n\r\nx", 400},
        {"a control character", std::string("GET / HTTP/1.1\r\nX: a\x01z\r\n\r\n"), 400},
        {"NUL in the target", std::string("GET /a\0b HTTP/1.1\r\n\r\n", 21), 400},
        {"HTTP/2", "GET / HTTP/2.0\r\n\r\n", 505},
        {"no version", "GET /\r\n\r\n", 400},
    };
    FramingLimits limits;
    // One byte less than the row "too large" announces. That row sends no body, so the refusal
    // rests on the announced length alone.
    limits.maxBodyBytes = 1000000;
    for (const auto& c : cases) {
        auto framing = framingOf(c.bytes, limits);
        auto state = framing.state();
        if (c.status == 0) {
            EXPECT_EQ(state, RequestFraming::State::Complete) << c.what;
        } else {
            // Must stop the test here on a mismatch, because refusal() is read next.
            ASSERT_EQ(state, RequestFraming::State::Refused) << c.what;
            EXPECT_EQ(framing.refusal().status, c.status)
                << c.what << ": " << framing.refusal().why;
        }
    }
}

TEST(RequestFraming, CutsPipelinedRequestsApartAndWaitsForTheRest)
{
    auto framing = framingOf("POST /a HTTP/1.1\r\nContent-Length: 2\r\nSOAPAction: \"x\"\r\n\r\nhi"
                             "GET /b?q=1 HTTP/1.0\r\n\r\n"
                             "POST /c HTTP/1.1\r\nContent-Length: 5\r\n\r\nab");
    ASSERT_EQ(framing.state(), RequestFraming::State::Complete);
    HttpRequest first = framing.take();
    EXPECT_EQ(first.path, "/a");
    EXPECT_EQ(first.body, "hi");
    // Sent as SOAPAction and found in lower case; the quotes remain part of the value.
    EXPECT_EQ(first.header("soapaction"), "\"x\"");
    EXPECT_TRUE(first.keepAlive);
    ASSERT_EQ(framing.state(), RequestFraming::State::Complete);
    HttpRequest second = framing.take();
    EXPECT_EQ(second.target, "/b?q=1");
    EXPECT_EQ(second.path, "/b");
    EXPECT_FALSE(second.keepAlive) << "HTTP/1.0 closes unless asked";
    // The third request announces 5 bytes of body and 2 have arrived, so 3 are still wanted.
    EXPECT_EQ(framing.state(), RequestFraming::State::Body);
    EXPECT_EQ(framing.bodyArrived(), 2u);
    EXPECT_EQ(framing.wanted(), 3u);
}

TEST(RequestFraming, RefusesAnOverlongHeadBeforeItEnds)
{
    FramingLimits limits;
    limits.maxHeadBytes = 1024;
    // 19 bytes of request line and field name plus 2000 make 2019, above the limit of 1024, and no
    // blank line has come. The second input has 519 bytes and may go on.
    auto framing = framingOf("GET / HTTP/1.1\r\nX: " + std::string(2000, 'a'), limits);
    ASSERT_EQ(framing.state(), RequestFraming::State::Refused);
    EXPECT_EQ(framing.refusal().status, 431);
    auto waiting = framingOf("GET / HTTP/1.1\r\nX: " + std::string(500, 'a'), limits);
    EXPECT_EQ(waiting.state(), RequestFraming::State::Head);
}

} // namespace
} // namespace zel::mivexd
