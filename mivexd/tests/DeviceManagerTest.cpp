/*
 * Opens, keeps alive and closes sessions through DeviceManager and checks what it refuses. The
 * manager hands out only tokens, so the tests look them up in the SessionTable it was built with
 * to see whether a session lives and whose it is. Accounts come from a test database to which the
 * fixture adds one author.
 */
#include "AccessPolicy.h"
#include "DeviceManager.h"
#include "TestDatabase.h"

#include <gtest/gtest.h>

namespace zel::mivexd {
namespace {

using namespace std::chrono_literals;

class ServerDeviceManager : public ::testing::Test
{
protected:
    // The members are complete before this body runs, although they are declared below it, so the
    // database and the hasher can be used here.
    ServerDeviceManager()
    {
        UserProfile profile;
        profile.role = static_cast<int>(Role::Author);
        UserStore(t.db()).add("anna", hasher.hash("anna-pw"), profile);
    }

    test::TestDatabase t;
    PasswordHasher hasher{test::kTestIterations};
    SessionTable sessions{42s};
    SourcePenalties penalties;
    // Must stay last: it is built from the four members above.
    DeviceManager manager{t.db(), sessions, hasher, penalties};
};

TEST_F(ServerDeviceManager, ListsOneMivexDevice)
{
    auto devices = manager.list();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].id, DeviceManager::kDeviceId);
    EXPECT_EQ(devices[0].type, "Mivex");
    // The timeout reported for the device is the 42 seconds given to the session table.
    EXPECT_EQ(devices[0].maxTimeout, 42);
    EXPECT_EQ(devices[0].status, "ready");
    EXPECT_FALSE(devices[0].vendor.empty());
}

TEST_F(ServerDeviceManager, OpensSessions)
{
    // These access modes are accepted, and a session opened without a login carries no account.
    // Mode 4 is refused in the next test.
    for (int mode : {1, 2, 3, 7}) {
        Token token = manager.open(DeviceManager::kDeviceId, mode);
        ASSERT_TRUE(sessions.touch(token));
        EXPECT_FALSE(sessions.touch(token)->account);
    }
    Token token = manager.openAuthenticated(DeviceManager::kDeviceId, "anna", "anna-pw", 1);
    EXPECT_EQ(sessions.touch(token)->account, UserStore(t.db()).account("anna")->id);
    manager.keepAlive(token);
    manager.close(token);
    EXPECT_FALSE(sessions.touch(token));
}

TEST_F(ServerDeviceManager, RefusesWhatItCannotGrant)
{
    // Opened and closed first, so that the cases below can use a token that was once valid. They
    // capture it by reference and run within this scope.
    Token closed = manager.open(DeviceManager::kDeviceId, 1);
    manager.close(closed);
    struct Case
    {
        const char* what;
        std::function<void()> call;
    } cases[] = {
        {"unknown device", [&] { manager.open(2, 1); }},
        {"unknown access mode", [&] { manager.open(DeviceManager::kDeviceId, 4); }},
        {"wrong password",
         [&] { manager.openAuthenticated(DeviceManager::kDeviceId, "anna", "anna", 1); }},
        {"unknown account",
         [&] { manager.openAuthenticated(DeviceManager::kDeviceId, "bob", "anna-pw", 1); }},
        {"empty account", [&] { manager.openAuthenticated(DeviceManager::kDeviceId, "", "", 1); }},
        {"keep-alive of a closed session", [&] { manager.keepAlive(closed); }},
        {"keep-alive of an unknown token", [&] { manager.keepAlive(77); }},
        {"close of a closed session", [&] { manager.close(closed); }},
    };
    for (const auto& c : cases)
        EXPECT_THROW(c.call(), Refused) << c.what;
    // The one session opened was closed again, so any other count would mean that a refused call
    // left a session behind.
    EXPECT_EQ(sessions.liveCount(), 0u);
}

} // namespace
} // namespace zel::mivexd
