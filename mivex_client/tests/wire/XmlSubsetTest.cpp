// The check of reply bodies against the XML subset: what lies inside reads
// through with its costs judged (references, attributes, namespaces), every
// form by which the runtime's reading differs from a plain XML reader lies
// outside, bounds refuse, and the verdict is the same however the body is
// cut into buffers.

#include "zel/webservice/client/XmlSubset.h"

#include <gtest/gtest.h>

#include <string>

namespace zel::test {
namespace {

using webservice::client::XmlSubset;
using Verdict = XmlSubset::Verdict;

XmlSubset::Limits limits()
{
    XmlSubset::Limits l = XmlSubset::limitsFor(1000);
    l.maxAttributesPerElement = 4;
    l.maxNamespacesPerElement = 2;
    l.maxAttributeNames = 8;
    l.maxNamespacesInScope = 3;
    l.maxIds = 4;
    l.maxReferences = 6;
    l.maxReferenceDepth = 2;
    l.copySlack = 200;
    return l;
}

struct Case
{
    const char* name;
    std::string xml;
    Verdict verdict;
    const char* reason; // part of the reason; empty for Complete
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

const std::string kLongName(129, 'n');

const Case kCases[] = {
    // Inside the subset.
    {"PlainReply",
     "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<e:E xmlns:e=\"u\"><e:B><m:r a='1' b = \"2\">"
     "text &amp; more &#233; &#x20AC; \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80</m:r ></e:B></e:E>\n",
     Verdict::Complete, ""},
    {"ByteOrderMarkAndBlanks", "\xEF\xBB\xBF \n<r/>  ", Verdict::Complete, ""},
    {"ReferencesWithinTheLimit",
     "<r><a href=\"#x\"/><a href=\"#x\"/><v id=\"x\">0123456789</v></r>", Verdict::Complete, ""},
    {"ChainWithinTheDepth", "<r><a href=\"#x\"/><v id=\"x\" href=\"#y\"/><v id=\"y\">1</v></r>",
     Verdict::Complete, ""},
    {"AttachmentReferenceCopiesNothing", "<r><a href=\"cid:part\"/></r>", Verdict::Complete, ""},
    {"NamespacesGoOutOfScope",
     "<r><s xmlns:a=\"u\" xmlns:b=\"u\"/><s xmlns:c=\"u\" xmlns:d=\"u\"/></r>", Verdict::Complete,
     ""},
    // What the references cost.
    {"ReferencesCopyingTooMuch",
     "<r><v id=\"x\">" + std::string(300, 'v')
         + "</v><a href=\"#x\"/><a href=\"#x\"/><a href=\"#x\"/></r>",
     Verdict::Refused, "references would copy"},
    {"ForwardReferencesCopyingTooMuch",
     "<r><a href=\"#x\"/><a href=\"#x\"/><a href=\"#x\"/><v id=\"x\">" + std::string(300, 'v')
         + "</v></r>",
     Verdict::Refused, "references would copy"},
    {"ReferencesCopyingMoreThanTheReplyItself",
     "<r><v id=\"x\">" + std::string(150, 'v')
         + "</v><a href=\"#x\"/><a href=\"#x\"/><a href=\"#x\"/></r>",
     Verdict::Refused, "bytes received and 200 more"},
    {"ChainTooDeep",
     "<r><a href=\"#x\"/><v id=\"x\" href=\"#y\"/><v id=\"y\" href=\"#z\"/><v id=\"z\">1</v></r>",
     Verdict::Refused, "chain more than 2"},
    {"Cycle", "<r><a href=\"#x\"/><v id=\"x\" href=\"#y\"/><v id=\"y\" href=\"#x\"/></r>",
     Verdict::Refused, "cycle"},
    {"DanglingReference", "<r><a href=\"#nowhere\"/></r>", Verdict::Refused, "does not hold"},
    {"TooManyIds", "<r><v id=\"a\"/><v id=\"b\"/><v id=\"c\"/><v id=\"d\"/><v id=\"e\"/></r>",
     Verdict::Refused, "more than 4 ids"},
    {"TooManyAttributes", "<r a=\"\" b=\"\" c=\"\" d=\"\" e=\"\"/>", Verdict::Refused,
     "more than 4 attributes"},
    {"TooManyNamespacesOnOneElement", "<r xmlns:a=\"u\" xmlns:b=\"u\" xmlns:c=\"u\"/>",
     Verdict::Refused, "more than 2 namespaces"},
    {"TooManyNamespacesInScope",
     "<r xmlns:a=\"u\" xmlns:b=\"u\"><s xmlns:c=\"u\" xmlns:d=\"u\"/></r>", Verdict::Refused,
     "in scope"},
    {"TooManyAttributeNames",
     "<r><s a1=\"\" a2=\"\" a3=\"\"/><s a4=\"\" a5=\"\" a6=\"\"/><s a7=\"\" a8=\"\" a9=\"\"/></r>",
     Verdict::Refused, "different attribute names"},
    {"NameTooLong", "<r " + kLongName + "=\"\"/>", Verdict::Refused, "name longer than 128"},
    {"IdTooLong", "<r><v id=\"" + std::string(129, 'i') + "\"/></r>", Verdict::Refused,
     "longer than 128"},
    // Not XML at all.
    {"GzipMagic", "\x1F\x8B\x08\x00", Verdict::Refused, "compressed"},
    {"MultipartFraming", "--boundary\r\n", Verdict::Refused, "multipart"},
    {"PlainText", "Hello", Verdict::Refused, "not XML"},
    // The forms in which the runtime reads otherwise than XML: outside.
    {"MarkupBetweenEqualsAndQuote", "<r><a href=<!---->\"#b\"/></r>", Verdict::Outside,
     "without quotes"},
    {"InstructionBetweenEqualsAndQuote", "<r><a x=<?p?>\"1\"/></r>", Verdict::Outside,
     "without quotes"},
    {"UnquotedValue", "<r><a x=1/></r>", Verdict::Outside, "without quotes"},
    {"ValuelessAttribute", "<r><x href/></r>", Verdict::Outside, "without a value"},
    {"AttributesWithoutBlank", "<r><x a=\"1\"b=\"2\"/></r>", Verdict::Outside, "blank"},
    {"AttributeTwice", "<r><x a=\"1\" a=\"2\"/></r>", Verdict::Outside, "twice"},
    {"Comment", "<r><!-- x --></r>", Verdict::Outside, "comment"},
    {"Cdata", "<r><![CDATA[x]]></r>", Verdict::Outside, "CDATA"},
    {"ProcessingInstruction", "<r><?pi x?></r>", Verdict::Outside, "instruction"},
    {"DocumentType", "<!DOCTYPE r [<!ENTITY e \"x\">]><r>&e;</r>", Verdict::Outside,
     "document type"},
    {"LongEntity", "<r>&#0000065;</r>", Verdict::Outside, "short forms"},
    {"EntitySwallowingAQuote", "<r><a v=\"&12\" w='\" href=\"#nowhere\"'/></r>", Verdict::Outside,
     "starts no reference"},
    {"UnknownEntity", "<r>&nbsp;</r>", Verdict::Outside, "five of XML"},
    {"ReferenceToNul", "<r>&#0;</r>", Verdict::Outside, "does not allow"},
    {"ControlByteAsBlank", "<r\x01><a/></r>", Verdict::Outside, "start tag"},
    {"NulInText", std::string("<r>\0</r>", 8), Verdict::Outside, "NUL"},
    // Control characters in text are read as characters by both.
    {"ControlCharacterInText", "<r>\x1B[2J&#27;</r>", Verdict::Complete, ""},
    {"LineBreakInAValue", "<r a=\"1\n2\"/>", Verdict::Outside, "line break"},
    {"TruncatedUtf8SwallowingATag", "<r>\xE0\x80<a/></r>", Verdict::Outside, "not UTF-8"},
    {"OverlongUtf8", "<r>\xC0\xBC</r>", Verdict::Outside, "not UTF-8"},
    {"Latin1Declaration", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\xE9</r>",
     Verdict::Outside, "declaration"},
    {"DeclarationAfterBlanks", " <?xml version=\"1.0\"?><r/>", Verdict::Outside, "instruction"},
    {"IdWithAReference", "<r><a href=\"#x1\"/><v id=\"x&#x31;\">1</v></r>", Verdict::Outside,
     "plain form"},
    {"EndTagOfAnotherName", "<r><a></b></r>", Verdict::Outside, "does not match"},
    {"EndTagLongerThanItsStart", "<r><a></ab></r>", Verdict::Outside, "does not match"},
    // What follows the root is never handed on.
    {"TextAfterTheRoot", "<r/>junk", Verdict::Complete, ""},
    {"CdataEndInText", "<r>]]></r>", Verdict::Outside, "]]>"},
    {"NameEndingInColon", "<r:/>", Verdict::Outside, "':'"},
    {"BlankAfterLessThan", "<r>< a/></r>", Verdict::Outside, "opens no element"},
};

class Subset : public ::testing::TestWithParam<Case>
{
};

TEST_P(Subset, JudgesTheBodyAloneAndInPieces)
{
    const Case& c = GetParam();
    for (std::size_t piece : {c.xml.size(), std::size_t(1), std::size_t(7)}) {
        XmlSubset subset(limits());
        for (std::size_t at = 0; at < c.xml.size(); at += piece) {
            if (!subset.feed(c.xml.data() + at, std::min(piece, c.xml.size() - at)))
                break;
        }
        EXPECT_EQ(subset.verdict(), c.verdict)
            << "in pieces of " << piece << ": [" << subset.reason() << "]";
        if (*c.reason) {
            EXPECT_NE(subset.reason().find(c.reason), std::string::npos)
                << "in pieces of " << piece << ": [" << subset.reason() << "]";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Bodies, Subset, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return info.param.name;
                         });

TEST(Subset, TellsWhereTheDocumentBeginsAndTheRootEnds)
{
    const std::string xml = "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<r><a/></r>\n ";
    XmlSubset subset(limits());
    ASSERT_TRUE(subset.feed(xml.data(), xml.size()));
    EXPECT_TRUE(subset.complete());
    EXPECT_EQ(subset.documentStart(), 3u);
    EXPECT_EQ(xml.substr(subset.rootEnd() - 4, 4), "</r>");
}

// The runtime may copy a value for the references before it as soon as it
// has read the value: they are charged then, not only at the end.
TEST(Subset, EarlierReferencesAreChargedWhenTheirValueEnds)
{
    XmlSubset subset(limits());
    const std::string xml = "<r><a href=\"#x\"/><a href=\"#x\"/><a href=\"#x\"/><v id=\"x\">"
                            + std::string(300, 'v') + "</v>";
    EXPECT_FALSE(subset.feed(xml.data(), xml.size()));
    EXPECT_NE(subset.reason().find("references would copy"), std::string::npos) << subset.reason();
}

TEST(Subset, AnEndlessBodyCostsNoMemoryBeyondItsShape)
{
    XmlSubset subset(XmlSubset::limitsFor(1 << 30));
    const std::string open = "<e:E xmlns:e=\"u\"><e:B><m:r>";
    ASSERT_TRUE(subset.feed(open.data(), open.size()));
    const std::string padding(64 * 1024, 'A');
    for (int i = 0; i < 256; ++i)
        ASSERT_TRUE(subset.feed(padding.data(), padding.size()));
    EXPECT_EQ(subset.verdict(), Verdict::Reading);
}

} // namespace
} // namespace zel::test
