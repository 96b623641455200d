#include "Schema.h"

#include "Database.h"

#include <iterator>
#include <string>

namespace zel::mivexd {

namespace {

// The columns of an account after its name, as the first schema made them;
// the second keeps them as they are behind the account's new id.
const char* const kAccountColumns = R"sql(    role INTEGER NOT NULL,
    password_salt BLOB NOT NULL,
    password_hash BLOB NOT NULL,
    password_iterations INTEGER NOT NULL,
    first TEXT NOT NULL,
    last TEXT NOT NULL,
    email TEXT NOT NULL,
    homepage TEXT NOT NULL,
    country TEXT NOT NULL,
    zip TEXT NOT NULL,
    city TEXT NOT NULL,
    address TEXT NOT NULL,
    phone TEXT NOT NULL,
    cellphone TEXT NOT NULL
)sql";

// Migration i brings a database from version i to version i + 1. Each one
// ends by recording its version, inside the same transaction. Append new
// migrations; never change one that has shipped (nor the columns above).
const std::string kMigrations[] = {
    // 1: the first schema.
    std::string(R"sql(
CREATE TABLE versions (
    id TEXT PRIMARY KEY,
    major INTEGER NOT NULL,
    minor INTEGER NOT NULL,
    patch INTEGER NOT NULL,
    build INTEGER NOT NULL,
    link TEXT NOT NULL,
    password TEXT NOT NULL,
    changes TEXT NOT NULL
);

CREATE TABLE contents (
    identifier TEXT PRIMARY KEY,
    content BLOB NOT NULL
);

-- The root directory is the row without a parent; every other directory is
-- named by its English text, unique among its siblings.
CREATE TABLE directories (
    id INTEGER PRIMARY KEY,
    parent_id INTEGER REFERENCES directories(id),
    name TEXT NOT NULL,
    de TEXT NOT NULL,
    fr TEXT NOT NULL,
    es TEXT NOT NULL,
    UNIQUE (parent_id, name)
);
INSERT INTO directories (id, parent_id, name, de, fr, es) VALUES (1, NULL, '', '', '', '');

CREATE TABLE models (
    identifier TEXT PRIMARY KEY,
    directory_id INTEGER NOT NULL REFERENCES directories(id),
    data BLOB NOT NULL,
    revision INTEGER NOT NULL,
    owner TEXT NOT NULL
);
CREATE INDEX models_by_directory ON models (directory_id);

CREATE TABLE users (
    user_id TEXT PRIMARY KEY,
)sql") + kAccountColumns
        + R"sql();

CREATE TABLE translations (
    key TEXT NOT NULL,
    language TEXT NOT NULL,
    text TEXT NOT NULL,
    PRIMARY KEY (key, language)
);

CREATE TABLE documentation_sources (
    source_index TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    flags TEXT NOT NULL
);

CREATE TABLE pelko_items (
    id TEXT PRIMARY KEY,
    partnumber TEXT NOT NULL
);

CREATE TABLE pelko_docs (
    item_id TEXT NOT NULL REFERENCES pelko_items(id) ON DELETE CASCADE,
    source_index TEXT NOT NULL,
    link_language TEXT NOT NULL,
    link TEXT NOT NULL,
    PRIMARY KEY (item_id, source_index, link_language)
);

PRAGMA user_version = 1;
)sql",

    // 2: accounts get an id that is never used again, so that a session
    // belongs to the account it was opened for and not to whoever holds its
    // name later. The names keep their uniqueness.
    std::string(R"sql(
CREATE TABLE accounts (
    account_id INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id TEXT NOT NULL UNIQUE,
)sql") + kAccountColumns
        + R"sql();
INSERT INTO accounts (user_id, role, password_salt, password_hash, password_iterations, first, last, email,
                      homepage, country, zip, city, address, phone, cellphone)
    SELECT user_id, role, password_salt, password_hash, password_iterations, first, last, email,
           homepage, country, zip, city, address, phone, cellphone FROM users ORDER BY user_id;
DROP TABLE users;
ALTER TABLE accounts RENAME TO users;

PRAGMA user_version = 2;
)sql",
};

} // namespace

int currentSchemaVersion()
{
    return static_cast<int>(std::size(kMigrations));
}

void migrateSchema(Database& db)
{
    for (;;) {
        bool done = db.write([&] {
            int version = db.schemaVersion();
            if (version < 0 || version > currentSchemaVersion())
                throw StorageError("the database has schema version " + std::to_string(version)
                                   + ", this program knows up to "
                                   + std::to_string(currentSchemaVersion()));
            if (version == currentSchemaVersion())
                return true;
            db.execute(kMigrations[version].c_str());
            return false;
        });
        if (done)
            return;
    }
}

} // namespace zel::mivexd
