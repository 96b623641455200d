// The fake Mivex service on the wire: what the device manager answers, what
// a script changes, and how a request's operation is named.

#include <zel/testing/FakeMivex.h>
#include <zel/testing/LoopbackClient.h>
#include <zel/testing/Soap.h>
#include <zel/testing/SoapRequest.h>

#include <gtest/gtest.h>

namespace zel::testing {
namespace {

// Wraps the operation in a SOAP 1.1 envelope that already declares zdev and tolvar, so callers can
// use both prefixes freely. The XML is inserted verbatim: text inside it must already be escaped.
std::string requestEnvelope(const std::string& operationXml)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:zdev=\""
           + deviceManagerNamespace()
           + "\" xmlns:tolvar=\"urn:tolvar\">"
             "<SOAP-ENV:Body>"
           + operationXml + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

struct OperationCase
{
    const char* name;
    std::string body;
    OperationName expected;
};

// GoogleTest finds this overload through the argument's namespace and prints the case name instead
// of the raw bytes of the struct.
void PrintTo(const OperationCase& c, std::ostream* os)
{
    *os << c.name;
}

class OperationOf : public ::testing::TestWithParam<OperationCase>
{
};

// The prefix is a mere label, so the expected result is the URI it is bound to: zdev:list gives
// the device manager's namespace and "list". An undeclared prefix keeps the local name with an
// empty URI, while an empty body or text that is not SOAP leaves both parts empty.
TEST_P(OperationOf, ResolvesThePrefixFromTheDeclarations)
{
    const OperationName name = operationOf(GetParam().body);
    EXPECT_EQ(name.namespaceUri, GetParam().expected.namespaceUri);
    EXPECT_EQ(name.localName, GetParam().expected.localName);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, OperationOf,
    ::testing::Values(
        OperationCase{"DeviceManager",
                      requestEnvelope("<zdev:list></zdev:list>"),
                      {deviceManagerNamespace(), "list"}},
        OperationCase{
            "Repository",
            requestEnvelope(
                "<tolvar:getModel><tolvar:identifier>a</tolvar:identifier></tolvar:getModel>"),
            {ns::tolvar, "getModel"}},
        OperationCase{
            "EmptyElement", requestEnvelope("<zdev:list/>"), {deviceManagerNamespace(), "list"}},
        OperationCase{"DeclaredOnTheElement",
                      requestEnvelope("<x:keepAlive xmlns:x=\"" + deviceManagerNamespace()
                                      + "\"><x:token>1</x:token></x:keepAlive>"),
                      {deviceManagerNamespace(), "keepAlive"}},
        OperationCase{"DefaultNamespace",
                      soap11Envelope("<open xmlns=\"urn:other\"/>"),
                      {"urn:other", "open"}},
        OperationCase{"UndeclaredPrefix", soap11Envelope("<q:open/>"), {"", "open"}},
        OperationCase{"EmptyBody", soap11Envelope(""), {"", ""}},
        OperationCase{"NoSoap", "GET me", {"", ""}}),
    [](const ::testing::TestParamInfo<OperationCase>& info) {
        // GoogleTest makes this part of the test's name, so case names must be unique and hold no
        // spaces or punctuation.
        return std::string(info.param.name);
    });

/// One request to the fake, its reply parsed.
class FakeMivexTest : public ::testing::Test
{
protected:
    // Opens a new connection for each call, so whatever carries over from one call to the next,
    // such as a script's position, lives in the fake and not in the connection.
    Response call(const std::string& operationXml)
    {
        LoopbackClient client(fake_.port());
        client.send(LoopbackClient::post("/", requestEnvelope(operationXml)));
        return client.receiveResponse();
    }

    // GoogleTest builds a new fixture for every test, so scripts, tokens and recorded requests do
    // not leak between tests.
    FakeMivex fake_;
};

TEST_F(FakeMivexTest, ListsItsDevicesWithEveryField)
{
    // The second device leaves out the timeout and is expected to report 60, where the first
    // reports the 600 given here. The replies must keep the order of this list.
    fake_.setDevices({FakeMivex::device(3, "Mivex", 600), FakeMivex::device(9, "Printer")});
    const Response response = call("<zdev:list/>");
    ASSERT_EQ(response.status, 200);
    const SoapMessage reply = SoapMessage::parse(response.body);
    EXPECT_TRUE(isOperation(
        reply, deviceManagerNamespace(),
        record("listResponse",
               {record("devices", {leaf("id", "3"), leaf("vendor", "ZEL"), leaf("type", "Mivex"),
                                   leaf("description", "device 3"), leaf("versionMajor", "1"),
                                   leaf("versionMinor", "2"), leaf("maxTimeout", "600"),
                                   leaf("status", "ready")}),
                record("devices", {leaf("id", "9"), leaf("vendor", "ZEL"), leaf("type", "Printer"),
                                   leaf("description", "device 9"), leaf("versionMajor", "1"),
                                   leaf("versionMinor", "2"), leaf("maxTimeout", "60"),
                                   leaf("status", "ready")})})));
}

TEST_F(FakeMivexTest, OpensWithItsTokenOrRefuses)
{
    // A negative token must come back with its sign.
    fake_.setToken(-5);
    EXPECT_TRUE(isOperation(SoapMessage::parse(call("<zdev:open/>").body), deviceManagerNamespace(),
                            record("openResponse", {leaf("token", "-5")})));
    // The refusal replaces the token set above. It is checked through openAuthenticated, so it
    // must cover that way of opening a session too, and it arrives as a fault with HTTP status
    // 500.
    fake_.refuseSessions("Server", "access denied");
    const Response refused = call("<zdev:openAuthenticated/>");
    EXPECT_EQ(refused.status, 500);
    EXPECT_NE(refused.body.find("access denied"), std::string::npos);
}

TEST_F(FakeMivexTest, KeepAliveFollowsItsScriptThenTheRule)
{
    // The list is used up one entry per call, then the second argument decides: false gives 500,
    // true gives 200, and the third call finds the list empty and gets 500 from the final false.
    fake_.scriptKeepAlive({false, true}, false);
    EXPECT_EQ(call("<zdev:keepAlive/>").status, 500);
    EXPECT_EQ(call("<zdev:keepAlive/>").status, 200);
    EXPECT_EQ(call("<zdev:keepAlive/>").status, 500);
    // Refused calls count as answered too: the three here are one success and two faults.
    EXPECT_EQ(fake_.keepAlivesAnswered(), 3u);
    EXPECT_EQ(fake_.count("keepAlive"), 3u);
}

TEST_F(FakeMivexTest, RepositoryRepliesAreNamedAfterTheirRequest)
{
    // The reply to setVersionInfo2 loses the 2 and is called setVersionInfoResponse, whereas
    // getVersionInfo2 below keeps it in getVersionInfo2Response. Adding "Response" to the
    // request's name is therefore not enough for every operation.
    EXPECT_TRUE(isOperation(SoapMessage::parse(call("<tolvar:setVersionInfo2/>").body), ns::tolvar,
                            record("setVersionInfoResponse", {leaf("status", "MIVEX-SUCCESS")})));
    // The given pairs become the child elements of the reply in this order, and the reply's name
    // still comes from the request, here getModel.
    fake_.answerRepository({{"rev", "3"}, {"status", "1"}});
    EXPECT_TRUE(isOperation(SoapMessage::parse(call("<tolvar:getModel/>").body), ns::tolvar,
                            record("getModelResponse", {leaf("rev", "3"), leaf("status", "1")})));
    fake_.answerVersion({1, 2, 3, 4, "l", "p", "c"}, "MIVEX-NOTFOUND");
    EXPECT_TRUE(isOperation(SoapMessage::parse(call("<tolvar:getVersionInfo2/>").body), ns::tolvar,
                            record("getVersionInfo2Response",
                                   {leaf("major", "1"), leaf("minor", "2"), leaf("patch", "3"),
                                    leaf("build", "4"), leaf("link", "l"), leaf("password", "p"),
                                    leaf("changes", "c"), leaf("status", "MIVEX-NOTFOUND")})));
    // Operations are recorded under the name in the request, in order of arrival, so the 2 stays
    // here even where the reply drops it.
    EXPECT_EQ(fake_.operations(),
              (std::vector<std::string>{"setVersionInfo2", "getModel", "getVersionInfo2"}));
    ASSERT_TRUE(fake_.lastRequest("getModel"));
    // An operation that was never called yields an empty result, which tests as false.
    EXPECT_FALSE(fake_.firstRequest("close"));
}

TEST_F(FakeMivexTest, UnknownNamespaceGetsAFault)
{
    LoopbackClient client(fake_.port());
    // The local name "list" is one the device manager answers, so it is the namespace alone that
    // leads to the fault.
    client.send(LoopbackClient::post("/", soap11Envelope("<o:list xmlns:o=\"urn:other\"/>")));
    const Response response = client.receiveResponse();
    EXPECT_EQ(response.status, 500);
    EXPECT_NE(response.body.find("unknown namespace"), std::string::npos);
}

TEST_F(FakeMivexTest, DroppingConnectionsClosesAfterEachReplyWithoutNotice)
{
    fake_.dropConnectionsAfterEachReply(true);
    LoopbackClient client(fake_.port());
    client.send(LoopbackClient::post("/", requestEnvelope("<zdev:close/>")));
    const Response response = client.receiveResponse();
    EXPECT_EQ(response.status, 200);
    // Without a Connection header the client gets no warning and would expect to reuse the
    // connection. It learns of the close only when the stream ends, which the next check confirms.
    EXPECT_FALSE(response.header("Connection"));
    EXPECT_TRUE(client.peerClosed());
}

TEST(Base64, EncodesWithPadding)
{
    // Three input bytes make four characters. One byte left over is padded with two equals signs
    // and two bytes with one, while empty input gives no output at all.
    EXPECT_EQ(base64(""), "");
    EXPECT_EQ(base64("M"), "TQ==");
    EXPECT_EQ(base64("Ma"), "TWE=");
    EXPECT_EQ(base64("Man"), "TWFu");
    // The explicit length keeps the string from ending at its NUL byte. The bytes ff 00 10 split
    // into the six-bit values 63, 48, 0 and 16, which are the characters "/", "w", "A" and "Q".
    EXPECT_EQ(base64(std::string("\xff\x00\x10", 3)), "/wAQ");
}

} // namespace
} // namespace zel::testing
