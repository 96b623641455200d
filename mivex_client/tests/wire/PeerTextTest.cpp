// Text from a peer made safe for one line: what a hostile server may put into
// a fault, a reason phrase or a value, and what is shown of it.

#include <zel/mivex/client/PeerText.h>

#include <gtest/gtest.h>

#include <string>

using zel::mivex::client::PeerText;

namespace {

struct LineCase
{
    const char* name;
    std::string text;
    std::string shown;
};

class PeerTextLine : public ::testing::TestWithParam<LineCase>
{
};

TEST_P(PeerTextLine, IsShownOnOneLineWithEveryControlVisible)
{
    EXPECT_EQ(PeerText::oneLine(GetParam().text), GetParam().shown);
    // Safe once is safe for good: a line shown again stays as it is.
    EXPECT_EQ(PeerText::oneLine(GetParam().shown), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PeerTextLine,
    ::testing::Values(
        LineCase{"Plain", "no reply from 127.0.0.1:8080", "no reply from 127.0.0.1:8080"},
        LineCase{"TerminalTitleAndClear", "\x1b]0;pwned\x07\x1b[2J\x1b[31m",
                 "\\x1b]0;pwned\\x07\\x1b[2J\\x1b[31m"},
        LineCase{"ForgedSecondLine", "Printer\n\x1b[32m mivex: ok",
                 "Printer\\n\\x1b[32m mivex: ok"},
        LineCase{"LineEndsTabDel",
                 "a\r\nb\tc\x7f"
                 "d",
                 "a\\r\\nb\\tc\\x7fd"},
        LineCase{"Nul", std::string("a\0b", 3), "a\\x00b"},
        LineCase{"C1Csi",
                 "a\xc2\x9b"
                 "2J",
                 "a\\u009b2J"},
        LineCase{"BidiOverride",
                 "txt.\xe2\x80\xae"
                 "exe",
                 "txt.\\u202eexe"},
        LineCase{"BidiIsolateAndMark", "\xe2\x81\xa6x\xe2\x80\x8f", "\\u2066x\\u200f"},
        LineCase{"LineSeparator",
                 "a\xe2\x80\xa8"
                 "b",
                 "a\\u2028b"},
        LineCase{"ValidUtf8Stays", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
                 "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        LineCase{"InvalidBytes", "caf\xe9 \xff\xc0\xaf", "caf\\xe9 \\xff\\xc0\\xaf"},
        LineCase{"CutShortSequence", "\xe2\x82", "\\xe2\\x82"},
        LineCase{"BackslashKept", "C:\\path\\n", "C:\\path\\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PeerText, EscapedBackslashesReadBackExactly)
{
    EXPECT_EQ(PeerText::oneLine("a\\n\nb", {}, 0, PeerText::Backslash::Escape), "a\\\\n\\nb");
}

TEST(PeerText, SecretsAreMaskedBeforeTheCut)
{
    const std::string padding(176, 'x');
    const std::string shown =
        PeerText::oneLine("fault: " + padding + "TopSecret" + padding, {"TopSecret", ""}, 200);
    EXPECT_EQ(shown.find("TopSe"), std::string::npos) << shown;
    EXPECT_EQ(shown.substr(183, 3), "***") << shown;
    EXPECT_EQ(shown.size(), 200u);
}

TEST(PeerText, CutAtACharacterBoundaryWithAnEllipsis)
{
    // Neither an escape nor a UTF-8 sequence is cut apart.
    EXPECT_EQ(PeerText::oneLine("abcdefgh\x1b", {}, 10), "abcdefg...");
    EXPECT_EQ(PeerText::oneLine("abcdef\xc3\xa9\xc3\xa9x", {}, 10), "abcdef...");
    EXPECT_EQ(PeerText::oneLine("abcdefghij", {}, 10), "abcdefghij");
    EXPECT_EQ(PeerText::oneLine("abcdefghijk", {}, 10), "abcdefg...");
    EXPECT_LE(PeerText::oneLine(std::string(100000, '\x1b'), {}, 1000).size(), 1000u);
}

TEST(PeerText, WireCharactersBeyondLatin1BecomeQuestionMarks)
{
    // U+011B would be ESC by its low 8 bits, U+202E a dot.
    EXPECT_EQ(PeerText::fromWire("\xc4\x9b \xe2\x80\xae \xc3\xa9 \xc2\x9b A \xf0\x9f\x98\x80"),
              "? ? \xe9 \x9b A ?");
}

} // namespace
