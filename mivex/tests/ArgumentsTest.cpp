/*
 * Checks how single words of the command line become paths, integers and booleans, and that a
 * malformed word ends in UsageError.
 */
#include "Arguments.h"
#include "Errors.h"

#include <gtest/gtest.h>

namespace zel::mivex::cli {
namespace {

using Path = std::vector<std::string>;

TEST(ParsePath, SplitsAtSlashes)
{
    // An empty word is the path without entries, not a path with one empty entry.
    EXPECT_EQ(parsePath("", "path"), Path{});
    EXPECT_EQ(parsePath("models", "path"), Path{"models"});
    // The outer parentheses keep the macro from splitting its arguments at the commas in the
    // braces.
    EXPECT_EQ(parsePath("models/old/2009", "path"), (Path{"models", "old", "2009"}));
    EXPECT_EQ(parsePath("with space/ü", "path"), (Path{"with space", "ü"}));
}

TEST(ParsePath, RefusesEmptyEntries)
{
    for (const char* word : {"/", "/a", "a/", "a//b"})
        EXPECT_THROW(parsePath(word, "path"), UsageError) << word;
}

TEST(ParseInteger, ReadsTheWholeRangeOfInt)
{
    EXPECT_EQ(parseInteger("0", "n"), 0);
    EXPECT_EQ(parseInteger("-17", "n"), -17);
    EXPECT_EQ(parseInteger("+5", "n"), 5);
    EXPECT_EQ(parseInteger("2147483647", "n"), 2147483647);
    // Written as a difference because 2147483648 does not fit in a 32-bit int, even before the
    // minus sign.
    EXPECT_EQ(parseInteger("-2147483648", "n"), -2147483647 - 1);
    // The two long numbers lie one past either end of the range.
    for (const char* word :
         {"", "x", "1x", " 1", "1.5", "2147483648", "-2147483649", "0x10", "--1"})
        EXPECT_THROW(parseInteger(word, "n"), UsageError) << word;
}

TEST(ParseBoolean, AcceptsTheXmlSchemaForms)
{
    EXPECT_TRUE(parseBoolean("true", "b"));
    EXPECT_TRUE(parseBoolean("1", "b"));
    EXPECT_FALSE(parseBoolean("false", "b"));
    EXPECT_FALSE(parseBoolean("0", "b"));
    for (const char* word : {"", "yes", "TRUE", "2"})
        EXPECT_THROW(parseBoolean(word, "b"), UsageError) << word;
}

TEST(ParseBoolean, NamesTheArgumentInItsMessage)
{
    try {
        parseBoolean("maybe", "argument doit");
        // Reached only when nothing was thrown.
        FAIL();
    } catch (const UsageError& error) {
        EXPECT_STREQ(error.what(), "argument doit: 'maybe' is not a boolean (true, false, 1 or 0)");
    }
}

} // namespace
} // namespace zel::mivex::cli
