/*
 * Pins down what permits() grants a caller, who is an optional name with a role number, and which
 * numbers isKnownRole() accepts. One table crosses six callers with five actions; a loop then
 * walks the numbers around the known roles 1, 2 and 9. Callers without a known role may only read.
 */
#include "AccessPolicy.h"

#include <gtest/gtest.h>

namespace zel::mivexd {
namespace {

TEST(AccessPolicy, RightsByRole)
{
    const Caller anonymous{std::nullopt, 0};
    const Caller reader{std::string("r"), 1};
    const Caller author{std::string("a"), 2};
    const Caller admin{std::string("x"), 9};
    // A name with role 0 gets no more than an anonymous caller: the name alone grants nothing.
    const Caller formerAccount{std::string("gone"), 0};
    const Caller unknownRole{std::string("u"), 5};

    struct Case
    {
        const char* who;
        Caller caller;
        bool read, readUsers, ownAccount, write, manageUsers;
    } cases[] = {
        {"anonymous", anonymous, true, false, false, false, false},
        {"reader", reader, true, true, true, false, false},
        {"author", author, true, true, true, true, false},
        {"administrator", admin, true, true, true, true, true},
        {"removed account", formerAccount, true, false, false, false, false},
        {"unknown role", unknownRole, true, false, false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(permits(c.caller, Action::Read), c.read) << c.who;
        EXPECT_EQ(permits(c.caller, Action::ReadUsers), c.readUsers) << c.who;
        EXPECT_EQ(permits(c.caller, Action::OwnAccount), c.ownAccount) << c.who;
        EXPECT_EQ(permits(c.caller, Action::Write), c.write) << c.who;
        EXPECT_EQ(permits(c.caller, Action::ManageUsers), c.manageUsers) << c.who;
    }
}

TEST(AccessPolicy, KnownRoles)
{
    // The range passes both ends, so -1, 0, 3 to 8 and 10 must be unknown.
    for (int role = -1; role <= 10; ++role)
        EXPECT_EQ(isKnownRole(role), role == 1 || role == 2 || role == 9) << role;
}

} // namespace
} // namespace zel::mivexd
