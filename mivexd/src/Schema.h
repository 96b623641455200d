#pragma once

namespace zel::mivexd {

class Database;

/// The schema version this program writes.
int currentSchemaVersion();

/// Brings the schema of `db` up to the current version, one migration per
/// version, each in its own transaction. Refuses a database whose schema is
/// newer than this program knows.
void migrateSchema(Database& db);

} // namespace zel::mivexd
