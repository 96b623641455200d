#pragma once

#include "Types.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_blob;
struct sqlite3_stmt;

namespace zel::mivexd {

/// Any failure of the storage itself (I/O, corruption, a busy database).
class StorageError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// One prepared SQL statement. Statements are only ever made from constant
/// SQL text; every value travels as a bound parameter. One made by
/// `Database::prepare` is kept by its connection for the next use of the
/// same text, and only reset when this object ends.
class Statement
{
public:
    Statement(sqlite3* db, const char* sql);
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    /// Binds the values to the parameters 1, 2, ... in order.
    template <class... Values>
    Statement& bind(const Values&... values)
    {
        int index = 0;
        (bindOne(++index, values), ...);
        return *this;
    }

    /// Makes the statement ready to run again with new values.
    void reset();
    /// Advances to the next row; false when there is none.
    bool step();
    /// Runs a statement that yields no rows.
    void run();

    bool isNull(int column) const;
    int integer(int column) const;
    std::int64_t integer64(int column) const;
    std::string text(int column) const;
    Bytes blob(int column) const;

private:
    void bindOne(int index, int value);
    void bindOne(int index, unsigned int value);
    void bindOne(int index, std::int64_t value);
    void bindOne(int index, const std::string& value);
    void bindOne(int index, const Bytes& value);
    [[noreturn]] void fail(int code) const;

    friend class Database;
    /// A statement kept by its connection; `inUse` is cleared when this ends.
    Statement(sqlite3* db, sqlite3_stmt* kept, bool* inUse);

    sqlite3* db_;
    sqlite3_stmt* statement_ = nullptr;
    bool* inUse_ = nullptr;
};

/// A blob read piece by piece (SQLite's incremental blob reading), in the
/// read it was opened in, which stays open as long as this object: what it
/// gives is what that read saw, whatever is written meanwhile. It may be
/// used on another thread than the one that opened it, by one at a time.
class BlobReader
{
public:
    BlobReader(std::shared_ptr<void> read, sqlite3_blob* blob);
    BlobReader(const BlobReader&) = delete;
    BlobReader& operator=(const BlobReader&) = delete;
    ~BlobReader();

    std::uint64_t size() const;
    /// Copies `size` bytes from `offset` on into `buffer`; throws
    /// StorageError when they cannot be read.
    void read(std::uint64_t offset, void* buffer, std::size_t size);

private:
    std::shared_ptr<void> read_; // the open read, ended after the blob is closed
    sqlite3_blob* blob_;
};

/// The database file, shared by all threads.
///
/// All access goes through `read` or `write`, which run a function in a
/// transaction, so that it sees and leaves a consistent state. Writes are
/// serialised on one connection: `write` commits when the function returns
/// and rolls back when it throws, so a change happens whole or not at all.
/// Reads run at the same time, each on a connection of its own taken from
/// a pool (the file is in WAL mode, so readers and the writer never wait
/// for one another), and see the state of the last commit before they
/// began. A `read` or `write` inside a `write` on the same thread joins it;
/// a `read` inside a `read` joins it too. A change inside a read is refused:
/// it would need the writer's lock while holding a snapshot.
///
/// Every connection keeps the statements it prepared, by their SQL text.
class Database
{
public:
    /// Opens (and creates) the file and brings its schema up to date.
    explicit Database(const std::string& file);
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    template <class Function>
    auto read(Function&& function)
    {
        if (current().owner == this)
            return function();
        ReaderLease reader(*this);
        return inTransaction(*reader.connection, false, std::forward<Function>(function));
    }

    template <class Function>
    auto write(Function&& function)
    {
        if (current().owner == this) {
            if (!current().writing)
                throw StorageError("a change was asked for inside a read");
            return function();
        }
        std::lock_guard lock(writerMutex_);
        return inTransaction(*writer_, true, std::forward<Function>(function));
    }

    /// Like `read`, on a reader connection of its own, for a function that
    /// may open blobs (openBlob) to be read after it returns: the read then
    /// stays open until the last of them ends. Not inside another read or
    /// write.
    template <class Function>
    auto readHeld(Function&& function)
    {
        if (current().owner == this)
            throw StorageError("a held read was asked for inside another one");
        auto held = std::make_shared<HeldRead>(*this);
        HeldScope scope(*this, held);
        return function();
    }

    /// Inside `readHeld`: the blob in `column` of the row `rowid` of `table`
    /// (constant names), read in that read.
    std::unique_ptr<BlobReader> openBlob(const char* table, const char* column, std::int64_t rowid);

    /// A statement on the connection of the transaction this thread is in
    /// (outside one: on the writer's, for the schema's work).
    Statement prepare(const char* sql);
    /// Runs constant SQL text without parameters (schema changes).
    void execute(const char* sql);
    /// Number of rows the last statement changed.
    int changes() const;

    /// The schema version kept in the file header.
    int schemaVersion();

    /// The copy of the file taken before its schema was migrated on opening;
    /// empty when there was no migration.
    const std::string& migrationBackup() const { return migrationBackup_; }

private:
    struct Connection
    {
        struct Kept
        {
            sqlite3_stmt* statement = nullptr;
            bool inUse = false;
        };
        sqlite3* db = nullptr;
        std::unordered_map<std::string, Kept> statements;

        Connection() = default;
        Connection(const Connection&) = delete;
        Connection& operator=(const Connection&) = delete;
        ~Connection();
        Statement prepare(const char* sql);
        void execute(const char* sql);
    };

    /// A read kept open past its function, on a reader connection it holds.
    struct HeldRead
    {
        explicit HeldRead(Database& db);
        HeldRead(const HeldRead&) = delete;
        HeldRead& operator=(const HeldRead&) = delete;
        ~HeldRead(); // ends the read, gives the connection back
        Database& db;
        std::unique_ptr<Connection> connection;
    };

    /// The transaction this thread is in, if any.
    struct Current
    {
        const Database* owner = nullptr;
        Connection* connection = nullptr;
        bool writing = false;
        std::shared_ptr<HeldRead> held; ///< inside readHeld
    };
    static Current& current();

    /// Makes `held` this thread's transaction while it lives.
    struct HeldScope
    {
        HeldScope(Database& db, std::shared_ptr<HeldRead> held);
        HeldScope(const HeldScope&) = delete;
        HeldScope& operator=(const HeldScope&) = delete;
        ~HeldScope();
        Current previous;
    };
    void giveBack(std::unique_ptr<Connection> reader);

    /// A reader connection for one read, back to the pool afterwards.
    struct ReaderLease
    {
        explicit ReaderLease(Database& db);
        ReaderLease(const ReaderLease&) = delete;
        ReaderLease& operator=(const ReaderLease&) = delete;
        ~ReaderLease();
        Database& db;
        std::unique_ptr<Connection> connection;
    };

    std::unique_ptr<Connection> open(bool writer) const;
    Connection& connectionHere() const;
    void backUpBeforeMigration(const std::string& file);

    template <class Function>
    auto inTransaction(Connection& connection, bool writing, Function&& function)
    {
        Transaction transaction(*this, connection, writing);
        if constexpr (std::is_void_v<decltype(function())>) {
            function();
            transaction.commit();
        } else {
            auto result = function();
            transaction.commit();
            return result;
        }
    }

    class Transaction
    {
    public:
        Transaction(Database& db, Connection& connection, bool writing);
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        ~Transaction();
        void commit();

    private:
        Connection& connection_;
        Current previous_;
        bool open_ = true;
    };

    std::string file_;
    std::unique_ptr<Connection> writer_;
    std::string migrationBackup_;
    std::mutex writerMutex_;
    std::mutex readersMutex_;
    std::vector<std::unique_ptr<Connection>> idleReaders_;
};

} // namespace zel::mivexd
