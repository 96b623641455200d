// The base64 codec behind the binary serializer, a large binary reply and a
// large upload.

#include "Base64.h"
#include "ExchangeFixture.h"

#include "soapH.h"

#include <algorithm>
#include <random>
#include <vector>

using namespace zel::testing;
namespace b64 = zel::protocol::base64;

namespace zel::test {
namespace {

// The text is returned without trimming, so encodedSize must give the exact length: 4 for the two
// bytes of "Ma", whose text is "TWE=".
std::string encode(const std::string& bytes)
{
    std::string text(b64::encodedSize(bytes.size()), '\0');
    b64::encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), text.data());
    return text;
}

// Feeds the text in two pieces, cut at split, so the decoder has to carry an unfinished group of
// four from one call to the next. On a refusal it returns false and leaves bytes as they were.
bool decode(const std::string& text, std::string& bytes, std::size_t split)
{
    // Four characters give at most three bytes, and the 6 leaves room for what the division rounds
    // off: "TWE=" gets 9 bytes, one character alone gets 6.
    std::string out(text.size() * 3 / 4 + 6, '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    std::size_t written = 0;
    b64::Decoder decoder;
    // The empty text is also tried with a split of 1, which becomes 0 here; otherwise text.size()
    // - split would wrap around to a huge length.
    split = std::min(split, text.size());
    // written is the running total of all three calls. || finishes its left side first, so each o
    // + written already points behind the bytes of the call before.
    if (decoder.feed(text.data(), split, o, written) != b64::Decoder::Result::Ok
        || decoder.feed(text.data() + split, text.size() - split, o + written, written)
               != b64::Decoder::Result::Ok
        || decoder.finish(o + written, written) != b64::Decoder::Result::Ok)
        return false;
    bytes.assign(out.data(), written);
    return true;
}

// Lengths 0 to 69 meet every remainder of three, so texts with no, one and two padding characters
// all occur.
TEST(Base64Codec, RoundTripsEveryLengthAndSplit)
{
    // The fixed seed gives the same bytes on each run, so a failing length can be repeated.
    std::mt19937 random(7);
    for (std::size_t length = 0; length < 70; ++length) {
        std::string bytes(length, '\0');
        for (char& c : bytes)
            c = static_cast<char>(random());
        std::string text = encode(bytes);
        // 0 and text.size() leave one piece empty, and 1 cuts inside the first group. Half the
        // text cuts inside a group when the number of groups is odd: 2 of 4 characters, 46 of 92.
        for (std::size_t split : {std::size_t(0), std::size_t(1), text.size() / 2, text.size()}) {
            std::string back;
            ASSERT_TRUE(decode(text, back, split)) << length;
            EXPECT_EQ(back, bytes) << length << " split " << split;
        }
    }
    EXPECT_EQ(encode("Ma"), "TWE=");
}

TEST(Base64Codec, RejectsMalformedText)
{
    std::string out;
    // With a split of 1 the first character arrives alone, so the refusal has to come from state
    // kept across the calls. The texts end inside a group, carry wrong padding, go on after
    // padding or hold a character outside the alphabet.
    for (const char* bad : {"A", "AB=C", "ABC==", "A===", "AB*D", "ABCD=", "AB==CD"})
        EXPECT_FALSE(decode(bad, out, 1)) << bad;
    // The cut after three characters puts the line feed at the end of the first piece and the
    // space at the start of the second; both are skipped.
    EXPECT_TRUE(decode("TW\n E=", out, 3));
    EXPECT_EQ(out, "Ma");
}

class LargeBinary : public ExchangeFixture
{
};

TEST_F(LargeBinary, EightMegabytesArriveWhole)
{
    // 8388608 / 3 + 1 is 2796203 groups, which decode to 8388609 bytes, one more than 8 MiB.
    const std::uint64_t groups = 8 * 1024 * 1024 / 3 + 1;
    const std::string head = "<?xml version=\"1.0\"?>\n<e:Envelope "
                             "xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                             "<e:Body><m:getModelResponse xmlns:m=\"urn:tolvar\"><m:data>";
    const std::string tail =
        "</m:data><m:status>MIVEX-SUCCESS</m:status></m:getModelResponse></e:Body></e:Envelope>";
    // "AAAA" decodes to three zero bytes.
    answer(Reply::streamed(head.size() + groups * 4 + tail.size(),
                           paddedBody(head, 'A', groups * 4, tail)));
    tolvar__getModelResponse r;
    bool allZero = false;
    ASSERT_EQ(exchange([&](soap* s, const char* e) {
                  int status = soap_call_tolvar__getModel(s, e, "", 1, "m", r);
                  // r.data.__ptr points into memory of the leased context, which exchange gives
                  // back before it returns, so the bytes are checked inside the call.
                  allZero = status == 0
                            && std::all_of(r.data.__ptr, r.data.__ptr + r.data.__size,
                                           [](unsigned char c) { return c == 0; });
                  return status;
              }),
              0)
        << lastFault();
    EXPECT_EQ(static_cast<std::uint64_t>(r.data.__size), groups * 3);
    EXPECT_TRUE(allZero);
}

// A small request is built whole before it is sent; one with a large binary
// value is counted and streamed instead. Both arrive whole, also one after
// the other on the same context.
TEST_F(LargeBinary, LargeUploadThenSmallRequestOnOneContext)
{
    // 3145729 bytes leave one over after whole groups of three, so the text ends in two padding
    // characters and is 4194308 long.
    std::vector<unsigned char> model(3 * 1024 * 1024 + 1);
    // i * 7 alone repeats every 256 bytes; i / 251 shifts the pattern as it goes, so a block that
    // is lost or moved shows up in the comparison.
    for (std::size_t i = 0; i < model.size(); ++i)
        model[i] = static_cast<unsigned char>(i * 7 + i / 251);
    answer(Reply::ok(tolvarReply("addModelResponse", "<m:status>MIVEX-SUCCESS</m:status>")));
    // Leased by hand because exchange would give the context back after the first call, and the
    // second must run on the same one.
    webservice::client::SoapLease lease(cache(), webservice::client::OnFailure::Report);
    tolvar__addModelData data;
    // The request only points at the vector's memory, so model must stay alive and unchanged until
    // the call returns.
    data.data.__ptr = model.data();
    data.data.__size = static_cast<int>(model.size());
    data.doit = true;
    tolvar__addModelResponse added;
    ASSERT_EQ(soap_call_tolvar__addModel(lease.soap(), lease.endpoint(), "", 1, "big", data, added),
              0);
    const std::string text =
        lastRequest().operation().child("tolvar:data").child_value("tolvar:data");
    std::string decoded;
    // Cutting at 3145729 falls one character into a group, as 3145729 = 4 * 786432 + 1.
    ASSERT_TRUE(decode(text, decoded, model.size()));
    EXPECT_TRUE(
        std::equal(model.begin(), model.end(), decoded.begin(), decoded.end(),
                   [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); }));

    answer(Reply::ok(tolvarReply("removeModelResponse", "<m:status>MIVEX-NOTFOUND</m:status>")));
    tolvar__removeModelResponse removed;
    ASSERT_EQ(
        soap_call_tolvar__removeModel(lease.soap(), lease.endpoint(), "", 1, "small", removed), 0);
    EXPECT_EQ(removed.status, MIVEX_NOTFOUND);
    EXPECT_EQ(lastRequest().operation().child_value("tolvar:identifier"), std::string("small"));
    lease.release();
}

} // namespace
} // namespace zel::test
