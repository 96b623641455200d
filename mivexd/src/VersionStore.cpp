/*
 * Reads and writes version records in the versions table, one row per id, through the database's
 * read and write callbacks. An unknown id gives an empty optional.
 */
#include "VersionStore.h"

#include "Database.h"

namespace zel::mivexd {

std::optional<VersionRecord> VersionStore::get(const std::string& id)
{
    return db_.read([&]() -> std::optional<VersionRecord> {
        auto query = db_.prepare("SELECT major, minor, patch, build, link, password, changes FROM "
                                 "versions WHERE id = ?");
        query.bind(id);
        if (!query.step())
            return std::nullopt;
        // Read by position, so the SELECT list must follow the member order of VersionRecord.
        return VersionRecord{query.integer(0), query.integer(1), query.integer(2), query.integer(3),
                             query.text(4),    query.text(5),    query.text(6)};
    });
}

void VersionStore::put(const std::string& id, const VersionRecord& r)
{
    db_.write([&] {
        // A single statement creates or replaces: when the id is taken, excluded names the values
        // the insert would have stored.
        db_.prepare(
               "INSERT INTO versions (id, major, minor, patch, build, link, password, changes)"
               " VALUES (?, ?, ?, ?, ?, ?, ?, ?)"
               " ON CONFLICT (id) DO UPDATE SET major = excluded.major, minor = excluded.minor,"
               " patch = excluded.patch, build = excluded.build, link = excluded.link,"
               " password = excluded.password, changes = excluded.changes")
            .bind(id, r.major, r.minor, r.patch, r.build, r.link, r.password, r.changes)
            .run();
    });
}

} // namespace zel::mivexd
