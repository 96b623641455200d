/*
 * Checks, one table row per case, that jsonString() turns any bytes into a quoted JSON string.
 * Each row pairs the input with the exact output, surrounding quotes included.
 */
#include "Json.h"

#include <gtest/gtest.h>

namespace zel::mivex::cli {
namespace {

struct JsonCase
{
    // Becomes the last part of the test's name, so it must be unique and made of letters and
    // digits.
    const char* name;
    // A std::string rather than a char pointer, so that a row can hold a NUL byte by giving its
    // length.
    std::string bytes;
    std::string json;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes.
void PrintTo(const JsonCase& c, std::ostream* os)
{
    *os << c.name;
}

class JsonStringTest : public ::testing::TestWithParam<JsonCase>
{
};

TEST_P(JsonStringTest, EscapesToValidJson)
{
    EXPECT_EQ(jsonString(GetParam().bytes), GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonStringTest,
    ::testing::Values(
        JsonCase{"Empty", "", "\"\""}, JsonCase{"PlainText", "plain text", "\"plain text\""},
        JsonCase{"QuoteAndBackslash", "say \"hi\" \\ bye", "\"say \\\"hi\\\" \\\\ bye\""},
        JsonCase{"ControlCharacters", "a\nb\rc\td\be\ff", "\"a\\nb\\rc\\td\\be\\ff\""},
        JsonCase{"NulAndLowControls", std::string("nul\0x\x1f\x7f", 7),
                 "\"nul\\u0000x\\u001f\x7f\""},
        // valid UTF-8 stays as it is: é, €, an emoji
        JsonCase{"ValidUtf8", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
                 "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
        // stray bytes are read as ISO 8859-1
        JsonCase{"StrayLatin1Byte", "caf\xe9", "\"caf\\u00e9\""},
        JsonCase{"StrayHighBytes", "\x80\xff", "\"\\u0080\\u00ff\""},
        // cut short, overlong, surrogate, beyond U+10FFFF
        JsonCase{"CutShortSequence", "\xe2\x82", "\"\\u00e2\\u0082\""},
        JsonCase{"Overlong", "\xc0\xaf", "\"\\u00c0\\u00af\""},
        JsonCase{"Surrogate", "\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},
        JsonCase{"BeyondUnicode", "\xf4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\""}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace zel::mivex::cli
