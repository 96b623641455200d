// Hostile replies, each to one exchange, from a peer that answers as it
// pleases: every one ends within seconds with a failure that names the bound
// it passed, and memory stays near the size the real answer may have. The
// multi-reference forms of the SOAP encoding still read.

#include "RobustnessSupport.h"

#include "zel/webservice/WebServiceException.h"
#include "zel/webservice/client/BoundsForTests.h"
#include "zel/webservice/client/DeviceManager.h"
#include "zel/webservice/client/ReplyGuard.h"
#include "zel/webservice/client/ReplyLimits.h"
#include "zel/webservice/client/SoapCache.h"
#include "zel/webservice/client/SoapLease.h"

#include <zel/testing/FakeMivex.h>
#include <zel/testing/HostilePeer.h>
#include <zel/testing/HostileReplies.h>
#include <zel/testing/Ports.h>
#include <zel/testing/Soap.h>

#include "soapH.h"

#include <gtest/gtest.h>

#include <thread>
#include <zlib.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <string>

namespace zel::test {
namespace {

using namespace zel::testing;
using webservice::WebServiceException;
using webservice::client::DeviceManager;
using webservice::client::ReplyLimits;
using webservice::client::ReplySize;
using webservice::client::SoapLease;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMiB = 1024 * 1024;

std::string zdevEnvelope(const std::string& operation, const std::string& inner,
                         const std::string& after = {})
{
    return soap11Envelope(
        qualifiedElement("d", deviceManagerNamespace(), operation + "Response", inner) + after);
}

/// The envelope up to the end of its reply element, which never comes.
std::string unfinished(const std::string& envelope)
{
    const std::string::size_type bodyEnd = envelope.rfind("</", envelope.rfind("Body>"));
    return envelope.substr(0, envelope.rfind("</", bodyEnd - 1));
}

const std::string kDevice =
    "<d:devices><d:id>1</d:id><d:type>Mivex</d:type><d:maxTimeout>60</d:maxTimeout></d:devices>";

/// Answers the device manager as a good service does, and the operation
/// `hostile` with `answer`.
HostileHandler serving(const std::string& hostile, std::function<HostileAnswer()> answer)
{
    return [hostile, answer](const Request& request) {
        const std::string operation = operationOf(request.body).localName;
        if (operation == hostile)
            return answer();
        if (const auto good = deviceManagerReplyBody(operation, {DeviceDescription{}}, 77))
            return HostileAnswer::ok(*good);
        return HostileAnswer::ok(
            repositoryEnvelope(operation + "Response", "<m:status>0</m:status>"));
    };
}

/// The failure text of one exchange with the service at `url`; empty when
/// it succeeded.
using Exchange = std::function<std::string(const std::string& url)>;

std::string deviceList(const std::string& url)
{
    DeviceManager manager(url, webservice::client::HttpConnections::KeepAlive,
                          webservice::client::SystemSettings::Ignore, "", 0, "", "");
    try {
        manager.refreshDevices();
        return {};
    } catch (const WebServiceException& e) {
        return std::string("failed: ") + e.what();
    }
}

std::string revisionList(const std::string& url)
{
    DeviceManager manager(url, webservice::client::HttpConnections::KeepAlive,
                          webservice::client::SystemSettings::Ignore, "", 0, "", "");
    // The repository device's lease for this listing (MivexDevice::listing).
    SoapLease lease(*manager.cache(), webservice::client::OnFailure::Report, ReplySize::Large);
    tolvar__getRevisionsOwnersSizesResponse reply;
    const int status =
        soap_call_tolvar__getRevisionsOwnersSizes(lease.soap(), lease.endpoint(), "", 77, reply);
    std::string text =
        status == SOAP_OK ? ""
                          : "failed: " + webservice::client::completeAndDescribeFault(lease.soap());
    lease.release();
    return text;
}

std::string gzipOf(const std::string& text, std::size_t repeat)
{
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY); // 31: gzip framing
    std::string out;
    char buffer[64 * 1024];
    for (std::size_t i = 0; i <= repeat; ++i) {
        const bool last = i == repeat;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
        stream.avail_in = last ? 0 : static_cast<uInt>(text.size());
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            out.append(buffer, sizeof buffer - stream.avail_out);
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return out;
}

struct Hostile
{
    const char* name;
    std::function<HostileAnswer()> answer; // to the operation named below
    const char* operation;
    Exchange exchange;
    const char* failureMentions;
    std::chrono::seconds hangBound; // generous: minutes against seconds
    std::size_t peakGrowthBound;    // generous: the old behaviour took GiB
};

void PrintTo(const Hostile& row, std::ostream* out)
{
    *out << row.name;
}

const Hostile kHostile[] = {
    // One string of 1 MiB referenced a thousand times: 1 GiB of copies for
    // a listing whose limit is 512 MiB.
    {"RevisionListWithAThousandReferencesToOneMebibyte",
     [] {
         std::string owners = "<m:owners id=\"big\">" + std::string(kMiB, 'o') + "</m:owners>";
         for (int i = 0; i < 1000; ++i)
             owners += "<m:owners href=\"#big\"/>";
         return HostileAnswer::ok(repositoryEnvelope("getRevisionsOwnersSizesResponse", owners));
     },
     "getRevisionsOwnersSizes", revisionList, "references would copy more than",
     std::chrono::seconds(60), ReplyLimits::kMaxLargeReplyBytes + 256 * kMiB},
    {"DeviceListWithAChainOfTwentyThousandLinks",
     [] {
         std::string links;
         for (int i = 0; i < 20000; ++i)
             links +=
                 "<l id=\"l" + std::to_string(i) + "\" href=\"#l" + std::to_string(i + 1) + "\"/>";
         links += "<l id=\"l20000\">Mivex</l>";
         return HostileAnswer::ok(
             zdevEnvelope("list",
                          "<d:devices><d:id>1</d:id><d:type "
                          "href=\"#l0\"/><d:maxTimeout>60</d:maxTimeout></d:devices>",
                          links));
     },
     "list", deviceList, "more than 4096", std::chrono::seconds(30), 64 * kMiB},
    {"DeviceListWithOneHundredThousandAttributesOnOneElement",
     [] {
         std::string attributes;
         for (int i = 0; i < 100000; ++i)
             attributes += " a" + std::to_string(i) + "=\"\"";
         return HostileAnswer::ok(
             zdevEnvelope("list", "<d:devices" + attributes
                                      + "><d:id>1</d:id><d:type>Mivex</d:type></d:devices>"));
     },
     "list", deviceList, "more than 64 attributes", std::chrono::seconds(30), 64 * kMiB},
    // 100 MiB of XML in some 100 KiB of gzip.
    {"DeviceListAsGzipBody",
     [] {
         static const std::string gzip = gzipOf(std::string(64 * 1024, ' '), 1600);
         return HostileAnswer::raw(
             "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Encoding: gzip\r\n"
             "Connection: close\r\nContent-Length: "
                 + std::to_string(gzip.size()) + "\r\n\r\n",
             gzip);
     },
     "list", deviceList, "compressed reply", std::chrono::seconds(30), 32 * kMiB},
    {"DeviceListThatNeverEndsAndHasNoLength",
     [] {
         return HostileAnswer::endless(
             unfinished(zdevEnvelope("list", "")) + "<d:devices><d:description>", "padding ");
     },
     "list", deviceList, "longer than the 4194304 bytes", std::chrono::seconds(30), 64 * kMiB},
    {"DeviceListWithHeadAndBodyDrippedAtOneBytePerSecond",
     [] {
         return HostileAnswer::ok(zdevEnvelope("list", kDevice))
             .paced(1, std::chrono::milliseconds(1000));
     },
     "list", deviceList, "slower than", std::chrono::seconds(60), 64 * kMiB},
};

class HostileReply : public ::testing::TestWithParam<Hostile>
{
};

TEST_P(HostileReply, EndsQuicklyWithItsCauseAndBoundedMemory)
{
    const Hostile& row = GetParam();
    const HostileAnswer answer = row.answer(); // built before measuring
    HostilePeer peer(serving(row.operation, [&] { return answer; }));

    const std::size_t before = residentBytes();
    resetPeakResident();
    const Clock::time_point start = Clock::now();
    const std::string failure = row.exchange(peer.url());
    const auto took = Clock::now() - start;
    const std::size_t peak = peakResidentBytes();

    EXPECT_NE(failure.find(row.failureMentions), std::string::npos) << "[" << failure << "]";
    EXPECT_LT(took, row.hangBound);
    const std::size_t growth = peak - std::min(peak, before);
    std::cout << row.name << ": "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
              << " ms, peak resident growth " << growth / kMiB << " MiB\n";
    if (kResidentSizeMeansSomething) {
        EXPECT_LT(growth, row.peakGrowthBound) << growth / kMiB << " MiB";
    }
}

INSTANTIATE_TEST_SUITE_P(Replies, HostileReply, ::testing::ValuesIn(kHostile),
                         [](const ::testing::TestParamInfo<Hostile>& info) {
                             return info.param.name;
                         });

/// The failure text of one repository exchange, `call` on a lease for a
/// reply of `size`; empty when it succeeded.
template <typename Reply, typename Call>
std::string repositoryExchange(const std::string& url, ReplySize size, Call call)
{
    DeviceManager manager(url, webservice::client::HttpConnections::KeepAlive,
                          webservice::client::SystemSettings::Ignore, "", 0, "", "");
    SoapLease lease(*manager.cache(), webservice::client::OnFailure::Report, size);
    Reply reply;
    const int status = call(lease, reply);
    std::string text =
        status == SOAP_OK ? ""
                          : "failed: " + webservice::client::completeAndDescribeFault(lease.soap());
    lease.release();
    return text;
}

std::string userList(const std::string& url)
{
    return repositoryExchange<tolvar__getUserListResponse>(
        url, ReplySize::Large, [](SoapLease& lease, tolvar__getUserListResponse& reply) {
            return soap_call_tolvar__getUserList(lease.soap(), lease.endpoint(), "", 77, reply);
        });
}

std::string versionRecord(const std::string& url)
{
    return repositoryExchange<tolvar__getVersionInfo2Response>(
        url, ReplySize::Small, [](SoapLease& lease, tolvar__getVersionInfo2Response& reply) {
            return soap_call_tolvar__getVersionInfo2(lease.soap(), lease.endpoint(), "", 77,
                                                     "Tessamix", reply);
        });
}

Exchange exchangeFor(const std::string& operation)
{
    if (operation == "getUserList")
        return userList;
    if (operation == "getVersionInfo2")
        return versionRecord;
    return deviceList;
}

// The classes of reply by which a screen that imitated the runtime's lexer
// was passed: each is refused by the reader before the runtime reads it,
// within seconds, with memory and the bytes read near the reply's size.
class HostileReplyClass : public ::testing::TestWithParam<testing::HostileReplyClass>
{
};

TEST_P(HostileReplyClass, IsRefusedBeforeTheRuntimeReadsIt)
{
    const testing::HostileReplyClass& row = GetParam();
    HostilePeer peer(testing::servingHostile(row.operation, row.answer()));
    const std::size_t before = residentBytes();
    resetPeakResident();
    const Clock::time_point start = Clock::now();
    const std::string failure = exchangeFor(row.operation)(peer.url());
    const auto took = Clock::now() - start;
    const std::size_t growth = peakResidentBytes() - std::min(peakResidentBytes(), before);
    std::cout << row.name << ": "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
              << " ms, peak resident growth " << growth / kMiB << " MiB, "
              << peer.bytesSent() / 1024 << " KiB sent\n";
    EXPECT_NE(failure.find(row.failureMentions), std::string::npos) << "[" << failure << "]";
    EXPECT_LT(took, std::chrono::seconds(20));
    EXPECT_LT(peer.bytesSent(), 32 * kMiB);
    if (kResidentSizeMeansSomething) {
        EXPECT_LT(growth, 64 * kMiB) << growth / kMiB << " MiB";
    }
}

INSTANTIATE_TEST_SUITE_P(Classes, HostileReplyClass,
                         ::testing::ValuesIn(testing::hostileReplyClasses()),
                         [](const ::testing::TestParamInfo<testing::HostileReplyClass>& info) {
                             return std::string(info.param.name);
                         });

// A peer that takes the connection but never reads: the request fills the
// socket's buffers, and each write waits no longer than the send time-out
// (the receive time-out, here 1 s) instead of for ever.
TEST(HostileReplies, ARequestThePeerNeverReadsEndsAtTheSendTimeOut)
{
    testing::SilentPort port;
    const webservice::client::BoundsForTests::Shortened timeout(1);
    const Clock::time_point start = Clock::now();
    const std::string failure = repositoryExchange<tolvar__getVersionInfo2Response>(
        "http://127.0.0.1:" + std::to_string(port.port()), ReplySize::Small,
        [](SoapLease& lease, tolvar__getVersionInfo2Response& reply) {
            return soap_call_tolvar__getVersionInfo2(lease.soap(), lease.endpoint(), "", 77,
                                                     std::string(32 * kMiB, 'p'), reply);
        });
    EXPECT_NE(failure, "");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(15));
}

// A ServerHello dripped byte by byte holds the set-up of a connection no
// longer than its deadline (here 1.5 s instead of the library's 120 s).
TEST(HostileReplies, ADrippedHandshakeEndsAtTheSetUpDeadline)
{
    testing::DrippingHandshakePeer peer;
    webservice::client::BoundsForTests::setConnectionSetUp(std::chrono::milliseconds(1500));
    const Clock::time_point start = Clock::now();
    const std::string failure = deviceList(peer.url());
    const auto took = Clock::now() - start;
    webservice::client::BoundsForTests::setConnectionSetUp(std::chrono::milliseconds(0));
    EXPECT_NE(failure.find("did not finish within"), std::string::npos) << "[" << failure << "]";
    EXPECT_GE(took, std::chrono::milliseconds(1400));
    EXPECT_LT(took, std::chrono::seconds(10));
}

// The forms of the SOAP encoding: values referenced before and after they
// appear, a reference to a value that holds a reference, in one reply and
// in a chunked one.
std::string multiReferenceList()
{
    return zdevEnvelope(
        "list",
        "<d:devices id=\"first\"><d:id>1</d:id><d:type "
        "href=\"#type\"/><d:description>one</d:description>"
        "<d:maxTimeout>60</d:maxTimeout></d:devices>"
        "<d:devices><d:id>2</d:id><d:type>Other</d:type><d:description "
        "href=\"#text\"/></d:devices>",
        "<t id=\"type\">Mivex</t><t id=\"text\" href=\"#inner\"/><t id=\"inner\">shared text</t>");
}

std::string chunked(const std::string& xml)
{
    std::string body;
    for (std::size_t at = 0; at < xml.size(); at += 97) {
        const std::string piece = xml.substr(at, 97);
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        body += size + piece + "\r\n";
    }
    return body + "0\r\n\r\n";
}

TEST(HostileReplies, MultiReferenceRepliesStillRead)
{
    for (const bool inChunks : {false, true}) {
        SCOPED_TRACE(inChunks ? "chunked" : "plain");
        HostilePeer peer([&](const Request&) {
            return inChunks ? HostileAnswer::raw(
                       "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nConnection: close\r\n"
                       "Transfer-Encoding: chunked\r\n\r\n",
                       chunked(multiReferenceList()))
                            : HostileAnswer::ok(multiReferenceList());
        });
        DeviceManager manager(peer.url(), webservice::client::HttpConnections::KeepAlive,
                              webservice::client::SystemSettings::Ignore, "", 0, "", "");
        SoapLease lease(*manager.cache(), webservice::client::OnFailure::Report, ReplySize::Small);
        zdev__listResponse reply;
        ASSERT_EQ(soap_call_zdev__list(lease.soap(), lease.endpoint(), "", reply), SOAP_OK)
            << webservice::client::completeAndDescribeFault(lease.soap());
        ASSERT_TRUE(reply.devices);
        const std::vector<zdev__Descriptor> devices(reply.devices->begin(), reply.devices->end());
        ASSERT_EQ(devices.size(), 2u);
        EXPECT_EQ(devices[0].type, "Mivex");
        EXPECT_EQ(devices[0].description, "one");
        EXPECT_EQ(devices[1].type, "Other");
        EXPECT_EQ(devices[1].description, "shared text");
        // The guard saw the body once and whole, references included.
        const webservice::client::XmlSubset& scan =
            webservice::client::ReplyGuard::of(lease.soap())->subset();
        EXPECT_TRUE(scan.complete());
        EXPECT_FALSE(scan.refused());
        EXPECT_GT(scan.referencedBytes(), 0u);
        lease.release();
    }
    // A listing whose entries refer to one value, before and after it.
    {
        HostilePeer peer([](const Request&) {
            return HostileAnswer::ok(repositoryEnvelope(
                "getRevisionsOwnersSizesResponse",
                "<m:owners href=\"#o\"/><m:owners id=\"o\">alice</m:owners><m:owners href=\"#o\"/>"
                "<m:owners>bob</m:owners>"));
        });
        DeviceManager manager(peer.url(), webservice::client::HttpConnections::KeepAlive,
                              webservice::client::SystemSettings::Ignore, "", 0, "", "");
        SoapLease lease(*manager.cache(), webservice::client::OnFailure::Report, ReplySize::Large);
        tolvar__getRevisionsOwnersSizesResponse reply;
        ASSERT_EQ(soap_call_tolvar__getRevisionsOwnersSizes(lease.soap(), lease.endpoint(), "", 77,
                                                            reply),
                  SOAP_OK)
            << webservice::client::completeAndDescribeFault(lease.soap());
        EXPECT_EQ(reply.owners, (std::vector<std::string>{"alice", "alice", "alice", "bob"}));
        lease.release();
    }
    // And a connect that finds its device type through a reference.
    HostilePeer peer(serving("list", [] { return HostileAnswer::ok(multiReferenceList()); }));
    EXPECT_TRUE(connectTo(peer.url()));
}

// The same bounds hold in a chunked body, whose bytes reach the scan chunk
// by chunk.
TEST(HostileReplies, AChunkedBodyIsBoundedAlike)
{
    std::string links;
    for (int i = 0; i < 5000; ++i)
        links += "<l id=\"l" + std::to_string(i) + "\">x</l>";
    HostilePeer peer([&](const Request&) {
        return HostileAnswer::raw(
            "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nConnection: close\r\n"
            "Transfer-Encoding: chunked\r\n\r\n",
            chunked(zdevEnvelope("list", kDevice, links)));
    });
    EXPECT_NE(deviceList(peer.url()).find("more than 4096 ids"), std::string::npos);
}

// Device-manager and small repository replies have small limits; through
// the façade, an endless answer to the update check ends at a few MiB.
TEST(HostileReplies, AnEndlessAnswerToASmallRecordEndsAtItsLimit)
{
    HostilePeer peer(serving("getVersionInfo2", [] {
        return HostileAnswer::endless(unfinished(repositoryEnvelope("getVersionInfo2Response", ""))
                                          + "<m:changes>",
                                      "padding ");
    }));
    auto mivex = connectTo(peer.url());
    ASSERT_TRUE(mivex);
    const std::uint64_t sentBefore = peer.bytesSent();
    EXPECT_EQ(mivex->getVersionInfo2("Tessamix", nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr),
              -1);
    // What the peer got out before the client stopped reading: the limit and
    // what the socket buffers hold, not the hundreds of MiB a large limit
    // would let through.
    EXPECT_LT(peer.bytesSent() - sentBefore, 64 * kMiB);
}

/// A version reply whose first `before` bytes come at once, and the rest
/// after `pause`.
Reply pausingVersionReply(std::size_t before, std::chrono::milliseconds pause)
{
    const std::string body = goodVersionReply().body.replace(
        goodVersionReply().body.find(">c<") + 1, 1, std::string(before + 1024, 'c'));
    Reply reply =
        Reply::streamed(body.size(), [=](std::uint64_t offset, char* buffer, std::size_t capacity) {
            if (offset == before)
                std::this_thread::sleep_for(pause);
            const std::size_t end = offset < before ? before : body.size();
            const std::size_t n = std::min<std::size_t>(capacity, end - offset);
            body.copy(buffer, n, offset);
            return n;
        });
    return reply;
}

// The low-speed floor (narrowed here to 1 KiB a second) counts from the
// first byte of the reply: a server may think up to the receive time-out and
// then answer at a normal pace, and one that pauses after twice the floor's
// bytes keeps to it, while one that drips is abandoned.
TEST(HostileReplies, TheLowSpeedFloorStartsWithTheReply)
{
    struct Case
    {
        Reply reply;
        bool reads;
    };
    const Case cases[] = {
        {goodVersionReply().after(std::chrono::milliseconds(2500)), true},
        {pausingVersionReply(2048, std::chrono::milliseconds(1300)), true},
        {goodVersionReply().dripping(std::chrono::milliseconds(10)), false},
    };
    for (const Case& c : cases) {
        FakeService service([&](const Request&) { return c.reply; });
        DeviceManager manager(service.url(), webservice::client::HttpConnections::KeepAlive,
                              webservice::client::SystemSettings::Ignore, "", 0, "", "");
        SoapLease lease(*manager.cache(), webservice::client::OnFailure::Report, ReplySize::Small);
        webservice::client::ReplyGuard::of(lease.soap())
            ->setLowSpeedFloor(1024, std::chrono::seconds(1));
        tolvar__getVersionInfo2Response reply;
        const Clock::time_point start = Clock::now();
        const int status = soap_call_tolvar__getVersionInfo2(lease.soap(), lease.endpoint(), "", 77,
                                                             "Tessamix", reply);
        if (c.reads) {
            EXPECT_EQ(status, SOAP_OK)
                << webservice::client::completeAndDescribeFault(lease.soap());
            EXPECT_EQ(reply.major, 1);
        } else {
            // Abandoned by the floor, as the text says, long before the
            // receive time-out.
            EXPECT_NE(status, SOAP_OK);
            const std::string fault = webservice::client::completeAndDescribeFault(lease.soap());
            EXPECT_NE(fault.find("slower than"), std::string::npos) << fault;
            EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
        }
        lease.release();
    }
}

// A connect as a whole has a deadline: a reply fast enough for the floor
// but endless ends when the deadline passes (here 2 s instead of the
// library's kConnectDeadlineSeconds).
TEST(HostileReplies, TheConnectDeadlineEndsAReplyThatKeepsComing)
{
    HostilePeer peer(serving("list", [] {
        return HostileAnswer::endless(unfinished(zdevEnvelope("list", kDevice)),
                                      "<d:x>padding</d:x>")
            .paced(4096, std::chrono::milliseconds(100));
    }));
    DeviceManager manager(peer.url(), webservice::client::HttpConnections::KeepAlive,
                          webservice::client::SystemSettings::Ignore, "", 0, "", "");
    const Clock::time_point start = Clock::now();
    {
        webservice::client::ConnectDeadline deadline(*manager.cache(), std::chrono::seconds(2));
        try {
            manager.refreshDevices();
            ADD_FAILURE() << "no failure";
        } catch (const WebServiceException& e) {
            EXPECT_NE(std::string(e.what()).find("deadline"), std::string::npos) << e.what();
        }
    }
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
}

} // namespace
} // namespace zel::test
