/*
 * Checks the screen that sorts incoming XML into three verdicts: inside the subset, outside it but
 * fit to be rewritten, or refused. Small helpers build the documents, and tables of cases pair
 * each with the verdict, and often the text, it must produce. Documents to be rewritten go through
 * checkXmlSubset(), then rewriteXml(), then checkXmlSubset() again, which must now find them
 * inside. The last test measures that the cost of the check grows only in step with the size.
 */
#include "XmlRewrite.h"
#include "XmlSubset.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace zel::mivexd {
namespace {

using Kind = XmlSubsetVerdict::Kind;

// The text in `before` lands ahead of the root element, the place for an XML declaration, a
// document type or a byte order mark. Only the prefixes e and t are declared, so cases with xsi:
// or enc: also show that the check does not depend on a prefix being declared.
std::string envelope(const std::string& body, const std::string& before = "")
{
    return before
           + "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\" "
             "xmlns:t=\"urn:tolvar\"><e:Body>"
           + body + "</e:Body></e:Envelope>";
}

// Each attribute brings its own leading blank, so the result can follow an element name directly:
// attributes(2) gives ' a0="v" a1="v"'. The numbers keep the names distinct, so a case about the
// count is not refused for a repeated name.
std::string attributes(int count, const std::string& prefix = "a")
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += " " + prefix + std::to_string(i) + "=\"v\"";
    return text;
}

std::string repeated(const std::string& part, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += part;
    return text;
}

TEST(XmlSubset, TakesWhatTheStacksWrite)
{
    // These sit at the edges of what is allowed. The element with 32 attributes and 15 namespace
    // declarations passes with 47 in all, while 33 plain attributes are refused below, so the two
    // kinds are counted apart. The bytes C3 A9 and the reference &#233; are the same character,
    // and &#xFF; is the highest one accepted.
    const std::string inside[] = {
        envelope("<t:getModel><t:token>5</t:token><t:identifier>arch-bridge</t:identifier>"
                 "</t:getModel>"),
        envelope("<t:getModel/>", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"),
        envelope("<t:c>caf\xC3\xA9 &amp; &#233; &#xFF; &lt;x&gt; &quot;&apos; a>b\t\r\n</t:c>"),
        envelope("<t:y" + attributes(32) + attributes(15, "xmlns:n") + "/>"),
        envelope("<t:x xsi:type=\"t:y\" identifier=\"a\" a=\"&#10;&amp;\"/>"),
        envelope("<t:c>\xC2\x9B\x7F</t:c>"), // C1 controls and DEL are characters of XML
    };
    for (const auto& xml : inside)
        EXPECT_EQ(checkXmlSubset(xml).kind, Kind::Inside) << xml << checkXmlSubset(xml).reason;
}

TEST(XmlSubset, RefusesWhatTwoReadersCouldReadApart)
{
    // Several cases break more than one rule, and the reason pins down which must strike first:
    // the 70 nested elements are never closed, yet depth must be reported, not the mismatched end
    // tag. The form &#x0000041; stands for a plain 'A' and is refused for its length alone. The
    // NUL case passes its length, 14, because a string built from the literal alone would end at
    // the NUL.
    struct Case
    {
        const char* what;
        std::string xml;
        const char* reason;
    } cases[] = {
        // Forms that once hid a reference from a screen that imitated the runtime.
        {"0x01 as a blank", envelope("<t:content\x01href=\"#x\"/>"), "malformed start tag"},
        {"an unquoted value", envelope("<t:content q=w href=\"#x\"/>"), "quoted value"},
        {"a reference without ';'", envelope("<t:content q=\"&abcdefg\" href=\"#x\" r=\";\"/>"),
         "short forms"},
        {"a comment ended by '-- >'", envelope("<!-- x -- ><t:c href=\"#x\"/> -->"), "comment"},
        // Cost and storage.
        {"a reference", envelope("<t:data href=\"#x\"/>"), "multi-reference"},
        {"a referenced element", envelope("<t:data id=\"x\">AAAA</t:data>"), "multi-reference"},
        {"a SOAP 1.2 reference", envelope("<t:data enc:ref=\"x\"/>"), "multi-reference"},
        {"too many attributes", envelope("<t:data" + attributes(33) + "/>"), "attributes"},
        {"too many namespaces", envelope("<t:d" + attributes(17, "xmlns:n") + "/>"), "namespace"},
        {"an attribute twice", envelope("<t:d a=\"1\" a=\"2\"/>"), "twice"},
        {"a long name", envelope("<t:" + std::string(300, 'n') + "/>"), "longer than"},
        {"deep nesting", envelope(repeated("<a>", 70)), "deeper"},
        {"U+0100", envelope("<t:user-id>admin\xC4\x80x</t:user-id>"), "U+00FF"},
        {"&#256;", envelope("<t:user-id>admin&#256;x</t:user-id>"), "U+00FF"},
        {"&#x100;", envelope("<t:user-id>admin&#x100;x</t:user-id>"), "U+00FF"},
        {"in a value", envelope("<t:x a=\"&#8364;\"/>"), "U+00FF"},
        // NUL in every spelling.
        {"&#0;", envelope("<t:u>a&#0;x</t:u>"), "NUL"},
        {"&#x0000041;", envelope("<t:u>a&#x0000041;x</t:u>"), "short forms"},
        {"a NUL byte", envelope(std::string("<t:u>a\0x</t:u>", 14)), "NUL"},
        {"overlong C0 80", envelope("<t:u>a\xC0\x80x</t:u>"), "UTF-8"},
        {"a cut sequence", envelope("<t:u>a\xC3</t:u>"), "UTF-8"},
        {"a document type", "<!DOCTYPE x [<!ENTITY a \"b\">]>" + envelope(""), "document type"},
        {"a named entity", envelope("<t:u>&nbsp;</t:u>"), "short forms"},
        {"mismatched tags", "<a><b></a></b>", "does not match"},
        {"an unfinished document", envelope("").substr(0, 60), "ends before"},
        {"text after the element", envelope("") + "x", "after the document"},
        {"no element", "  ", "ends before"},
        {"'<' in a value", envelope("<t:x a=\"<\"/>"), "'<'"},
        {"UTF-16", "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + envelope(""), "encoding"},
        {"XML 1.1", "<?xml version=\"1.1\"?>" + envelope(""), "version 1.0"},
        {"a declaration without a version", "<?xml?>" + envelope(""), "declaration"},
    };
    for (const auto& c : cases) {
        auto verdict = checkXmlSubset(c.xml);
        EXPECT_EQ(verdict.kind, Kind::Refused) << c.what;
        // The reason is compared as well as the verdict; otherwise a document refused for some
        // unrelated slip would pass its case.
        EXPECT_NE(verdict.reason.find(c.reason), std::string::npos)
            << c.what << ": " << verdict.reason;
    }
}

TEST(XmlSubset, PlainXmlOutsideItIsRewrittenInsideIt)
{
    struct Case
    {
        const char* what;
        std::string xml;
        // Shows that the rewriting keeps the meaning while it changes the form: the Latin-1 byte
        // E4 becomes C3 A4 in UTF-8, CDATA becomes escaped text, and a line break in a value
        // becomes a blank.
        const char* kept; ///< must be in the rewritten document
    } cases[] = {
        {"a byte order mark", "\xEF\xBB\xBF" + envelope("<t:u>x</t:u>"), "<t:u>x</t:u>"},
        {"ISO-8859-1",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + envelope("<t:u>\xE4</t:u>"),
         "<t:u>\xC3\xA4</t:u>"},
        {"a comment", envelope("<!-- <t:x href=\"#a\"/> --><t:u>x</t:u>"), "<t:u>x</t:u>"},
        {"an instruction", envelope("<?keep me?><t:u>x</t:u>"), "<t:u>x</t:u>"},
        {"CDATA", envelope("<t:u><![CDATA[a<b&c]]></t:u>"), "<t:u>a&lt;b&amp;c</t:u>"},
        {"single quotes", envelope("<t:u a='1'/>"), "a=\"1\""},
        {"blanks around '='", envelope("<t:u a = \"1\"/>"), "a=\"1\""},
        {"a line break in a value", envelope("<t:u a=\"x\ny\"/>"), "a=\"x y\""},
        // What XML reads as one instruction is gone, whatever a lexer that
        // ends it at "? >" would have seen in it.
        {"an instruction ended by '? >'", envelope("<?pi x ? ><t:c href=\"#x\"/> ?>"), "<e:Body/>"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(checkXmlSubset(c.xml).kind, Kind::Rewrite)
            << c.what << checkXmlSubset(c.xml).reason;
        std::string why;
        auto rewritten = rewriteXml(c.xml, why);
        ASSERT_TRUE(rewritten) << c.what << ": " << why;
        // One pass must be enough: what the rewriter writes has to satisfy the same check that
        // sent the document to it.
        EXPECT_EQ(checkXmlSubset(*rewritten).kind, Kind::Inside) << c.what << ": " << *rewritten;
        EXPECT_NE(rewritten->find(c.kept), std::string::npos) << c.what << ": " << *rewritten;
    }
    // Still refused for its cost behind a form that would be rewritten.
    EXPECT_EQ(checkXmlSubset("\xEF\xBB\xBF" + envelope("<t:d" + attributes(40) + "/>")).kind,
              Kind::Refused);
    std::string why;
    // Called directly, without the check before it: the rewriter must refuse a document type by
    // itself and name it in `why`.
    EXPECT_FALSE(rewriteXml("<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", why));
    EXPECT_NE(why.find("document type"), std::string::npos) << why;
}

TEST(XmlSubset, CostIsLinearInTheSize)
{
    // Time per byte for a small and a 64 times larger document of many
    // elements and attributes, plus one long text: the same within a wide
    // margin (a quadratic cost would be 64 times slower per byte).
    auto perByte = [](int elements) {
        std::string body;
        for (int i = 0; i < elements; ++i)
            body += "<t:x" + attributes(5) + ">&amp;text</t:x>";
        // Each element adds 55 bytes of markup and 40 bytes of the long text, so 2000 elements
        // make about 190 kB and 128000 about 12 MB.
        std::string xml = envelope(body + "<t:big>" + std::string(elements * 40, 'A') + "</t:big>");
        auto started = std::chrono::steady_clock::now();
        for (int round = 0; round < 3; ++round)
            EXPECT_EQ(checkXmlSubset(xml).kind, Kind::Inside);
        auto taken = std::chrono::steady_clock::now() - started;
        return std::chrono::duration<double>(taken).count() / static_cast<double>(xml.size());
    };
    perByte(2000); // warm up
    const double small = perByte(2000), large = perByte(128000);
    // A linear cost gives a ratio near 1 and a quadratic one near 64; the limit of 8 lies a factor
    // of 8 from both, which leaves room for a busy machine.
    EXPECT_LT(large, small * 8) << small << " s/byte against " << large;
}

} // namespace
} // namespace zel::mivexd
