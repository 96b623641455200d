#include "Database.h"

#include "Backup.h"
#include "Schema.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <limits>

namespace zel::mivexd {

namespace {

constexpr int kBusyTimeoutMs = 5000;

[[noreturn]] void throwError(sqlite3* db, const char* what)
{
    throw StorageError(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

} // namespace

Statement::Statement(sqlite3* db, const char* sql) : db_(db)
{
    if (sqlite3_prepare_v2(db_, sql, -1, &statement_, nullptr) != SQLITE_OK)
        throwError(db_, "cannot prepare a statement");
}

Statement::~Statement()
{
    sqlite3_finalize(statement_);
}

void Statement::reset()
{
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

bool Statement::step()
{
    int code = sqlite3_step(statement_);
    if (code == SQLITE_ROW)
        return true;
    if (code == SQLITE_DONE)
        return false;
    fail(code);
}

void Statement::run()
{
    while (step()) {
    }
}

bool Statement::isNull(int column) const
{
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

int Statement::integer(int column) const
{
    return sqlite3_column_int(statement_, column);
}

std::int64_t Statement::integer64(int column) const
{
    return sqlite3_column_int64(statement_, column);
}

std::string Statement::text(int column) const
{
    auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    return bytes ? std::string(bytes,
                               static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
                 : std::string();
}

Bytes Statement::blob(int column) const
{
    auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(statement_, column));
    auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement_, column));
    return bytes ? Bytes(bytes, bytes + size) : Bytes();
}

void Statement::bindOne(int index, int value)
{
    if (int code = sqlite3_bind_int(statement_, index, value); code != SQLITE_OK)
        fail(code);
}

void Statement::bindOne(int index, unsigned int value)
{
    bindOne(index, static_cast<std::int64_t>(value));
}

void Statement::bindOne(int index, std::int64_t value)
{
    if (int code = sqlite3_bind_int64(statement_, index, value); code != SQLITE_OK)
        fail(code);
}

void Statement::bindOne(int index, const std::string& value)
{
    if (value.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw StorageError("text too long to store");
    if (int code = sqlite3_bind_text(statement_, index, value.data(),
                                     static_cast<int>(value.size()), SQLITE_TRANSIENT);
        code != SQLITE_OK)
        fail(code);
}

void Statement::bindOne(int index, const Bytes& value)
{
    if (value.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw StorageError("data too large to store");
    // Empty data binds a zero-length blob, not NULL: the columns are NOT NULL.
    int code = value.empty() ? sqlite3_bind_zeroblob(statement_, index, 0)
                             : sqlite3_bind_blob(statement_, index, value.data(),
                                                 static_cast<int>(value.size()), SQLITE_TRANSIENT);
    if (code != SQLITE_OK)
        fail(code);
}

void Statement::fail(int code) const
{
    throw StorageError(std::string(sqlite3_errstr(code)) + ": " + sqlite3_errmsg(db_));
}

Database::Database(const std::string& file)
{
    // A new file is made readable by its owner only: it holds the password
    // hashes. SQLite gives its -wal and -shm files the same mode.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    int code =
        sqlite3_open_v2(file.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (code != SQLITE_OK) {
        std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
        sqlite3_close(db_);
        throw StorageError("cannot open database " + file + ": " + message);
    }
    try {
        sqlite3_busy_timeout(db_, kBusyTimeoutMs);
        sqlite3_extended_result_codes(db_, 1);
        execute("PRAGMA foreign_keys = ON");
        execute("PRAGMA journal_mode = WAL");
        execute("PRAGMA synchronous = NORMAL");
        backUpBeforeMigration(file);
        migrateSchema(*this);
    } catch (...) {
        sqlite3_close(db_);
        throw;
    }
}

void Database::backUpBeforeMigration(const std::string& file)
{
    const int version = schemaVersion();
    if (version <= 0 || version >= currentSchemaVersion())
        return;
    // Named by the version it holds: a copy left by a migration that failed
    // holds the same, and is replaced.
    const std::string copy = file + ".schema-" + std::to_string(version) + ".backup";
    ::unlink(copy.c_str());
    backupDatabase(db_, copy);
    migrationBackup_ = copy;
}

Database::~Database()
{
    sqlite3_close(db_);
}

void Database::execute(const char* sql)
{
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : sqlite3_errmsg(db_);
        sqlite3_free(message);
        throw StorageError(text);
    }
}

int Database::changes() const
{
    return sqlite3_changes(db_);
}

int Database::schemaVersion()
{
    Statement statement(db_, "PRAGMA user_version");
    return statement.step() ? statement.integer(0) : 0;
}

Database::Transaction::Transaction(Database& db, const char* begin) : db_(db)
{
    db_.execute(begin);
    ++db_.depth_;
}

Database::Transaction::~Transaction()
{
    --db_.depth_;
    if (open_)
        sqlite3_exec(db_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Database::Transaction::commit()
{
    db_.execute("COMMIT");
    open_ = false;
}

} // namespace zel::mivexd
