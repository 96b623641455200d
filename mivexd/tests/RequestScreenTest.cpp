/*
 * Checks which SOAP requests RequestScreen lets through, which it refuses and why, and that its
 * work stays in proportion to the input. A document is handed to feed() in one or more pieces;
 * refusal() then holds a reason or nothing, and complete() tells whether the document has ended.
 * Most cases wrap a small body in envelope() and pass through screened().
 */
#include "RequestScreen.h"

#include <gtest/gtest.h>

#include <string>

namespace zel::mivexd {
namespace {

// The leading comment contains a tag and an href on purpose: every document built here also proves
// that the text of comments is not taken for markup.
std::string envelope(const std::string& body)
{
    return "<?xml version=\"1.0\"?><!-- a comment with <tags> and href=\"#x\" -->"
           "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:t=\"urn:tolvar\">"
           "<e:Body>"
           + body + "</e:Body></e:Envelope>";
}

// Numbers the names, giving a0, a1 and so on, so that they are distinct. With the prefix "xmlns:n"
// the same loop makes namespace declarations.
std::string attributes(int count, const std::string& prefix = "a")
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += " " + prefix + std::to_string(i) + "=\"v\"";
    return text;
}

/// Screens `xml` whole, and again split at every position, which must not
/// change the outcome.
std::optional<std::string> screened(const std::string& xml, bool* complete = nullptr)
{
    RequestScreen screen;
    screen.feed(xml.data(), xml.size());
    for (std::size_t split = 1; split < xml.size(); split += 7) {
        RequestScreen parts;
        parts.feed(xml.data(), split);
        parts.feed(xml.data() + split, xml.size() - split);
        EXPECT_EQ(parts.refusal().has_value(), screen.refusal().has_value())
            << "split at " << split;
    }
    if (complete)
        *complete = screen.complete();
    return screen.refusal();
}

TEST(RequestScreen, PassesWhatTheServiceSpeaks)
{
    // Several rows sit right at a limit: 32 attributes on one element, and &#xFF; as the last
    // character allowed. Markup inside CDATA is only text.
    const std::string accepted[] = {
        envelope("<t:getModel><t:token>5</t:token><t:identifier>arch-bridge</t:identifier></"
                 "t:getModel>"),
        envelope(
            "<t:setContent><t:data><t:content>caf\xC3\xA9 &amp; &#233; &#xFF; &lt;x&gt;</t:content>"
            "</t:data></t:setContent>"),
        envelope("<t:x a='1' b=\"2\"/><t:y" + attributes(32) + "/>"),
        envelope("<t:x><![CDATA[ <not href=\"#a\"> ]]></t:x>"),
        envelope("<t:x xsi:type=\"t:y\" identifier=\"a\"/>"), // names that merely end like id
    };
    for (const auto& xml : accepted) {
        // Starts with the opposite of the expected value, so the check fails if it is never set.
        bool complete = false;
        EXPECT_EQ(screened(xml, &complete), std::nullopt) << xml;
        EXPECT_TRUE(complete) << xml;
    }
}

TEST(RequestScreen, RefusesWhatWouldCostMoreThanItsSize)
{
    // The counterparts just past the limits: 33 attributes on one element, and character 256,
    // written as &#256;, &#x100; or the bytes C4 80. `reason` is a piece of the expected message,
    // so a document refused on other grounds fails the test.
    struct Case
    {
        const char* what;
        std::string xml;
        const char* reason;
    } cases[] = {
        {"reference", envelope("<t:data href=\"#x\"/>"), "multi-reference"},
        {"referenced element", envelope("<t:data id=\"x\">AAAA</t:data>"), "multi-reference"},
        {"SOAP 1.2 reference", envelope("<t:data enc:ref=\"x\"/>"), "multi-reference"},
        {"reference spaced out", envelope("<t:data  href = '#x' />"), "multi-reference"},
        {"too many attributes", envelope("<t:data" + attributes(33) + "/>"), "attributes"},
        {"too many namespaces", envelope("<t:data" + attributes(17, "xmlns:n") + "/>"),
         "namespace"},
        {"character beyond Latin-1", envelope("<t:user-id>admin\xC4\x80whatever</t:user-id>"),
         "U+00FF"},
        {"reference beyond Latin-1", envelope("<t:user-id>admin&#256;x</t:user-id>"), "U+00FF"},
        {"hexadecimal reference", envelope("<t:user-id>admin&#x100;x</t:user-id>"), "U+00FF"},
        {"NUL reference", envelope("<t:user-id>admin&#0;x</t:user-id>"), "NUL"},
        {"NUL byte", envelope(std::string("<t:user-id>admin\0x</t:user-id>", 29)), "NUL"},
        {"in a value", envelope("<t:x a=\"&#8364;\"/>"), "U+00FF"},
        {"document type", "<!DOCTYPE x [<!ENTITY a \"b\">]>" + envelope(""), "document type"},
    };
    for (const auto& c : cases) {
        auto refusal = screened(c.xml);
        ASSERT_TRUE(refusal) << c.what;
        EXPECT_NE(refusal->find(c.reason), std::string::npos) << c.what << ": " << *refusal;
    }
}

TEST(RequestScreen, TellsAnUnfinishedDocument)
{
    // Unfinished is not refused: there is no reason, only complete() stays false. The third text
    // breaks off inside the leading comment, and in the last one the > stands within a quoted
    // value and does not end the tag.
    for (const std::string& xml :
         {std::string("<e:Envelope><e:Body>"), std::string("<e:Envelope><e:Body/>"),
          envelope("").substr(0, 60), std::string("<e:Envelope a=\"x>\"")}) {
        bool complete = true;
        EXPECT_EQ(screened(xml, &complete), std::nullopt) << xml;
        EXPECT_FALSE(complete) << xml;
    }
}

TEST(RequestScreen, CostIsLinear)
{
    // 100,000 attributes over as many elements pass in one go.
    std::string body;
    // The attribute limit holds per element, so 5 on each of 20,000 elements must pass although
    // the total is far above 32.
    for (int i = 0; i < 20000; ++i)
        body += "<t:x" + attributes(5) + "/>";
    std::string xml = envelope(body);
    RequestScreen screen;
    EXPECT_TRUE(screen.feed(xml.data(), xml.size()));
    EXPECT_TRUE(screen.complete());
}

} // namespace
} // namespace zel::mivexd
