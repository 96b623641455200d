/*
 * Feeds HttpReader from memory to test its parsing without sockets. The reader pulls bytes from
 * the stream, and a test calls readHead() and then readBody() with the headers just read, once per
 * message. What the reader reports at the end tells a finished conversation from a broken one.
 */
#include "HttpReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace zel::testing::detail {
namespace {

// Hands out a fixed text in pieces of one size, as a peer writing in small
// steps (or TCP splitting segments) would.
class PiecewiseStream : public ByteStream
{
public:
    PiecewiseStream(std::string text, std::size_t piece) : text_(std::move(text)), piece_(piece) {}
    long readSome(char* buffer, std::size_t capacity) override
    {
        // The smallest of the three limits wins: with pieces of 7 and 3 bytes left, 3 are copied.
        // Once the text is used up this yields 0, which stands for the end of the stream.
        const std::size_t n = std::min({piece_, capacity, text_.size() - position_});
        std::memcpy(buffer, text_.data() + position_, n);
        position_ += n;
        return static_cast<long>(n);
    }
    bool writeAll(std::string_view) override { return true; }

private:
    std::string text_;
    std::size_t piece_;
    std::size_t position_ = 0;
};

TEST(HttpReaderTest, readsKeptAliveMessagesWhateverPiecesTheyArriveIn)
{
    // The requests follow each other without a gap. With the largest piece a single read can
    // deliver both, so the reader must keep the surplus for the next readHead().
    const std::string twoRequests =
        "POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc"
        "POST /b HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nxy\r\n0\r\n\r\n";
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{2}, std::size_t{7}, twoRequests.size()}) {
        PiecewiseStream stream(twoRequests, piece);
        HttpReader reader(stream);
        HttpReader::Head head;
        std::string body;

        ASSERT_EQ(reader.readHead(head), HttpReader::Status::Ok) << piece;
        EXPECT_EQ(head.second, "/a");
        ASSERT_EQ(head.headers.size(), 2u);
        ASSERT_EQ(reader.readBody(head.headers, body), HttpReader::Status::Ok);
        EXPECT_EQ(body, "abc");

        ASSERT_EQ(reader.readHead(head), HttpReader::Status::Ok) << piece;
        EXPECT_EQ(head.second, "/b");
        ASSERT_EQ(reader.readBody(head.headers, body), HttpReader::Status::Ok);
        EXPECT_EQ(body, "xy");

        // The stream ends exactly between two messages, which is a normal close and not a
        // truncation.
        EXPECT_EQ(reader.readHead(head), HttpReader::Status::Closed);
    }
}

TEST(HttpReaderTest, tellsBadFramingFromAnEarlyEnd)
{
    const struct
    {
        std::string text;
        HttpReader::Status status;
    } cases[] = {
        {"POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nshort", HttpReader::Status::Truncated},
        {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", HttpReader::Status::Malformed},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
         HttpReader::Status::Malformed},
        {"POST / HTTP/1.1\r\nno colon here\r\n\r\n", HttpReader::Status::Malformed},
        {"POST / HTTP/1.1\r\nX: " + std::string(2 << 20, 'a') + "\r\n\r\n",
         HttpReader::Status::TooLarge},
    };
    for (const auto& c : cases) {
        PiecewiseStream stream(c.text, 4096);
        HttpReader reader(stream);
        HttpReader::Head head;
        std::string body;
        HttpReader::Status status = reader.readHead(head);
        // The body is read only after a good head, so the status compared is that of the first
        // step to fail. The missing colon shows up in the head, the short body only here.
        if (status == HttpReader::Status::Ok)
            status = reader.readBody(head.headers, body);
        EXPECT_EQ(status, c.status) << c.text.substr(0, 60);
    }
}

} // namespace
} // namespace zel::testing::detail
