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
        return [this] { return now; };
    }
};

TEST(SessionTable, SessionLivesWhileItIsUsed)
{
    ManualClock clock;
    SessionTable table(60s, clock.function());
    Token token = table.open(std::string("anna"));
    for (int i = 0; i < 5; ++i) {
        clock.now += 59s;
        auto session = table.touch(token);
        ASSERT_TRUE(session) << "after " << i + 1 << " uses";
        EXPECT_EQ(session->user, std::string("anna"));
    }
}

TEST(SessionTable, SessionEndsAfterTheTimeOutWithoutUse)
{
    ManualClock clock;
    SessionTable table(60s, clock.function());
    Token idle = table.open(std::nullopt);
    Token closing = table.open(std::nullopt);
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
    EXPECT_FALSE(table.touch(token)->user);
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
    EXPECT_EQ(table.open(std::nullopt), 5);
    EXPECT_EQ(table.open(std::nullopt), -7);
    EXPECT_EQ(table.open(std::nullopt), 9);
    EXPECT_TRUE(draws.empty());
}

TEST(SessionTable, RandomTokensDiffer)
{
    SessionTable table(60s);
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
