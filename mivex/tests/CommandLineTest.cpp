/*
 * Feeds word lists to the command-line reader and checks the result in two stages.
 * parseCommandLine turns the words into a CommandLine and throws UsageError for words it cannot
 * read; checkConnectionOptions then takes that object and throws UsageError for options that parse
 * but do not fit together. The last test covers didYouMean, which compares a mistyped word with a
 * list of names and returns a text to append to a message, or an empty one.
 */
#include "CommandLine.h"
#include "Errors.h"
#include "Suggestion.h"

#include <gtest/gtest.h>

namespace zel::mivex::cli {
namespace {

using Words = std::vector<std::string>;

TEST(CommandLine, ReadsEveryOption)
{
    // Mixes both spellings of a value, the next word (--url X) and the same word (--user=X), since
    // the parser must take either.
    const CommandLine c = parseCommandLine(
        {"--url", "https://repo.example:8443", "--user=admin", "--password-stdin", "--proxy",
         "proxy.example:3128", "--proxy-user", "pu", "--proxy-password-stdin", "--json", "--output",
         "out.bin", "--input=in.bin", "getModel", "models/a"});
    EXPECT_EQ(c.url, "https://repo.example:8443");
    EXPECT_EQ(c.user, "admin");
    EXPECT_TRUE(c.passwordFromStdin);
    EXPECT_EQ(c.proxyHost, "proxy.example");
    EXPECT_EQ(c.proxyPort, 3128);
    EXPECT_EQ(c.proxyUser, "pu");
    EXPECT_TRUE(c.proxyPasswordFromStdin);
    EXPECT_FALSE(c.systemProxy);
    EXPECT_TRUE(c.json);
    EXPECT_EQ(c.outputFile, "out.bin");
    EXPECT_EQ(c.inputFile, "in.bin");
    EXPECT_FALSE(c.help);
    EXPECT_EQ(c.operation, "getModel");
    EXPECT_EQ(c.arguments, Words{"models/a"});
}

TEST(CommandLine, TakesOptionsAfterTheOperationAndNegativeNumbersAsArguments)
{
    // "--json" still counts as an option after the operation, but "--" ends option reading and is
    // itself dropped. The "--help" and "-h" behind it are therefore plain arguments, and help
    // stays false.
    const CommandLine c = parseCommandLine(
        {"setVersionInfo2", "Tessamix", "-1", "--json", "0", "", "-", "--", "--help", "-h"});
    EXPECT_EQ(c.operation, "setVersionInfo2");
    EXPECT_TRUE(c.json);
    EXPECT_FALSE(c.help);
    // The parentheses keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(c.arguments, (Words{"Tessamix", "-1", "0", "", "-", "--help", "-h"}));
}

TEST(CommandLine, OperationHelp)
{
    const CommandLine c = parseCommandLine({"getUser", "--help"});
    EXPECT_EQ(c.operation, "getUser");
    EXPECT_TRUE(c.help);
}

TEST(CommandLine, RefusesMalformedOptions)
{
    // Ports must lie in 1 to 65535, so 0 and 65536 mark both edges, and "8x" shows that the whole
    // text after the colon must be a number.
    for (const Words& words :
         {Words{"--bogus"}, Words{"--url"}, Words{"--json=yes"}, Words{"--proxy", "host"},
          Words{"--proxy", "host:0"}, Words{"--proxy", "host:65536"}, Words{"--proxy", ":80"},
          Words{"--proxy", "host:8x"}, Words{"--password", "secret"}})
        EXPECT_THROW(parseCommandLine(words), UsageError) << words[0];
}

TEST(CommandLine, ProxyPortIsTakenAfterTheLastColon)
{
    std::string host;
    std::uint16_t port = 0;
    // Splitting at the last colon keeps the colons of an IPv6 address in the host.
    parseProxy("fe80::1:8080", host, port);
    EXPECT_EQ(host, "fe80::1");
    EXPECT_EQ(port, 8080);
}

TEST(ConnectionOptions, RefusesInconsistentCombinations)
{
    const std::string url = "--url=http://127.0.0.1:8080";
    for (const Words& words :
         {Words{}, Words{"--url", "ftp://host"}, Words{"--url", "http://"},
          Words{url, "--password-stdin"}, Words{url, "--system-proxy", "--proxy", "p:1"},
          Words{url, "--proxy-user", "pu"}, Words{url, "--proxy", "p:1", "--proxy-password-stdin"},
          Words{url, "--output="}, Words{url, "--input="}}) {
        // Parsing stays outside EXPECT_THROW, so these words must get through the parser and be
        // refused only by the check. "--output=" thus parses with an empty value.
        const CommandLine c = parseCommandLine(words);
        // Prints the whole list because the first one is empty and has no words[0].
        EXPECT_THROW(checkConnectionOptions(c), UsageError) << ::testing::PrintToString(words);
    }
}

TEST(ConnectionOptions, AcceptsCompleteCombinations)
{
    for (const Words& words :
         {Words{"--url", "http://h"}, Words{"--url", "https://h:1", "--system-proxy"},
          Words{"--url", "http://h", "--user", "u", "--password-stdin"},
          Words{"--url", "http://h", "--proxy", "p:1", "--proxy-user", "pu",
                "--proxy-password-stdin"}}) {
        const CommandLine c = parseCommandLine(words);
        EXPECT_NO_THROW(checkConnectionOptions(c)) << ::testing::PrintToString(words);
    }
}

} // namespace
} // namespace zel::mivex::cli

namespace zel::mivex::cli {
namespace {

struct SuggestionCase
{
    std::string typed;
    // Starts with a space so that it can follow a message directly; empty when nothing is close
    // enough.
    std::string suggestion;
};

TEST(DidYouMean, SuggestsWhatAMistypedNameMostLikelyMeant)
{
    // "getU" is three letters short of getUser, too far for an edit match, so it counts as a
    // prefix and yields both names that start with it.
    const std::vector<std::string> names = {"getUser", "getUserList", "removeUser",   "getModel",
                                            "--json",  "--proxy",     "--proxy-user", "-h"};
    // clang-format off
    const SuggestionCase cases[] = {
        {"getuser", " (did you mean getUser?)"},           // case alone
        {"getUsr", " (did you mean getUser?)"},            // one edit
        {"remvoeUser", " (did you mean removeUser?)"},     // two edits
        {"getUserLis", " (did you mean getUserList?)"},
        {"--jsn", " (did you mean --json?)"},
        {"--prox", " (did you mean --proxy?)"},            // one edit beats the prefix
        {"--proxy-usr", " (did you mean --proxy-user?)"},
        {"getMo", " (did you mean getModel?)"},            // a prefix
        {"getU", " (did you mean getUser or getUserList?)"},
        {"-v", ""},                                        // too short to guess
        {"frobnicate", ""},
        {"", ""},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(didYouMean(c.typed, names), c.suggestion) << c.typed;
}

} // namespace
} // namespace zel::mivex::cli
