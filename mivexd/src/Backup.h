#pragma once

#include <string>

struct sqlite3;

namespace zel::mivexd {

/// Copies the open database `source` into the new file `target` with
/// SQLite's online backup, page by page, while other connections go on
/// reading and writing; the copy is readable by its owner only (0600) and
/// passes `PRAGMA integrity_check`, or it is removed again. Throws
/// StorageError naming the target; a target that exists is refused.
void backupDatabase(sqlite3* source, const std::string& target);

/// The same for the database file `source`, opened read-only.
void backupDatabaseFile(const std::string& source, const std::string& target);

} // namespace zel::mivexd
