#include "Backup.h"

#include "Database.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace zel::mivexd {

namespace {

constexpr int kPagesPerStep = 256;
constexpr int kBusyWaitMs = 20;

struct ConnectionCloser
{
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

Connection open(const std::string& file, int flags)
{
    sqlite3* db = nullptr;
    const int code = sqlite3_open_v2(file.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    Connection connection(db);
    if (code != SQLITE_OK)
        throw StorageError(file + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(code)));
    return connection;
}

void copyInto(sqlite3* source, sqlite3* copy)
{
    sqlite3_backup* backup = sqlite3_backup_init(copy, "main", source, "main");
    if (!backup)
        throw StorageError(sqlite3_errmsg(copy));
    int code = SQLITE_OK;
    // Small steps let writers of the source in between; a step that finds
    // the source locked is simply tried again.
    do {
        code = sqlite3_backup_step(backup, kPagesPerStep);
        if (code == SQLITE_BUSY || code == SQLITE_LOCKED)
            sqlite3_sleep(kBusyWaitMs);
    } while (code == SQLITE_OK || code == SQLITE_BUSY || code == SQLITE_LOCKED);
    sqlite3_backup_finish(backup);
    if (code != SQLITE_DONE)
        throw StorageError(sqlite3_errstr(code));
}

void checkIntegrity(sqlite3* copy)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(copy, "PRAGMA integrity_check", -1, &statement, nullptr) != SQLITE_OK)
        throw StorageError(sqlite3_errmsg(copy));
    std::string verdict;
    if (sqlite3_step(statement) == SQLITE_ROW)
        verdict = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    sqlite3_finalize(statement);
    if (verdict != "ok")
        throw StorageError("the copy fails its integrity check: " + verdict);
}

void removeCopy(const std::string& target)
{
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        ::unlink((target + suffix).c_str());
}

} // namespace

void backupDatabase(sqlite3* source, const std::string& target)
{
    // The file is made here, so that SQLite finds it with its mode already
    // right, and so that an existing file is never overwritten.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw StorageError(target + ": " + std::strerror(errno));
    ::close(fd);
    try {
        Connection copy = open(target, SQLITE_OPEN_READWRITE);
        copyInto(source, copy.get());
        checkIntegrity(copy.get());
    } catch (const StorageError& e) {
        removeCopy(target);
        const std::string reason = e.what();
        throw StorageError(reason.rfind(target, 0) == 0 ? reason : target + ": " + reason);
    }
}

void backupDatabaseFile(const std::string& source, const std::string& target)
{
    Connection connection = open(source, SQLITE_OPEN_READONLY);
    backupDatabase(connection.get(), target);
}

} // namespace zel::mivexd
