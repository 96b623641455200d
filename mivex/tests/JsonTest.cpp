#include "Json.h"

#include <gtest/gtest.h>

namespace zel::mivex::cli {
namespace {

struct JsonCase
{
    std::string bytes;
    std::string json;
};

class JsonStringTest : public ::testing::TestWithParam<JsonCase>
{};

TEST_P(JsonStringTest, EscapesToValidJson)
{
    EXPECT_EQ(jsonString(GetParam().bytes), GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonStringTest,
    ::testing::Values(
        JsonCase{"", "\"\""}, JsonCase{"plain text", "\"plain text\""},
        JsonCase{"say \"hi\" \\ bye", "\"say \\\"hi\\\" \\\\ bye\""},
        JsonCase{"a\nb\rc\td\be\ff", "\"a\\nb\\rc\\td\\be\\ff\""},
        JsonCase{std::string("nul\0x\x1f\x7f", 7), "\"nul\\u0000x\\u001f\x7f\""},
        // valid UTF-8 stays as it is: é, €, an emoji
        JsonCase{"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
        // stray bytes are read as ISO 8859-1
        JsonCase{"caf\xe9", "\"caf\\u00e9\""}, JsonCase{"\x80\xff", "\"\\u0080\\u00ff\""},
        // cut short, overlong, surrogate, beyond U+10FFFF
        JsonCase{"\xe2\x82", "\"\\u00e2\\u0082\""}, JsonCase{"\xc0\xaf", "\"\\u00c0\\u00af\""},
        JsonCase{"\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},
        JsonCase{"\xf4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\""}));

} // namespace
} // namespace zel::mivex::cli
