// Failed calls: faults of both SOAP versions, HTTP errors and bad input from
// a server each end the call with a non-zero status and a fault text that
// says what went wrong.

#include "ExchangeFixture.h"

#include "soapH.h"

using namespace zel::testing;

namespace zel::test {
namespace {

struct FailureCase
{
    std::string name;
    Reply reply;
    int expectedStatus; // 0 means "any non-zero status"
    std::vector<std::string> faultMentions;
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<FailureCase> failureCases()
{
    const std::string okBody = tolvarReply("removeModelResponse", "<m:status>0</m:status>");
    return {
        {"Soap11Fault",
         httpReply(500, "Internal Server Error",
                   soap11Fault("Server", "no database", "<d>disk full</d>")),
         0,
         {"Server", "no database", "Details: ", "disk full"}},
        {"Soap11ClientFault",
         httpReply(500, "Internal Server Error", soap11Fault("Client", "bad token")),
         0,
         {"Client", "bad token"}},
        {"Soap12Fault",
         httpReply(500, "Internal Server Error", soap12Fault("Receiver", "gone")),
         0,
         {"gone"}},
        {"FaultWith200", Reply::ok(soap11Fault("Server", "refused")), 0, {"refused"}},
        {"Http404", httpReply(404, "Not Found", "<html>nope</html>"), 404, {"HTTP Error", "404"}},
        {"Http503NoBody", httpReply(503, "Service Unavailable"), 503, {"HTTP Error"}},
        {"NotXml", Reply::ok("this is not xml"), 0, {}},
        {"WrongRoot", Reply::ok("<?xml version=\"1.0\"?>\n<html><body/></html>"), 0, {}},
        {"WrongElement",
         Reply::ok(tolvarReply("somethingElse", "")),
         0,
         {"neither the expected SOAP reply"}},
        {"ValueNotANumber",
         Reply::ok(tolvarReply("removeModelResponse", "<m:status>x1</m:status>")),
         SOAP_TYPE,
         {}},
        {"TruncatedBody", Reply::ok(okBody).truncatedAfter(120), 0, {}},
        {"ClosedWithoutAnswer", Reply::closeWithoutAnswer(), 0, {}},
        // Refused at its header line, which names the coding.
        {"GzipReply",
         Reply::ok(okBody).withHeader("Content-Encoding", "gzip"),
         0,
         {"compression", "Content-Encoding: gzip"}},
        {"DeflateReply",
         Reply::ok(okBody).withHeader("Content-Encoding", "deflate"),
         0,
         {"compression", "Content-Encoding: deflate"}},
    };
}

class FailedCall : public ExchangeFixture, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(FailedCall, EndsWithStatusAndFaultText)
{
    const FailureCase& c = GetParam();
    answer(c.reply);
    tolvar__removeModelResponse r;
    int status = exchange(
        [&](soap* s, const char* e) { return soap_call_tolvar__removeModel(s, e, "", 1, "x", r); });
    if (c.expectedStatus)
        EXPECT_EQ(status, c.expectedStatus) << lastFault();
    else
        EXPECT_NE(status, 0) << lastFault();
    EXPECT_FALSE(lastFault().empty());
    for (const auto& mention : c.faultMentions)
        EXPECT_NE(lastFault().find(mention), std::string::npos) << lastFault();

    // A fault ends the call with the toolkit's fault status, whatever its class;
    // the class stays visible in the fault code.
    // The pool goes on working afterwards.
    answer(Reply::ok(tolvarReply("removeModelResponse", "<m:status>MIVEX-NOTFOUND</m:status>")));
    ASSERT_EQ(exchange([&](soap* s, const char* e) {
                  return soap_call_tolvar__removeModel(s, e, "", 1, "x", r);
              }),
              0)
        << lastFault();
    EXPECT_EQ(r.status, MIVEX_NOTFOUND);
}

INSTANTIATE_TEST_SUITE_P(BadReplies, FailedCall, ::testing::ValuesIn(failureCases()),
                         [](const auto& info) { return info.param.name; });

TEST(UnreachableService, FailsWithTransportFault)
{
    // A port nobody listens on: take one from a service that is gone.
    std::string url;
    {
        FakeService gone;
        url = gone.url();
    }
    webservice::client::DeviceManager manager(url, webservice::client::HttpConnections::KeepAlive,
                                              webservice::client::SystemSettings::Ignore, "", 0, "",
                                              "");
    webservice::client::SoapLease lease(*manager.cache(), webservice::client::OnFailure::Report);
    zdev__listResponse r;
    EXPECT_NE(soap_call_zdev__list(lease.soap(), lease.endpoint(), "", r), 0);
    EXPECT_FALSE(webservice::client::completeAndDescribeFault(lease.soap()).empty());
    lease.release();
}

} // namespace
} // namespace zel::test
