// The checker of wire messages itself: it must pass what the protocol
// allows and catch what it does not, or a passing wire test proves nothing.

#include <zel/testing/Soap.h>
#include <zel/testing/WireSchemas.h>

#include <gtest/gtest.h>

namespace zel::testing {
namespace {

// Runs sample SOAP messages through the schema checker in two parameterised suites: the messages
// in Valid must pass and those in Invalid must yield at least one problem. Small helpers build the
// operation element in one of two namespaces, soap11Envelope wraps it, and the finished text
// travels in a Case to the test body. Many bad samples differ in one point from a message that is
// accepted, so a failing test shows which rule the checker has lost.
std::string tolvar(const std::string& local, const std::string& inner)
{
    return qualifiedElement("t", ns::tolvar, local, inner);
}

std::string zdev(const std::string& local, const std::string& inner)
{
    return qualifiedElement("d", deviceManagerNamespace(), local, inner);
}

// Keeps all fields valid but the status, so the verdict on the whole message depends on the
// argument alone: "42" and "MIVEX-NOTFOUND" must pass, "MIVEX-MAYBE" must not. The empty password
// element is part of the accepted form.
std::string versionReply(const std::string& status)
{
    return tolvar("getVersionInfo2Response",
                  "<t:major>1</t:major><t:minor>2</t:minor><t:patch>3</t:patch><t:build>4</t:build>"
                  "<t:link>l</t:link><t:password/><t:changes>c</t:changes><t:status>"
                      + status + "</t:status>");
}

struct Case
{
    // Becomes the last part of the test's name, so it must be unique within its suite and hold
    // only letters, digits and underscores.
    const char* name;
    std::string message;
};

class Valid : public ::testing::TestWithParam<Case>
{
};

TEST_P(Valid, Passes)
{
    EXPECT_TRUE(isValidWireMessage(GetParam().message));
}

// Pairs of cases show both spellings of an enumerated value: an access mode may be
// SERVICE-EXCLUSIVE or 4, a status a literal or 42. Others show what may be left out: a
// listResponse without devices, a getContentResponse without data. The fault goes in without
// soap11Envelope around it.
INSTANTIATE_TEST_SUITE_P(
    WireSchemas, Valid,
    ::testing::Values(
        Case{"EmptyRequest", soap11Envelope(zdev("list", ""))},
        Case{"AccessModeLiteral",
             soap11Envelope(zdev("open",
                                 "<d:id>1</d:id><d:accessMode>SERVICE-EXCLUSIVE</d:accessMode>"))},
        Case{"AccessModeNumberWithoutLiteral",
             soap11Envelope(zdev("open", "<d:id>1</d:id><d:accessMode>4</d:accessMode>"))},
        Case{"StatusLiteral", soap11Envelope(versionReply("MIVEX-NOTFOUND"))},
        Case{"StatusNumber", soap11Envelope(versionReply("42"))},
        Case{"DeviceList",
             soap11Envelope(zdev("listResponse",
                                 "<d:devices><d:id>1</d:id><d:vendor/><d:type>Mivex</d:type>"
                                 "<d:description/><d:versionMajor>1</d:versionMajor>"
                                 "<d:versionMinor>0</d:versionMinor><d:maxTimeout>60</d:maxTimeout>"
                                 "<d:status>ready</d:status></d:devices>"))},
        Case{"NoDevices", soap11Envelope(zdev("listResponse", ""))},
        Case{"BinaryLeftOut",
             soap11Envelope(tolvar("getContentResponse", "<t:status>MIVEX-NOTFOUND</t:status>"))},
        Case{"Binary", soap11Envelope(tolvar("getContentResponse",
                                             "<t:data>" + base64("bytes")
                                                 + "</t:data><t:status>MIVEX-SUCCESS</t:status>"))},
        Case{"Fault", soap11Fault("Client", "no such session", "<reason>closed</reason>")}),
    [](const auto& info) { return std::string(info.param.name); });

class Invalid : public ::testing::TestWithParam<Case>
{
};

TEST_P(Invalid, IsCaught)
{
    // Asks for the list of problems, and prints the message on failure because the case name alone
    // does not show what slipped through.
    EXPECT_FALSE(WireSchemas::instance().problems(GetParam().message).empty())
        << GetParam().message;
}

// The samples break different layers: XML itself (an unclosed tag, a reference to character 1,
// which XML 1.0 forbids), the envelope (SOAP 1.2, an empty body, two operations), and the fields
// (order, presence, namespace, type). NotBase64 uses the status 0, a plain number, so that only
// its data is at fault.
INSTANTIATE_TEST_SUITE_P(
    WireSchemas, Invalid,
    ::testing::Values(
        Case{"NotWellFormed", soap11Envelope("<t:list xmlns:t='urn:tolvar'>")},
        Case{"ControlCharacter",
             soap11Envelope(tolvar("getContent",
                                   "<t:token>1</t:token><t:identifier>&#1;</t:identifier>"))},
        Case{"UnknownOperation", soap11Envelope(tolvar("getEverything", "<t:token>1</t:token>"))},
        Case{"WrongNamespace",
             soap11Envelope(qualifiedElement("d", "urn:other/DeviceManager", "list", ""))},
        Case{"EmptyBody", soap11Envelope("")},
        Case{"TwoOperations", soap11Envelope(zdev("list", "") + zdev("list", ""))},
        Case{"FieldsOutOfOrder",
             soap11Envelope(zdev("open",
                                 "<d:accessMode>SERVICE-READ</d:accessMode><d:id>1</d:id>"))},
        Case{"FieldMissing", soap11Envelope(zdev("open", "<d:id>1</d:id>"))},
        Case{
            "UnknownField",
            soap11Envelope(zdev("open", "<d:id>1</d:id><d:accessMode>1</d:accessMode><d:extra/>"))},
        Case{"UnqualifiedField",
             soap11Envelope(zdev("open", "<id>1</id><d:accessMode>1</d:accessMode>"))},
        Case{"NoLiteralNoNumber", soap11Envelope(versionReply("MIVEX-MAYBE"))},
        Case{"NotAnInteger",
             soap11Envelope(zdev("open", "<d:id>one</d:id><d:accessMode>1</d:accessMode>"))},
        Case{"NotBase64",
             soap11Envelope(tolvar("getContentResponse",
                                   "<t:data>not base64!</t:data><t:status>0</t:status>"))},
        Case{"Soap12Envelope", soap12Envelope(zdev("list", ""))}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace zel::testing
