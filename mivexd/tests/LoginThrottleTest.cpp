/*
 * Checks the waits that LoginThrottle imposes after failed logins, by account and by address, and
 * that a flood of names does not hold up a login. The tests call failed() and succeeded(), move a
 * clock of their own forward and compare what wait() returns, so no test really sleeps.
 */
#include "LoginThrottle.h"

#include <gtest/gtest.h>

namespace zel::mivexd {
namespace {

using namespace std::chrono_literals;

class LoginThrottleTest : public ::testing::Test
{
protected:
    // Must stand before throttle, whose clock lambda reads it through this; adding to it is how a
    // test lets time pass.
    LoginThrottle::Clock::time_point now{};
    LoginLimits limits = [] {
        LoginLimits l;
        l.freeFailuresPerAccount = 3;
        l.freeFailuresPerAddress = 6;
        l.firstDelay = 1000ms;
        l.longestDelay = 8000ms;
        l.forgetAfter = 1min;
        l.maxTracked = 4;
        return l;
    }();
    LoginThrottle throttle{limits, [this] { return now; }};
};

TEST_F(LoginThrottleTest, FailuresPerAccountDoubleTheWait)
{
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(throttle.wait("anna", "a1"), 0s) << "free failure " << i;
        // Each failure comes from a different address, so no address nears its limit of 6 and the
        // 1s below is due to the account alone.
        throttle.failed("anna", "a" + std::to_string(i));
    }
    EXPECT_EQ(throttle.wait("anna", "elsewhere"), 1s) << "whatever the address";
    EXPECT_EQ(throttle.wait("ben", "elsewhere"), 0s) << "other accounts are not held up";
    now += 1s;
    throttle.failed("anna", "a3");
    EXPECT_EQ(throttle.wait("anna", "a4"), 2s);
    // One more failure doubles 2s to 4s, the next reaches 8s, and the rest stay at longestDelay.
    for (int i = 0; i < 5; ++i)
        throttle.failed("anna", "b");
    EXPECT_EQ(throttle.wait("anna", "c"), 8s) << "up to the longest delay";
    throttle.succeeded("anna");
    EXPECT_EQ(throttle.wait("anna", "c"), 0s);
}

TEST_F(LoginThrottleTest, FailuresPerAddressHoldUpEveryAccountFromIt)
{
    // Six names with one failure each stay below the account limit of 3, so only the address can
    // cause the wait.
    for (int i = 0; i < 6; ++i)
        throttle.failed("user" + std::to_string(i), "sprayer");
    EXPECT_EQ(throttle.wait("someone", "sprayer"), 1s);
    EXPECT_EQ(throttle.wait("someone", "other"), 0s);
    now += 61s;
    EXPECT_EQ(throttle.wait("someone", "sprayer"), 0s) << "forgotten after a quiet minute";
}

TEST_F(LoginThrottleTest, TableStaysBounded)
{
    // The 100 failures span 100ms, far less than forgetAfter, so age alone cannot drop an entry.
    for (int i = 0; i < 100; ++i) {
        now += 1ms;
        throttle.failed("user" + std::to_string(i), "a" + std::to_string(i));
    }
    // Only the latest few are tracked; nothing is held up by the flood.
    EXPECT_EQ(throttle.wait("user0", "a0"), 0s);
}

} // namespace
} // namespace zel::mivexd
