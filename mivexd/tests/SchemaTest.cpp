#include "Schema.h"
#include "TestDatabase.h"
#include "VersionStore.h"

#include <sqlite3.h>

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
    EXPECT_THROW(Database{file}, StorageError);
}

} // namespace
} // namespace zel::mivexd
