/*
 * Drives Repository on an SQLite test database and checks the Status it answers, the data it
 * stores and what becomes of open sessions. The fixture makes one account per role and opens a
 * session for each, plus an anonymous one, and the tests pass these tokens to the repository.
 * Database, session table and hasher are shared between fixture and repository, so a test can also
 * look at them directly, through UserStore or SessionTable, to see what a call left behind. Within
 * a test the calls build on each other, so their order matters.
 */
#include "Repository.h"
#include "TestDatabase.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <functional>

namespace zel::mivexd {
namespace {

using namespace std::chrono_literals;

Bytes bytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// Sets the role alone. A plain UserProfile{} has role 0, which the repository refuses to store, so
// tests that need a storable profile start here.
UserProfile withRole(Role role)
{
    UserProfile profile;
    profile.role = static_cast<int>(role);
    return profile;
}

class RepositoryTest : public ::testing::Test
{
protected:
    RepositoryTest()
    {
        // The accounts must be stored before openAs() runs, because it looks each one up by name.
        UserStore users(db);
        users.add("admin", hasher.hash("admin-pw"), withRole(Role::Administrator));
        users.add("author", hasher.hash("author-pw"), withRole(Role::Author));
        users.add("reader", hasher.hash("reader-pw"), withRole(Role::Reader));
        reader = openAs("reader");
        author = openAs("author");
        admin = openAs("admin");
    }

    /// A session of the account, as a login opens it.
    Token openAs(const std::string& userId)
    {
        // The session is tied to the account's id, not to its name. The account must exist, since
        // the lookup result is dereferenced at once.
        return sessions.open(UserStore(db).account(userId)->id);
    }

    // Members are built in the order they stand here: db refers into t, and repository takes db,
    // sessions and hasher, so it has to follow all of them.
    test::TestDatabase t;
    Database& db = t.db();
    PasswordHasher hasher{test::kTestIterations};
    SessionTable sessions{60s};
    Repository repository{db, sessions, hasher};

    // Opened without an account id: a valid session that belongs to no account, unlike an unknown
    // token.
    Token anonymous = sessions.open(std::nullopt);
    // The three account tokens stay 0 until the constructor body has stored the accounts and can
    // open sessions for them.
    Token reader = 0;
    Token author = 0;
    Token admin = 0;
};

// One repository call with fixed arguments, so that the same list can be replayed with different
// tokens. The name only labels a failed expectation.
struct Operation
{
    const char* name;
    std::function<Status(Repository&, Token)> call;
};

// Every changing operation, in an order in which each one succeeds for an
// author on an empty repository.
const std::vector<Operation>& writes()
{
    // The entries depend on each other: A and B are made at the top, model m goes into A and moves
    // to B, A becomes C, C moves below B, and the last entry therefore removes the path B, C. A
    // new entry must leave the names that later ones use.
    static const std::vector<Operation> list = {
        {"addDirectory",
         [](Repository& r, Token t) {
             return r.addDirectory(t, {}, {"A", "Ad", "Af", "Ae"});
         }},
        {"addDirectory2",
         [](Repository& r, Token t) {
             return r.addDirectory(t, {}, {"B", "", "", ""});
         }},
        {"addModel",
         [](Repository& r, Token t) { return r.addModel(t, "m", bytes("model"), {"A"}); }},
        {"modifyModel",
         [](Repository& r, Token t) { return r.modifyModel(t, "m", bytes("model 2")); }},
        {"moveModel", [](Repository& r, Token t) { return r.moveModel(t, "m", {"B"}); }},
        {"setContent", [](Repository& r, Token t) { return r.setContent(t, "c", "text"); }},
        {"setVersionInfo",
         [](Repository& r, Token t) {
             return r.setVersionInfo(t, "P", {1, 2, 3, 4, "", "", ""});
         }},
        {"setTranslation",
         [](Repository& r, Token t) { return r.setTranslation(t, "k", "de", "Text"); }},
        {"setDocumentationSource",
         [](Repository& r, Token t) { return r.setDocumentationSource(t, "1", "n", "f"); }},
        {"setPelkoItem", [](Repository& r, Token t) { return r.setPelkoItem(t, "P-1", "4711"); }},
        {"setPelkoDocu",
         [](Repository& r, Token t) { return r.setPelkoDocu(t, "P-1", "1", "en", "http://x"); }},
        {"modifyDirectory",
         [](Repository& r, Token t) {
             return r.modifyDirectory(t, {"A"}, {"C", "", "", ""});
         }},
        {"moveDirectory", [](Repository& r, Token t) { return r.moveDirectory(t, {"C"}, {"B"}); }},
        {"removeModel", [](Repository& r, Token t) { return r.removeModel(t, "m"); }},
        {"removeDirectory",
         [](Repository& r, Token t) {
             return r.removeDirectory(t, {"B", "C"});
         }},
    };
    return list;
}

TEST_F(RepositoryTest, WritingNeedsAnAuthorOrAdministrator)
{
    // The refused calls run first, while the repository is still empty. Removing the model m, for
    // instance, has nothing to remove yet, and still the answer must be AccessDenied: rights are
    // checked before the target is looked up.
    for (const auto& op : writes()) {
        EXPECT_EQ(op.call(repository, anonymous), Status::AccessDenied) << op.name;
        EXPECT_EQ(op.call(repository, reader), Status::AccessDenied) << op.name;
        EXPECT_EQ(op.call(repository, 12345), Status::AccessDenied)
            << op.name << " with an unknown token";
    }
    // Needs the empty repository the refused calls left behind, and runs the whole list once in
    // its order.
    for (const auto& op : writes())
        EXPECT_EQ(op.call(repository, author), Status::Success) << op.name;
    // The first entry adds A again. That works because the author's run renamed A to C and then
    // removed it, so the name is free.
    EXPECT_EQ(writes().front().call(repository, admin), Status::Success)
        << "administrators may write";
}

TEST_F(RepositoryTest, AnonymousSessionReadsEverythingButAccounts)
{
    // Writing takes an author, so the data is put in place with that token before the anonymous
    // session reads it.
    ASSERT_EQ(
        repository.setVersionInfo(author, "Tessamix", {1, 1, 0, 20100301, "link", "", "changes"}),
        Status::Success);
    ASSERT_EQ(repository.addModel(author, "m", bytes("bytes"), {}), Status::Success);
    ASSERT_EQ(repository.setContent(author, "c", "text"), Status::Success);

    VersionRecord record;
    EXPECT_EQ(repository.getVersionInfo(anonymous, "Tessamix", record), Status::Success);
    EXPECT_EQ(record.build, 20100301);
    Bytes content;
    EXPECT_EQ(repository.getContent(anonymous, "c", content), Status::Success);
    EXPECT_EQ(content, bytes("text"));
    Model model;
    EXPECT_EQ(repository.getModel(anonymous, "m", model), Status::Success);
    // The owner is the name of the account behind the writing token; nobody passes it in. A new
    // model starts at revision 1.
    EXPECT_EQ(model.owner, "author");
    EXPECT_EQ(model.revision, 1);
    Preview preview;
    EXPECT_EQ(repository.getPreview(anonymous, "m", preview), Status::Success);
    // The preview reports the size of the content: "bytes" has five characters.
    EXPECT_EQ(preview.size, 5u);
    std::vector<ObjectSummary> objects;
    EXPECT_EQ(repository.getRevisionsOwnersSizes(anonymous, objects), Status::Success);
    EXPECT_EQ(objects.size(), 1u);

    std::vector<std::string> ids;
    UserProfile profile;
    // Account data needs a session that belongs to an account. The lowest role set up here,
    // Reader, is enough, as the next calls show.
    EXPECT_EQ(repository.getUserList(anonymous, ids), Status::AccessDenied);
    EXPECT_EQ(repository.getUser(anonymous, "admin", profile), Status::AccessDenied);
    EXPECT_EQ(repository.getUserList(reader, ids), Status::Success);
    // Comparing whole vectors fixes the order of the names as well as the names.
    EXPECT_EQ(ids, (std::vector<std::string>{"admin", "author", "reader"}));
    EXPECT_EQ(repository.getUser(reader, "admin", profile), Status::Success);
    // Pins the number behind Role::Administrator, since the profile holds the role as a plain int.
    EXPECT_EQ(profile.role, 9);
}

TEST_F(RepositoryTest, ReadStatuses)
{
    // Filled in beforehand so that a failed read which touched its output would show.
    VersionRecord record{7, 7, 7, 7, "kept", "", ""};
    Bytes content = bytes("kept");
    Model model;
    Preview preview;
    UserProfile profile;
    EXPECT_EQ(repository.getVersionInfo(anonymous, "none", record), Status::NotFound);
    EXPECT_EQ(record.link, "kept") << "outputs are written only on success";
    EXPECT_EQ(repository.getContent(anonymous, "none", content), Status::NotFound);
    EXPECT_EQ(repository.getModel(anonymous, "none", model), Status::NotFound);
    EXPECT_EQ(repository.getPreview(anonymous, "none", preview), Status::NotFound);
    EXPECT_EQ(repository.getUser(reader, "none", profile), Status::NotFound);
    // Token 0 names no session. The model is missing too, so AccessDenied instead of NotFound
    // shows that the session is checked first, and that even reading needs one.
    EXPECT_EQ(repository.getModel(0, "none", model), Status::AccessDenied);
}

TEST_F(RepositoryTest, ValuesThatCannotBeStored)
{
    // Each call here comes from a caller with sufficient rights, so DataError can only be about
    // the value: an empty key, name, language or password, or a role of 0.
    EXPECT_EQ(repository.addModel(author, "", bytes("x"), {}), Status::DataError);
    EXPECT_EQ(repository.setContent(author, "", "x"), Status::DataError);
    EXPECT_EQ(repository.addDirectory(author, {}, {"", "de", "", ""}), Status::DataError);
    EXPECT_EQ(repository.setTranslation(author, "", "de", "x"), Status::DataError);
    EXPECT_EQ(repository.setTranslation(author, "k", "", "x"), Status::DataError);
    EXPECT_EQ(repository.setDocumentationSource(author, "", "n", "f"), Status::DataError);
    EXPECT_EQ(repository.setPelkoItem(author, "", "4711"), Status::DataError);
    EXPECT_EQ(repository.addUser(admin, "", "pw", withRole(Role::Reader)), Status::DataError);
    EXPECT_EQ(repository.addUser(admin, "new", "", withRole(Role::Reader)), Status::DataError);
    EXPECT_EQ(repository.addUser(admin, "new", "pw", UserProfile{}), Status::DataError) << "role 0";
    // The role is checked on a change just as on adding, so an existing account cannot be left
    // with role 0.
    EXPECT_EQ(repository.modifyUser(admin, "reader", UserProfile{}), Status::DataError);
}

TEST_F(RepositoryTest, OnlyAdministratorsManageAccounts)
{
    UserProfile profile = withRole(Role::Author);
    profile.email = "new@example.org";
    // The reader and the author are refused although they are logged in; the reader may not even
    // remove or change its own account.
    for (Token token : {anonymous, reader, author}) {
        EXPECT_EQ(repository.addUser(token, "new", "pw", profile), Status::AccessDenied);
        EXPECT_EQ(repository.modifyUser(token, "reader", profile), Status::AccessDenied);
        EXPECT_EQ(repository.removeUser(token, "reader"), Status::AccessDenied);
    }
    EXPECT_EQ(repository.addUser(admin, "new", "pw", profile), Status::Success);
    EXPECT_EQ(repository.addUser(admin, "new", "pw", profile), Status::AlreadyExists);
    // Changed after the account was added, so the comparison with the stored profile below proves
    // that modifyUser wrote it and not only addUser.
    profile.city = "Bern";
    EXPECT_EQ(repository.modifyUser(admin, "new", profile), Status::Success);
    EXPECT_EQ(repository.modifyUser(admin, "none", profile), Status::NotFound);
    UserProfile stored;
    EXPECT_EQ(repository.getUser(admin, "new", stored), Status::Success);
    EXPECT_EQ(stored, profile);
    EXPECT_EQ(repository.removeUser(admin, "new"), Status::Success);
    // Removing twice is reported: the second call answers NotFound.
    EXPECT_EQ(repository.removeUser(admin, "new"), Status::NotFound);
}

TEST_F(RepositoryTest, PasswordChangeNeedsTheCallersOwnPassword)
{
    // Reads the account afresh from the database and verifies against it, so the check covers what
    // was stored and not just the status returned.
    auto passwordIs = [&](const std::string& user, const std::string& password) {
        return hasher.verify(password, UserStore(db).account(user)->password);
    };
    // The rows run in order on the same accounts. `own` is the password of the caller, not of the
    // account to change: the administrator who gives "reader-pw" for the reader is refused, and
    // with "admin-pw" may change the author. The refused rows stand first, while the original
    // passwords still hold.
    struct Case
    {
        const char* what;
        Token caller;
        const char* user;
        const char* own;
        Status expected;
    } cases[] = {
        {"own, wrong own password", reader, "reader", "wrong", Status::AccessDenied},
        {"another's, not administrator", author, "reader", "author-pw", Status::AccessDenied},
        {"anonymous", anonymous, "reader", "", Status::AccessDenied},
        {"administrator, wrong own password", admin, "reader", "reader-pw", Status::AccessDenied},
        {"own", reader, "reader", "reader-pw", Status::Success},
        {"administrator for another", admin, "author", "admin-pw", Status::Success},
        {"administrator for nobody", admin, "nobody", "admin-pw", Status::NotFound},
    };
    // Each new password is "new-" and the account's name, so the checks below can tell which
    // changes took effect.
    for (const auto& c : cases)
        EXPECT_EQ(repository.setUserPassword(c.caller, c.user, c.own, std::string("new-") + c.user),
                  c.expected)
            << c.what;
    EXPECT_TRUE(passwordIs("reader", "new-reader"));
    EXPECT_TRUE(passwordIs("author", "new-author"));
    // No row names the administrator's account as the target, so its password must be unchanged.
    EXPECT_TRUE(passwordIs("admin", "admin-pw"));
    // Gives "new-reader" as the own password because the table changed it. With the old one the
    // answer would be AccessDenied and the empty new password would go untested.
    EXPECT_EQ(repository.setUserPassword(reader, "reader", "new-reader", ""), Status::DataError);
}

TEST_F(RepositoryTest, ChangedRoleAppliesToOpenSessions)
{
    ASSERT_EQ(repository.setContent(author, "c", "1"), Status::Success);
    ASSERT_EQ(repository.modifyUser(admin, "author", withRole(Role::Reader)), Status::Success);
    // Same token as in the first call, yet now refused: the role is taken from the account at the
    // time of the call, not remembered from the login.
    EXPECT_EQ(repository.setContent(author, "c", "2"), Status::AccessDenied);
    ASSERT_EQ(repository.removeUser(admin, "author"), Status::Success);
    std::vector<std::string> ids;
    // The list is open to readers, so this refusal comes from the missing account and not from the
    // lower role.
    EXPECT_EQ(repository.getUserList(author, ids), Status::AccessDenied);
}

TEST_F(RepositoryTest, SessionsBelongToTheAccountNotToItsName)
{
    // Removed, then made again under the same name as an administrator: the
    // old session stays without rights, and ends.
    ASSERT_EQ(repository.removeUser(admin, "author"), Status::Success);
    ASSERT_EQ(repository.addUser(admin, "author", "pw", withRole(Role::Administrator)),
              Status::Success);
    EXPECT_EQ(repository.addUser(author, "intruder", "pw", withRole(Role::Administrator)),
              Status::AccessDenied);
    EXPECT_EQ(repository.setContent(author, "c", "x"), Status::AccessDenied);
    EXPECT_FALSE(sessions.touch(author)) << "the session ended with its account";
    // The counterpart: a session opened after the account was made again has the administrator's
    // rights, so only the old token is shut out.
    Token fresh = openAs("author");
    EXPECT_EQ(repository.addUser(fresh, "second-admin", "pw", withRole(Role::Administrator)),
              Status::Success);
}

TEST_F(RepositoryTest, NewPasswordEndsTheOtherSessionsOfTheAccount)
{
    // Gives reader and author a second session each, beside the ones the fixture opened.
    Token other = openAs("reader");
    Token anotherAuthor = openAs("author");
    ASSERT_EQ(repository.setUserPassword(reader, "reader", "reader-pw", "changed"),
              Status::Success);
    EXPECT_TRUE(sessions.touch(reader)) << "the session that set it knows the new password";
    EXPECT_FALSE(sessions.touch(other));
    // Here someone else sets the password, so no session of the author is spared and both tokens
    // lose their rights. The administrator's own session goes on.
    ASSERT_EQ(repository.setUserPassword(admin, "author", "admin-pw", "changed"), Status::Success);
    EXPECT_EQ(repository.setContent(author, "c", "x"), Status::AccessDenied);
    EXPECT_EQ(repository.setContent(anotherAuthor, "c", "x"), Status::AccessDenied);
    EXPECT_TRUE(sessions.touch(admin));
}

TEST_F(RepositoryTest, TheLastAdministratorStays)
{
    EXPECT_EQ(repository.removeUser(admin, "admin"), Status::DataError);
    EXPECT_EQ(repository.modifyUser(admin, "admin", withRole(Role::Author)), Status::DataError);
    // Keeping the role is allowed even for the last administrator; only a change that would leave
    // none is refused.
    EXPECT_EQ(repository.modifyUser(admin, "admin", withRole(Role::Administrator)),
              Status::Success);
    ASSERT_EQ(repository.addUser(admin, "second", "pw", withRole(Role::Administrator)),
              Status::Success);
    // Possible because "admin" is still there. The role is then given back so that "admin" can be
    // removed next.
    EXPECT_EQ(repository.modifyUser(admin, "second", withRole(Role::Reader)), Status::Success);
    EXPECT_EQ(repository.modifyUser(admin, "second", withRole(Role::Administrator)),
              Status::Success);
    EXPECT_EQ(repository.removeUser(admin, "admin"), Status::Success)
        << "another administrator is left";
    // The token `admin` lost its account with the removal above, so the remaining administrator
    // needs a session of its own to try the same on itself.
    Token second = openAs("second");
    EXPECT_EQ(repository.removeUser(second, "second"), Status::DataError);
    EXPECT_EQ(repository.modifyUser(second, "second", withRole(Role::Reader)), Status::DataError);
}

TEST_F(RepositoryTest, ModelOwnerIsTheLastWriter)
{
    ASSERT_EQ(repository.addModel(author, "m", bytes("1"), {}), Status::Success);
    ASSERT_EQ(repository.modifyModel(admin, "m", bytes("22")), Status::Success);
    std::vector<ObjectSummary> objects;
    ASSERT_EQ(repository.getRevisionsOwnersSizes(anonymous, objects), Status::Success);
    ASSERT_EQ(objects.size(), 1u);
    // addModel gave revision 1 and modifyModel raised it to 2. The contents differ in length, one
    // byte and then two, so the size shows that the summary describes the newer content.
    EXPECT_EQ(objects[0].revision, 2);
    EXPECT_EQ(objects[0].owner, "admin");
    EXPECT_EQ(objects[0].size, 2u);
}

TEST_F(RepositoryTest, FailingStorageAnswersDatabaseError)
{
    // A second connection to the same file drops one table behind the repository's back, which
    // makes its statements on that table fail while its own connection stays open.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(t.file().c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "DROP TABLE contents", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
    EXPECT_EQ(repository.setContent(author, "c", "x"), Status::DatabaseError);
    Bytes content;
    EXPECT_EQ(repository.getContent(anonymous, "c", content), Status::DatabaseError);
    // Uses another table, so the failure must stay limited to contents and not spoil later calls.
    EXPECT_EQ(repository.setVersionInfo(author, "P", {}), Status::Success)
        << "the rest still works";
}

} // namespace
} // namespace zel::mivexd
