/*
 * Checks how failed logins and wrong tokens make a source wait. Failures are counted for each pair
 * of account and address and also for each address, and a wait grows when failures go on after it.
 * The fixture sets small limits and a clock moved by hand, so a few calls reach a limit and waits
 * pass at once.
 */
#include "SourcePenalties.h"

#include <gtest/gtest.h>

#include <vector>

namespace zel::mivexd {
namespace {

using namespace std::chrono_literals;

class SourcePenaltiesTest : public ::testing::Test
{
protected:
    SourcePenalties::Clock::time_point now{};
    // Must stand before penalties, which is built from it. The address limit is twice the pair
    // limit, so a test can reach either one alone.
    PenaltyLimits limits = [] {
        PenaltyLimits l;
        l.failuresPerPair = 3;
        l.failuresPerAddress = 6;
        l.wrongTokensPerMinute = 10;
        l.firstDelay = 1000ms;
        l.longestDelay = 8000ms;
        l.forgetAfter = 1min;
        l.maxTracked = 4;
        l.exempt = {AddressBlock::parse("10.0.0.0/8")};
        return l;
    }();
    SourcePenalties penalties{limits, [this] { return now; }};

    /// One login that fails (or succeeds); false when it was not even tried.
    bool attempt(const std::string& account, const std::string& address, bool right = false)
    {
        // An attempt counts as a failure unless succeeded() is called on it, so a wrong password
        // needs no call of its own.
        auto login = penalties.beginLogin(account, address);
        if (login && right)
            login->succeeded();
        return login.has_value();
    }
};

TEST_F(SourcePenaltiesTest, FailuresCostThePairAndTheWaitDoubles)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(attempt("admin", "192.0.2.1")) << "free failure " << i;
    EXPECT_FALSE(attempt("admin", "192.0.2.1", true)) << "the right password waits too";
    EXPECT_TRUE(attempt("admin", "192.0.2.2", true)) << "the account's owner elsewhere does not";
    EXPECT_TRUE(attempt("ben", "192.0.2.1", true)) << "nor another account from that address";
    // Just past the first wait of 1000 ms. The failure allowed next starts a wait of 2000 ms:
    // after 1001 ms the pair is still refused, after 2001 ms it may try again.
    now += 1001ms;
    EXPECT_TRUE(attempt("admin", "192.0.2.1"));
    now += 1001ms;
    EXPECT_FALSE(attempt("admin", "192.0.2.1")) << "two seconds now";
    now += 1000ms;
    EXPECT_TRUE(attempt("admin", "192.0.2.1", true));
    EXPECT_TRUE(attempt("admin", "192.0.2.1")) << "a success clears the pair";
}

TEST_F(SourcePenaltiesTest, AnAddressPaysForAllItsAccountsUnlessItIsShared)
{
    // Six accounts fail once each. No pair comes near its limit of 3, but the address reaches its
    // limit of 6.
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(attempt("user" + std::to_string(i), "192.0.2.9"));
    EXPECT_FALSE(attempt("carl", "192.0.2.9", true));
    EXPECT_TRUE(attempt("carl", "192.0.2.8", true));
    // Behind a shared address only each pair counts.
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(attempt("user" + std::to_string(i), "10.1.2.3"));
    EXPECT_TRUE(attempt("carl", "10.1.2.3", true));
    // IPv6 counts by its /64.
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(attempt("u" + std::to_string(i), "2001:db8::" + std::to_string(i + 1)));
    // This address shares its first 64 bits with the six that failed; the next one differs in the
    // fourth group and so lies in another /64.
    EXPECT_FALSE(attempt("carl", "2001:db8::ffff", true));
    EXPECT_TRUE(attempt("carl", "2001:db8:0:1::1", true));
}

TEST_F(SourcePenaltiesTest, LoginsInFlightCountBeforeTheirPasswordIsChecked)
{
    // Keeps the attempts unfinished. If failures were counted only at their end, all 64 would get
    // through at once.
    std::vector<SourcePenalties::Attempt> running;
    for (int i = 0; i < 64; ++i)
        if (auto login = penalties.beginLogin("admin", "192.0.2.1"))
            running.push_back(std::move(*login));
    EXPECT_EQ(running.size(), 3u) << "no more checks than free failures";
}

TEST_F(SourcePenaltiesTest, GuessedTokensAreRefusedForAGrowingWhile)
{
    // Ten wrong tokens a minute are allowed; the eleventh starts the wait.
    for (int i = 0; i < 10; ++i)
        penalties.wrongToken("192.0.2.1");
    EXPECT_FALSE(penalties.refusesTokensFrom("192.0.2.1"));
    penalties.wrongToken("192.0.2.1");
    EXPECT_TRUE(penalties.refusesTokensFrom("192.0.2.1"));
    EXPECT_FALSE(penalties.refusesTokensFrom("192.0.2.2"));
    now += 1001ms;
    EXPECT_FALSE(penalties.refusesTokensFrom("192.0.2.1"));
    for (int i = 0; i < 11; ++i)
        penalties.wrongToken("192.0.2.1");
    now += 1001ms;
    EXPECT_TRUE(penalties.refusesTokensFrom("192.0.2.1")) << "the second wait is longer";
    for (int i = 0; i < 50; ++i)
        penalties.wrongToken("10.0.0.1");
    EXPECT_FALSE(penalties.refusesTokensFrom("10.0.0.1")) << "shared";
}

TEST_F(SourcePenaltiesTest, TheTablesStayBounded)
{
    // A thousand different accounts against tables limited to 4 entries. Full tables must not shut
    // out a newcomer, as the next line shows.
    for (int i = 0; i < 1000; ++i)
        attempt("a" + std::to_string(i), "192.0.3." + std::to_string(i % 250));
    EXPECT_TRUE(attempt("admin", "192.0.2.1", true));
    EXPECT_THROW(AddressBlock::parse("10.0.0.0/33"), std::invalid_argument);
    EXPECT_THROW(AddressBlock::parse("example.org"), std::invalid_argument);
}

} // namespace
} // namespace zel::mivexd
