/*
 * Checks what opening a database file does to its schema version, its rights and its content.
 * TestDatabase supplies a current file and can open it again. Where a test needs a file that
 * Database would not leave behind, it prepares one with raw sqlite3 calls or plain bytes and only
 * then opens it through Database, since migration and refusal both happen at that opening.
 */
#include "Schema.h"
#include "TestDatabase.h"
#include "UserStore.h"
#include "VersionStore.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace zel::mivexd {
namespace {

void setUserVersion(const std::string& file, int version)
{
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
    std::string sql = "PRAGMA user_version = " + std::to_string(version);
    EXPECT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
}

TEST(Schema, FreshDatabaseGetsTheCurrentVersion)
{
    test::TestDatabase t;
    EXPECT_EQ(t.db().read([&] { return t.db().schemaVersion(); }), currentSchemaVersion());
}

TEST(Schema, ReopeningKeepsDataAndVersion)
{
    test::TestDatabase t;
    VersionStore(t.db()).put("Tessamix", {1, 2, 3, 4, "link", "pw", "changes"});
    auto& db = t.reopen();
    EXPECT_EQ(db.read([&] { return db.schemaVersion(); }), currentSchemaVersion());
    auto record = VersionStore(db).get("Tessamix");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->build, 4);
}

TEST(Schema, NewFileIsReadableByItsOwnerOnly)
{
    test::TestDatabase t;
    VersionStore(t.db()).put("Tessamix",
                             {1, 2, 3, 4, "link", "pw", "changes"}); // the -wal file exists now
    for (const std::string& file : {t.file(), t.file() + "-wal"}) {
        // The struct keyword is needed because stat also names the function called below.
        struct stat info
        {
        };
        ASSERT_EQ(::stat(file.c_str(), &info), 0) << file;
        // The mask drops the file type bits from st_mode. 0600 leaves read and write to the owner
        // and nothing to group or others.
        EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
    }
}

TEST(Schema, AccountsOfTheFirstSchemaGetIdsThatAreNotUsedAgain)
{
    zel::testing::TempDir dir;
    std::string file = dir.file("old.db");
    {
        // A database as the first schema left it, with two accounts.
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
        // This schema has no numeric id: user_id is the key, so the ids checked below must come
        // from the migration. The two rows differ in role and hash, which shows whether each
        // account kept its own values.
        const char* firstSchema =
            "CREATE TABLE users (user_id TEXT PRIMARY KEY, role INTEGER NOT NULL, password_salt "
            "BLOB NOT NULL,"
            " password_hash BLOB NOT NULL, password_iterations INTEGER NOT NULL, first TEXT NOT "
            "NULL,"
            " last TEXT NOT NULL, email TEXT NOT NULL, homepage TEXT NOT NULL, country TEXT NOT "
            "NULL,"
            " zip TEXT NOT NULL, city TEXT NOT NULL, address TEXT NOT NULL, phone TEXT NOT NULL,"
            " cellphone TEXT NOT NULL);"
            "INSERT INTO users VALUES ('ben', 1, x'00', x'01', 1000, 'Ben', '', '', '', '', '', "
            "'', '', '', '');"
            "INSERT INTO users VALUES ('anna', 2, x'00', x'02', 1000, 'Anna', '', '', '', '', '', "
            "'', '', '', '');"
            "PRAGMA user_version = 1;";
        ASSERT_EQ(sqlite3_exec(raw, firstSchema, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(raw);
    }
    // The raw connection is closed by now, so this opening finds a file of version 1 and migrates
    // it. The 1 in the backup's name is that old version.
    Database db(file);
    // The file as it was is kept beside it, for the owner only.
    ASSERT_EQ(db.migrationBackup(), file + ".schema-1.backup");
    {
        struct stat info
        {
        };
        ASSERT_EQ(::stat(db.migrationBackup().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        sqlite3* copy = nullptr;
        // Read with raw sqlite3, because opening the copy as a Database would migrate it too and
        // hide the version it was saved with.
        ASSERT_EQ(sqlite3_open(db.migrationBackup().c_str(), &copy), SQLITE_OK);
        sqlite3_stmt* query = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(copy, "PRAGMA user_version", -1, &query, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(query), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(query, 0), 1);
        // The statement has to be finalized first: sqlite3_close refuses to close a connection
        // that still has one.
        sqlite3_finalize(query);
        sqlite3_close(copy);
    }
    EXPECT_EQ(Database(file).migrationBackup(), "") << "no migration, no copy";
    UserStore users(db);
    auto anna = users.account("anna");
    auto ben = users.account("ben");
    ASSERT_TRUE(anna && ben);
    EXPECT_EQ(anna->role, 2);
    // One byte of value 1, the x'01' inserted for ben.
    EXPECT_EQ(ben->password.hash, Bytes{1});
    EXPECT_NE(anna->id, ben->id);
    EXPECT_EQ(users.account(anna->id)->userId, "anna");
    EXPECT_EQ(users.profile("ben")->first, "Ben");
    // Removed and added again, the name names another account.
    ASSERT_EQ(users.remove("ben"), Status::Success);
    ASSERT_EQ(users.add("ben", StoredPassword{{0}, {3}, 1000}, UserProfile{}), Status::Success);
    // The account read before the removal still holds the old id. Were ids 1 and 2 given and 2
    // removed, taking the highest id plus one would give 2 again; the new account must get 3 or
    // more.
    EXPECT_GT(users.account("ben")->id, std::max(anna->id, ben->id));
    EXPECT_FALSE(users.account(ben->id));
}

TEST(Schema, DatabaseFromANewerProgramIsRefused)
{
    test::TestDatabase t;
    std::string file = t.file();
    setUserVersion(file, currentSchemaVersion() + 1);
    EXPECT_THROW(t.reopen(), StorageError);
}

TEST(Schema, FileThatIsNoDatabaseIsRefused)
{
    zel::testing::TempDir dir;
    std::string file = dir.writeFile("not-a.db", std::string(4096, 'x'));
    // Braces matter here: with parentheses the statement would declare a variable called file
    // instead of opening the database.
    EXPECT_THROW(Database{file}, StorageError);
}

} // namespace
} // namespace zel::mivexd
