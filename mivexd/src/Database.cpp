/*
 * Carries out the transactions that Database's read, write and readHeld templates promise, on top
 * of SQLite connections. A thread-local record names the connection a thread is working on;
 * Transaction and HeldScope set it and later put the former one back, and prepare, execute and
 * changes look it up, so callers pass no connection around. Writes share one connection under a
 * mutex, while a reader connection moves between the idle pool and the lease or held read using
 * it. Failures are thrown as StorageError, except where a destructor ends a transaction and has to
 * ignore them.
 */
#include "Database.h"

#include "Backup.h"
#include "Schema.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <limits>

namespace zel::mivexd {

namespace {

// How long SQLite retries on a lock held by another connection before it reports the database as
// busy.
constexpr int kBusyTimeoutMs = 5000;

[[noreturn]] void throwError(sqlite3* db, const char* what)
{
    throw StorageError(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

} // namespace

// Owns its statement: inUse_ stays null, which tells the destructor to finalize. When preparing
// fails SQLite leaves statement_ null, so throwing here leaks nothing.
Statement::Statement(sqlite3* db, const char* sql) : db_(db)
{
    if (sqlite3_prepare_v2(db_, sql, -1, &statement_, nullptr) != SQLITE_OK)
        throwError(db_, "cannot prepare a statement");
}

Statement::Statement(sqlite3* db, sqlite3_stmt* kept, bool* inUse)
    : db_(db), statement_(kept), inUse_(inUse)
{
    *inUse_ = true;
}

Statement::~Statement()
{
    if (!inUse_) {
        sqlite3_finalize(statement_);
        return;
    }
    // Kept for the next use: a reset ends its read of the database.
    sqlite3_reset(statement_);
    // Bindings outlive a reset, so without this the next user of the kept statement could run with
    // old values, and large ones would stay in memory.
    sqlite3_clear_bindings(statement_);
    *inUse_ = false;
}

// Clears the bindings too, so a parameter not bound again is NULL, not its former value.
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
    // The text is fetched before its length, since the fetch may convert the value and change its
    // size. NULL becomes an empty string; isNull tells the two apart.
    auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    return bytes ? std::string(bytes,
                               static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
                 : std::string();
}

Bytes Statement::blob(int column) const
{
    auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(statement_, column));
    auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement_, column));
    // SQLite gives a null pointer for a zero-length blob as well as for NULL, and both come back
    // as empty Bytes.
    return bytes ? Bytes(bytes, bytes + size) : Bytes();
}

void Statement::bindOne(int index, int value)
{
    if (int code = sqlite3_bind_int(statement_, index, value); code != SQLITE_OK)
        fail(code);
}

void Statement::bindOne(int index, unsigned int value)
{
    // Widened to 64 bits so that values above 2147483647, such as 3000000000, do not turn
    // negative.
    bindOne(index, static_cast<std::int64_t>(value));
}

void Statement::bindOne(int index, std::int64_t value)
{
    if (int code = sqlite3_bind_int64(statement_, index, value); code != SQLITE_OK)
        fail(code);
}

void Statement::bindOne(int index, const std::string& value)
{
    // SQLite takes the length as an int, so a longer text would be cut or misread by the cast
    // below. SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's value may go before the
    // statement runs.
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

Database::Connection::~Connection()
{
    // Kept statements go first: sqlite3_close refuses to close a connection that still has
    // unfinalized ones.
    for (auto& [sql, kept] : statements)
        sqlite3_finalize(kept.statement);
    sqlite3_close(db);
}

Statement Database::Connection::prepare(const char* sql)
{
    // The key is the text itself, not the pointer. Elements of an unordered_map stay in place when
    // it grows, so the pointer to inUse given to a Statement remains valid.
    auto [entry, added] = statements.try_emplace(sql);
    Kept& kept = entry->second;
    if (added
        && sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &kept.statement, nullptr)
               != SQLITE_OK) {
        // Without this the entry would stay behind with a null statement, and the next call would
        // take it for a prepared one.
        statements.erase(entry);
        throwError(db, "cannot prepare a statement");
    }
    // The same text used again while its statement runs (a query inside a
    // loop over the same query) gets a statement of its own.
    if (kept.inUse)
        return Statement(db, sql);
    return Statement(db, kept.statement, &kept.inUse);
}

void Database::Connection::execute(const char* sql)
{
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        // The message is copied before it is freed.
        std::string text = message ? message : sqlite3_errmsg(db);
        sqlite3_free(message);
        throw StorageError(text);
    }
}

Database::Current& Database::current()
{
    // One record per thread, shared by all Database objects, which is why users of it compare
    // owner with this.
    thread_local Current here;
    return here;
}

std::unique_ptr<Database::Connection> Database::open(bool writer) const
{
    auto connection = std::make_unique<Connection>();
    // Each connection is used by one thread at a time, which the pool and
    // the writer's lock ensure; SQLite's own locking is not needed.
    int code = sqlite3_open_v2(
        file_.c_str(), &connection->db,
        (writer ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (code != SQLITE_OK) {
        // SQLite usually hands out a connection even when opening fails; it holds the message, and
        // the Connection's destructor closes it.
        std::string message =
            connection->db ? sqlite3_errmsg(connection->db) : sqlite3_errstr(code);
        throw StorageError("cannot open database " + file_ + ": " + message);
    }
    sqlite3_busy_timeout(connection->db, kBusyTimeoutMs);
    sqlite3_extended_result_codes(connection->db, 1);
    if (writer) {
        connection->execute("PRAGMA foreign_keys = ON");
        connection->execute("PRAGMA journal_mode = WAL");
        connection->execute("PRAGMA synchronous = NORMAL");
    } else {
        // Makes SQLite refuse changes on a reader, although the file is opened for reading and
        // writing.
        connection->execute("PRAGMA query_only = ON");
    }
    return connection;
}

Database::Database(const std::string& file) : file_(file)
{
    // A new file is made readable by its owner only: it holds the password
    // hashes. SQLite gives its -wal and -shm files the same mode.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    // The order matters: the copy is made through the writer, and before migrateSchema alters the
    // file. If the copy throws, the constructor ends and the schema is left as it was.
    writer_ = open(true);
    backUpBeforeMigration(file);
    migrateSchema(*this);
}

void Database::backUpBeforeMigration(const std::string& file)
{
    const int version = schemaVersion();
    // Version 0 is what a new file reports, with nothing in it to copy yet; a file at the current
    // version or above gets no copy either.
    if (version <= 0 || version >= currentSchemaVersion())
        return;
    // Named by the version it holds: a copy left by a migration that failed
    // holds the same, and is replaced.
    const std::string copy = file + ".schema-" + std::to_string(version) + ".backup";
    ::unlink(copy.c_str());
    backupDatabase(writer_->db, copy);
    migrationBackup_ = copy;
}

Database::~Database() = default;

Database::Connection& Database::connectionHere() const
{
    const Current& here = current();
    // The writer is handed out here without its mutex, so outside a transaction this suits work
    // done before other threads share the object.
    return here.owner == this ? *here.connection : *writer_;
}

Statement Database::prepare(const char* sql)
{
    return connectionHere().prepare(sql);
}

void Database::execute(const char* sql)
{
    connectionHere().execute(sql);
}

// SQLite counts per connection, so ask inside the same transaction as the change.
int Database::changes() const
{
    return sqlite3_changes(connectionHere().db);
}

int Database::schemaVersion()
{
    Statement statement = prepare("PRAGMA user_version");
    return statement.step() ? statement.integer(0) : 0;
}

Database::ReaderLease::ReaderLease(Database& database) : db(database)
{
    {
        // The mutex covers only the pool. Opening a connection touches the file and happens after
        // the lock is released, so other threads are not held up.
        std::lock_guard lock(db.readersMutex_);
        if (!db.idleReaders_.empty()) {
            connection = std::move(db.idleReaders_.back());
            db.idleReaders_.pop_back();
        }
    }
    if (!connection)
        connection = db.open(false);
}

Database::ReaderLease::~ReaderLease()
{
    db.giveBack(std::move(connection));
}

void Database::giveBack(std::unique_ptr<Connection> reader)
{
    std::lock_guard lock(readersMutex_);
    idleReaders_.push_back(std::move(reader));
}

Database::HeldRead::HeldRead(Database& database) : db(database)
{
    ReaderLease lease(db);
    // A deferred BEGIN takes no snapshot yet; the first query does. The connection is moved out
    // only after BEGIN has worked, so on a failure the lease returns it to the pool.
    lease.connection->prepare("BEGIN DEFERRED").run();
    connection = std::move(lease.connection);
}

Database::HeldRead::~HeldRead()
{
    // A read changes nothing: ending it cannot fail in a way that matters.
    sqlite3_exec(connection->db, "COMMIT", nullptr, nullptr, nullptr);
    // The pool belongs to the Database, so the blob readers that keep this read alive must be gone
    // before the Database is.
    db.giveBack(std::move(connection));
}

Database::HeldScope::HeldScope(Database& db, std::shared_ptr<HeldRead> held) : previous(current())
{
    // Fetched before held is moved from on the next line.
    Connection* connection = held->connection.get();
    current() = Current{&db, connection, false, std::move(held)};
}

Database::HeldScope::~HeldScope()
{
    // The record drops its share of the read here; blob readers opened meanwhile hold their own
    // and keep it open.
    current() = std::move(previous);
}

std::unique_ptr<BlobReader> Database::openBlob(const char* table, const char* column,
                                               std::int64_t rowid)
{
    const Current& here = current();
    if (here.owner != this || !here.held)
        throw StorageError("a blob to be read later is opened inside a held read only");
    sqlite3_blob* blob = nullptr;
    // The 0 asks for read-only access.
    if (sqlite3_blob_open(here.connection->db, "main", table, column, rowid, 0, &blob)
        != SQLITE_OK) {
        sqlite3_blob_close(blob);
        throwError(here.connection->db, "cannot open a blob");
    }
    // The reader shares ownership of the held read, which therefore outlasts readHeld itself.
    return std::make_unique<BlobReader>(here.held, blob);
}

BlobReader::BlobReader(std::shared_ptr<void> read, sqlite3_blob* blob)
    : read_(std::move(read)), blob_(blob)
{
}

BlobReader::~BlobReader()
{
    sqlite3_blob_close(blob_);
}

std::uint64_t BlobReader::size() const
{
    return static_cast<std::uint64_t>(sqlite3_blob_bytes(blob_));
}

void BlobReader::read(std::uint64_t offset, void* buffer, std::size_t size)
{
    if (offset + size > this->size()
        || sqlite3_blob_read(blob_, buffer, static_cast<int>(size), static_cast<int>(offset))
               != SQLITE_OK)
        throw StorageError("cannot read a stored blob");
}

Database::Transaction::Transaction(Database& db, Connection& connection, bool writing)
    : connection_(connection), previous_(current())
{
    // Kept statements: these two run for every request.
    connection_.prepare(writing ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED").run();
    // Set only after BEGIN has worked: if that throws, the destructor does not run and could not
    // put the former record back.
    current() = Current{&db, &connection_, writing, nullptr};
}

Database::Transaction::~Transaction()
{
    current() = previous_;
    // Still open when the function threw or COMMIT failed. The rollback's result is ignored, as a
    // destructor must not throw.
    if (open_)
        sqlite3_exec(connection_.db, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Database::Transaction::commit()
{
    connection_.prepare("COMMIT").run();
    open_ = false;
}

} // namespace zel::mivexd
