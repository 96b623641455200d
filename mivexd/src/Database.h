#pragma once

#include "Types.h"

#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace zel::mivexd {

/// Any failure of the storage itself (I/O, corruption, a busy database).
class StorageError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// One prepared SQL statement. Statements are only ever made from constant
/// SQL text; every value travels as a bound parameter.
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

    sqlite3* db_;
    sqlite3_stmt* statement_ = nullptr;
};

/// The database file, opened once and shared by all threads.
///
/// All access goes through `read` or `write`, which hold the connection's
/// lock for the whole function, so that a function sees and leaves a
/// consistent state. `write` runs the function in a transaction: it commits
/// when the function returns and rolls back when it throws, so a change
/// happens whole or not at all. A `read` or `write` inside another one on the
/// same thread joins the outer transaction, so several changes can be made
/// into one.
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
        return inTransaction("BEGIN DEFERRED", std::forward<Function>(function));
    }

    template <class Function>
    auto write(Function&& function)
    {
        return inTransaction("BEGIN IMMEDIATE", std::forward<Function>(function));
    }

    /// A statement on this connection; only inside `read` or `write`.
    Statement prepare(const char* sql) { return Statement(db_, sql); }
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
    void backUpBeforeMigration(const std::string& file);

    template <class Function>
    auto inTransaction(const char* begin, Function&& function)
    {
        std::lock_guard lock(mutex_);
        if (depth_ > 0)
            return function();
        Transaction transaction(*this, begin);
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
        Transaction(Database& db, const char* begin);
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        ~Transaction();
        void commit();

    private:
        Database& db_;
        bool open_ = true;
    };

    sqlite3* db_ = nullptr;
    std::string migrationBackup_;
    std::recursive_mutex mutex_;
    int depth_ = 0; // transactions open on the thread that holds mutex_
};

} // namespace zel::mivexd
