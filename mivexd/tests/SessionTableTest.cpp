/*
 * Tests the life of a session from open through touch to its end by close, by time-out or by
 * ending all sessions of an account. SessionTable takes its clock and its token source as
 * functions, so a test can step the time by hand or dictate the tokens drawn. Tests that give
 * neither run on the real clock, where 60 seconds are long enough for nothing to expire.
 */
#include "SessionTable.h"

#include <gtest/gtest.h>

#include <deque>
#include <set>

namespace zel::mivexd {
namespace {

using namespace std::chrono_literals;

/// A clock that moves only when told.
struct ManualClock
{
    SessionTable::Clock::time_point now{};
    std::function<SessionTable::Clock::time_point()> function()
    {
        // The function points back at this object, so the clock must outlive the table. The tests
        // declare it first, which destroys it last.
        return [this] { return now; };
    }
};

TEST(SessionTable, SessionLivesWhileItIsUsed)
{
    ManualClock clock;
    SessionTable table(60s, clock.function());
    Token token = table.open(AccountId{7});
    for (int i = 0; i < 5; ++i) {
        // Five steps make 295 seconds, far more than the time-out, but no single gap reaches 60.
        clock.now += 59s;
        auto session = table.touch(token);
        ASSERT_TRUE(session) << "after " << i + 1 << " uses";
        EXPECT_EQ(session->account, AccountId{7});
    }
}

TEST(SessionTable, SessionEndsAfterTheTimeOutWithoutUse)
{
    ManualClock clock;
    SessionTable table(60s, clock.function());
    Token idle = table.open(std::nullopt);
    Token closing = table.open(std::nullopt);
    // Exactly the time-out, which already counts as expired.
    clock.now += 60s;
    EXPECT_FALSE(table.touch(idle));
    EXPECT_FALSE(table.close(closing)) << "an expired session cannot be closed any more";
    EXPECT_EQ(table.liveCount(), 0u);
}

TEST(SessionTable, CloseEndsTheSession)
{
    SessionTable table(60s);
    Token token = table.open(std::nullopt);
    EXPECT_TRUE(table.touch(token));
    // The session is found but has no account, which is not the same as finding no session.
    EXPECT_FALSE(table.touch(token)->account);
    EXPECT_TRUE(table.close(token));
    EXPECT_FALSE(table.touch(token));
    EXPECT_FALSE(table.close(token));
}

TEST(SessionTable, TokensAreNeverZeroAndNeverTwiceWhileLive)
{
    // A source that repeats itself: 0 and a live token are skipped.
    std::deque<Token> draws{0, 5, 5, 0, -7, 5, 9};
    SessionTable table(60s, SessionTable::Clock::now, [&] {
        Token t = draws.front();
        draws.pop_front();
        return t;
    });
    // The first call skips 0 and takes 5. The second skips the live 5 and another 0 and takes -7,
    // so negative tokens are valid. The third skips 5 again and takes 9, which uses up the draws.
    EXPECT_EQ(table.open(std::nullopt), 5);
    EXPECT_EQ(table.open(std::nullopt), -7);
    EXPECT_EQ(table.open(std::nullopt), 9);
    EXPECT_TRUE(draws.empty());
}

TEST(SessionTable, ExpiryFollowsTheLastUseNotTheOpening)
{
    ManualClock clock;
    SessionTable table(60s, clock.function());
    Token first = table.open(std::nullopt);
    clock.now += 30s;
    Token second = table.open(std::nullopt);
    clock.now += 20s;
    ASSERT_TRUE(table.touch(first)); // first is now the younger one
    // The clock now stands at 95 seconds. The second session was last used at 30, 65 seconds ago,
    // and has expired; the first was used at 50, 45 seconds ago, and lives.
    clock.now += 45s;
    table.open(std::nullopt); // drops what has expired
    EXPECT_EQ(table.liveCount(), 2u) << "second expired, first and the new one live";
    EXPECT_FALSE(table.touch(second));
    EXPECT_TRUE(table.touch(first));
}

TEST(SessionTable, EndingTheSessionsOfAnAccount)
{
    SessionTable table(60s);
    Token a1 = table.open(AccountId{1});
    Token a2 = table.open(AccountId{1});
    Token a3 = table.open(AccountId{1});
    Token b = table.open(AccountId{2});
    Token anonymous = table.open(std::nullopt);
    // The token given is spared, so a1 and a3 end. Without one, the next call ends a2 as well and
    // leaves b and the anonymous session.
    EXPECT_EQ(table.endSessionsOf(1, a2), 2u);
    EXPECT_FALSE(table.touch(a1));
    EXPECT_TRUE(table.touch(a2)) << "the one kept";
    EXPECT_FALSE(table.touch(a3));
    EXPECT_TRUE(table.touch(b));
    EXPECT_TRUE(table.touch(anonymous));
    EXPECT_EQ(table.endSessionsOf(1), 1u);
    EXPECT_EQ(table.liveCount(), 2u);
}

TEST(SessionTable, RandomTokensDiffer)
{
    SessionTable table(60s);
    // A set drops duplicates, so a size of 1000 proves that all tokens differ. It is also sorted,
    // so its ends give the range checked last, widened to 64 bits because the difference may not
    // fit a Token.
    std::set<Token> tokens;
    for (int i = 0; i < 1000; ++i)
        tokens.insert(table.open(std::nullopt));
    EXPECT_EQ(tokens.size(), 1000u);
    EXPECT_EQ(tokens.count(0), 0u);
    // Counting tokens up would put them all into a narrow range.
    EXPECT_GT(static_cast<std::int64_t>(*tokens.rbegin()) - *tokens.begin(), 1 << 30);
}

} // namespace
} // namespace zel::mivexd
