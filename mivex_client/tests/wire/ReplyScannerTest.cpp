// The scan that runs a buffer ahead of the runtime's parser: it reads markup
// as the runtime does (so that nothing the runtime takes for an attribute or
// a reference escapes it), it judges what references copy only once the
// whole reply is in, and it gives the same verdict however the reply is cut
// into buffers.

#include "zel/webservice/client/ReplyScanner.h"

#include <gtest/gtest.h>

#include <string>

namespace zel::test {
namespace {

using webservice::client::ReplyScanner;

ReplyScanner::Limits limits()
{
    ReplyScanner::Limits l = ReplyScanner::limitsFor(1000);
    l.maxAttributesPerElement = 4;
    l.maxNamespacesPerElement = 2;
    l.maxAttributeNames = 8;
    l.maxNamespacesInScope = 3;
    l.maxIds = 4;
    l.maxReferences = 6;
    l.maxReferenceDepth = 2;
    return l;
}

struct Case
{
    const char* name;
    std::string xml;
    const char* refusal; // empty: accepted
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

const Case kCases[] = {
    {"PlainReply",
     "<?xml version=\"1.0\"?><e:E xmlns:e=\"u\"><e:B><m:r a='1'>text &amp; more</m:r></e:B></e:E>",
     ""},
    {"ReferencesWithinTheLimit",
     "<r><a href=\"#x\"/><a href=\"#x\"/><v id=\"x\">0123456789</v></r>", ""},
    {"ReferencesCopyingTooMuch",
     "<r><v id=\"x\">" + std::string(300, 'v')
         + "</v><a href=\"#x\"/><a href=\"#x\"/><a href=\"#x\"/></r>",
     "references would copy"},
    {"ForwardReferencesCopyingTooMuch",
     "<r><a href=\"#x\"/><a href=\"#x\"/><a href=\"#x\"/><v id=\"x\">" + std::string(300, 'v')
         + "</v></r>",
     "references would copy"},
    {"ChainWithinTheDepth", "<r><a href=\"#x\"/><v id=\"x\" href=\"#y\"/><v id=\"y\">1</v></r>",
     ""},
    {"ChainTooDeep",
     "<r><a href=\"#x\"/><v id=\"x\" href=\"#y\"/><v id=\"y\" href=\"#z\"/><v id=\"z\">1</v></r>",
     "chain more than 2"},
    {"Cycle", "<r><a href=\"#x\"/><v id=\"x\" href=\"#y\"/><v id=\"y\" href=\"#x\"/></r>", "cycle"},
    {"DanglingReference", "<r><a href=\"#nowhere\"/></r>", "does not hold"},
    {"TooManyIds", "<r><v id=\"a\"/><v id=\"b\"/><v id=\"c\"/><v id=\"d\"/><v id=\"e\"/></r>",
     "more than 4 ids"},
    {"AttachmentReferenceCopiesNothing", "<r><a href=\"cid:part\"/></r>", ""},
    {"TooManyAttributes", "<r a=\"\" b=\"\" c=\"\" d=\"\" e=\"\"/>", "more than 4 attributes"},
    {"TooManyNamespacesOnOneElement", "<r xmlns:a=\"u\" xmlns:b=\"u\" xmlns:c=\"u\"/>",
     "more than 2 namespaces"},
    {"TooManyNamespacesInScope",
     "<r xmlns:a=\"u\" xmlns:b=\"u\"><s xmlns:c=\"u\" xmlns:d=\"u\"/></r>", "in scope"},
    {"NamespacesGoOutOfScope",
     "<r><s xmlns:a=\"u\" xmlns:b=\"u\"/><s xmlns:c=\"u\" xmlns:d=\"u\"/></r>", ""},
    {"TooManyAttributeNames",
     "<r><s a1=\"\" a2=\"\" a3=\"\"/><s a4=\"\" a5=\"\" a6=\"\"/><s a7=\"\" a8=\"\" a9=\"\"/></r>",
     "different attribute names"},
    // Markup the runtime skips hides nothing from the scan, and what looks
    // like markup inside it counts for nothing.
    {"ReferenceInACommentCountsNothing", "<r><!-- <a href=\"#nowhere\"/> --></r>", ""},
    {"ReferenceInCdataCountsNothing", "<r><![CDATA[<a href=\"#nowhere\"/>]]></r>", ""},
    {"ReferenceInAnInstructionCountsNothing", "<r><?pi <a href=\"#nowhere\"/> ?></r>", ""},
    // The runtime reads seven characters after '&' as an entity, quotes
    // included: the value goes on, and what follows is an attribute.
    {"EntitySwallowingAQuoteRevealsAReference", "<r><a v=\"&12\" w='\" href=\"#nowhere\"'/></r>",
     "does not hold"},
    // The runtime skips a comment inside a value, quotes included.
    {"CommentInAValueRevealsAReference", "<r><a v=\"<!-- \" -->\" href=\"#nowhere\"/></r>",
     "does not hold"},
    // Ids are compared as the runtime stores them: entities decoded.
    {"IdWithAnEntityMatchesItsReference", "<r><a href=\"#x1\"/><v id=\"x&#x31;\">1</v></r>", ""},
};

class Scan : public ::testing::TestWithParam<Case>
{
};

TEST_P(Scan, JudgesTheReplyAsTheRuntimeWouldReadIt)
{
    const Case& c = GetParam();
    for (std::size_t piece : {c.xml.size(), std::size_t(1), std::size_t(7)}) {
        ReplyScanner scanner(limits());
        for (std::size_t at = 0; at < c.xml.size() && !scanner.refused(); at += piece)
            scanner.feed(c.xml.data() + at, std::min(piece, c.xml.size() - at));
        if (*c.refusal) {
            EXPECT_NE(scanner.refusal().find(c.refusal), std::string::npos)
                << "in pieces of " << piece << ": [" << scanner.refusal() << "]";
        } else {
            EXPECT_FALSE(scanner.refused())
                << "in pieces of " << piece << ": " << scanner.refusal();
            EXPECT_TRUE(scanner.complete()) << "in pieces of " << piece;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Replies, Scan, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return info.param.name;
                         });

// The runtime may copy a value for the references before it as soon as it
// has read the value: they are charged then, not only at the end.
TEST(Scan, EarlierReferencesAreChargedWhenTheirValueEnds)
{
    ReplyScanner scanner(limits());
    const std::string xml = "<r><a href=\"#x\"/><a href=\"#x\"/><a href=\"#x\"/><v id=\"x\">"
                            + std::string(300, 'v') + "</v>";
    EXPECT_FALSE(scanner.feed(xml.data(), xml.size()));
    EXPECT_FALSE(scanner.complete());
    EXPECT_NE(scanner.refusal().find("references would copy"), std::string::npos)
        << scanner.refusal();
}

TEST(Scan, AnEndlessReplyCostsNoMemoryBeyondItsShape)
{
    ReplyScanner scanner(ReplyScanner::limitsFor(1 << 30));
    const std::string open = "<e:E xmlns:e=\"u\"><e:B><m:r>";
    ASSERT_TRUE(scanner.feed(open.data(), open.size()));
    const std::string padding(64 * 1024, 'A');
    for (int i = 0; i < 256; ++i)
        ASSERT_TRUE(scanner.feed(padding.data(), padding.size()));
    EXPECT_FALSE(scanner.complete());
}

} // namespace
} // namespace zel::test
