/*
 * Tests both directions of the SOAP helpers: requests are parsed and compared with an expected
 * tree, and envelopes and faults from the builders are parsed back. SoapMessage::parse() comes
 * first, and isOperation() then compares the operation with nested record() and leaf() values.
 * Matching goes by namespace and local name, and a mismatch carries a message that says where the
 * trees part.
 */
#include <zel/testing/Soap.h>
#include <zel/testing/SoapRequest.h>

#include <gtest/gtest.h>

namespace zel::testing {
namespace {

// A request as the client toolkit writes one: fixed prefixes, six
// declarations, literal content.
std::string toolkitStyleRequest(const std::string& operationXml)
{
    // The operation is inserted as it stands, so its text must be escaped already and its prefixes
    // must be among those declared here or bring their own declaration.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
           "xmlns:zdev=\""
           + deviceManagerNamespace()
           + "\" "
             "xmlns:tolvar=\"urn:tolvar\"><SOAP-ENV:Body>"
           + operationXml + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// The product is escaped once, so Tess&amp;amix in the XML must be read as Tess&amix.
const std::string getVersion =
    toolkitStyleRequest("<tolvar:getVersionInfo2><tolvar:token>5</"
                        "tolvar:token><tolvar:product>Tess&amp;amix</tolvar:product>"
                        "</tolvar:getVersionInfo2>");

TEST(SoapRequestTest, readsOperationNamespacesAndLiteralStyle)
{
    const SoapMessage message = SoapMessage::parse(getVersion);

    EXPECT_TRUE(
        isOperation(message, ns::tolvar,
                    record("getVersionInfo2", {leaf("token", "5"), leaf("product", "Tess&amix")})));
    EXPECT_TRUE(declaresNamespaces(message, {{"SOAP-ENV", ns::soap11Envelope},
                                             {"SOAP-ENC", ns::soap11Encoding},
                                             {"xsi", ns::xsi},
                                             {"xsd", ns::xsd},
                                             {"zdev", deviceManagerNamespace()},
                                             {"tolvar", ns::tolvar}}));
    EXPECT_TRUE(hasNoEncodingAttributes(message));
    const std::vector<Element> fields = children(message.operation());
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[1].namespaceUri, "urn:tolvar");
    EXPECT_EQ(fields[1].localName, "product");
}

TEST(SoapRequestTest, matchesByNamespaceWhateverThePrefix)
{
    // The two bodies differ in prefix, in default namespace and in how they write an empty
    // element, yet they must match the same expected tree.
    for (const std::string& body : {
             "<x:open xmlns:x=\"" + deviceManagerNamespace()
                 + "\"><x:id>3</x:id><x:credentials/></x:open>",
             "<open xmlns=\"" + deviceManagerNamespace()
                 + "\"><id>3</id><credentials></credentials></open>",
         }) {
        EXPECT_TRUE(isOperation(SoapMessage::parse(soap11Envelope(body, "env")),
                                deviceManagerNamespace(),
                                record("open", {leaf("id", "3"), emptyElement("credentials")})))
            << body;
    }
}

TEST(SoapRequestTest, namesTheFirstDifference)
{
    const SoapMessage message = SoapMessage::parse(getVersion);
    // Children are compared in order, so swapping two correct fields fails at the first. Their
    // numbers start at 1: with one field expected, the surplus product is "unexpected child 2",
    // and with three expected, the absent one is child 3. A call to in() changes the namespace
    // expected for that element.
    const struct
    {
        Expected expected;
        std::string reason;
    } cases[] = {
        {record("getVersionInfo2", {leaf("product", "Tess&amix"), leaf("token", "5")}),
         "expected {urn:tolvar}product"},
        {record("getVersionInfo2", {leaf("token", "6"), leaf("product", "Tess&amix")}),
         "expected text \"6\""},
        {record("getVersionInfo2", {leaf("token", "5")}), "unexpected child 2"},
        {record("getVersionInfo2",
                {leaf("token", "5"), leaf("product", "Tess&amix"), leaf("id", "1")}),
         "expected child 3"},
        {record("getVersionInfo2",
                {leaf("token", "5").in("urn:other"), leaf("product", "Tess&amix")}),
         "expected {urn:other}token"},
    };
    for (const auto& c : cases) {
        const ::testing::AssertionResult result = isOperation(message, ns::tolvar, c.expected);
        EXPECT_FALSE(result);
        // Searches for a part of the message, so the text around it may change without breaking
        // the test.
        EXPECT_NE(std::string(result.message()).find(c.reason), std::string::npos)
            << result.message();
    }
}

TEST(SoapRequestTest, findsEncodingAttributesUnderAnyPrefix)
{
    // The first attribute binds its prefix to the 1999 schema URI, not the 2001 one the envelope
    // declares, and the last has no prefix at all. A check tied to the prefix xsi would miss both.
    for (const char* attribute : {
             " q:type=\"q:int\" xmlns:q=\"http://www.w3.org/1999/XMLSchema-instance\"",
             " SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"",
             " href=\"#id1\"",
         }) {
        const SoapMessage message = SoapMessage::parse(
            toolkitStyleRequest("<tolvar:getVersionInfo2><tolvar:token" + std::string(attribute)
                                + ">5</tolvar:token></tolvar:getVersionInfo2>"));
        EXPECT_FALSE(hasNoEncodingAttributes(message)) << attribute;
    }
}

TEST(SoapRequestTest, refusesWhatIsNotASoapEnvelope)
{
    // This one is well formed and in the right namespace, and is refused only because it has no
    // Body.
    const std::string noBody = "<e:Envelope xmlns:e=\"" + std::string(ns::soap11Envelope) + "\"/>";
    for (const std::string& text : {std::string("<Envelope/>"), std::string("not xml"), noBody})
        EXPECT_THROW(SoapMessage::parse(text), std::runtime_error) << text;
}

TEST(SoapBuildersTest, faultsOfBothVersionsParseWithTheirOwnPrefixes)
{
    // SOAP 1.1 leaves the children of Fault without a namespace, hence in("") on each. The fault
    // code is a qualified name, so its text must use the envelope's own prefix, "env" here.
    const SoapMessage fault11 =
        SoapMessage::parse(soap11Fault("Client", "bad <token>", "<d>7</d>", "env"));
    EXPECT_TRUE(isOperation(fault11, ns::soap11Envelope,
                            record("Fault", {leaf("faultcode", "env:Client").in(""),
                                             leaf("faultstring", "bad <token>").in(""),
                                             record("detail", {leaf("d", "7")}).in("")})));

    // SOAP 1.2 keeps the fault's children in the envelope namespace, so no in("") is needed. With
    // no prefix passed, the code comes out as "e:Sender".
    const SoapMessage fault12 = SoapMessage::parse(soap12Fault("Sender", "refused"));
    EXPECT_TRUE(isOperation(fault12, ns::soap12Envelope,
                            record("Fault", {record("Code", {leaf("Value", "e:Sender")}),
                                             record("Reason", {leaf("Text", "refused")})})));

    // The macro is joined to its neighbours by the compiler, so it must expand to a string
    // literal.
    EXPECT_EQ(deviceManagerNamespace(), "urn:" ZEL_ORGANIZATION_DOMAIN "/DeviceManager");
    EXPECT_EQ(textElement("m", "product", "a<b"), "<m:product>a&lt;b</m:product>");
}

} // namespace
} // namespace zel::testing
