/*
 * Keeps models as rows of the `models` table, each tied to its directory by id. Changes run inside
 * db_.write and queries inside db_.read or db_.readHeld, so the several statements of one method
 * belong together, and the lambda's result becomes the method's. A missing model is reported as
 * NotFound or nullopt. Paths are turned into ids by findDirectory on the way in, and directoryOf
 * rebuilds them from the parent links on the way out.
 */
#include "ModelStore.h"

#include "Database.h"
#include "DirectoryStore.h"

namespace zel::mivexd {

Status ModelStore::add(const std::string& identifier, const Bytes& data, const Path& directory,
                       const std::string& owner)
{
    return db_.write([&] {
        // Checked before the identifier, so a call with both a missing directory and a taken
        // identifier reports TargetNotFound.
        auto directoryId = findDirectory(db_, directory);
        if (!directoryId)
            return Status::TargetNotFound;
        auto existing = db_.prepare("SELECT 1 FROM models WHERE identifier = ?");
        existing.bind(identifier);
        if (existing.step())
            return Status::AlreadyExists;
        db_.prepare("INSERT INTO models (identifier, directory_id, data, revision, owner)"
                    " VALUES (?, ?, ?, 1, ?)")
            .bind(identifier, *directoryId, data, owner)
            .run();
        return Status::Success;
    });
}

Status ModelStore::modify(const std::string& identifier, const Bytes& data,
                          const std::string& owner)
{
    return db_.write([&] {
        // The revision is raised in the same statement that replaces the bytes, so the two cannot
        // drift apart. It goes up even when the new bytes equal the old ones.
        db_.prepare("UPDATE models SET data = ?, revision = revision + 1, owner = ? WHERE "
                    "identifier = ?")
            .bind(data, owner, identifier)
            .run();
        // An UPDATE that matches no row is no error in SQL; only the count of changed rows reveals
        // that the model does not exist.
        return db_.changes() ? Status::Success : Status::NotFound;
    });
}

Status ModelStore::move(const std::string& identifier, const Path& newDirectory)
{
    return db_.write([&] {
        // Here the model is looked up first, so NotFound wins over TargetNotFound when both are
        // missing.
        auto existing = db_.prepare("SELECT 1 FROM models WHERE identifier = ?");
        existing.bind(identifier);
        if (!existing.step())
            return Status::NotFound;
        auto directoryId = findDirectory(db_, newDirectory);
        if (!directoryId)
            return Status::TargetNotFound;
        db_.prepare("UPDATE models SET directory_id = ? WHERE identifier = ?")
            .bind(*directoryId, identifier)
            .run();
        return Status::Success;
    });
}

Status ModelStore::remove(const std::string& identifier)
{
    return db_.write([&] {
        db_.prepare("DELETE FROM models WHERE identifier = ?").bind(identifier).run();
        return db_.changes() ? Status::Success : Status::NotFound;
    });
}

std::optional<Model> ModelStore::get(const std::string& identifier)
{
    // A large model is not copied into memory: its blob is read piece by
    // piece while the reply is sent, in the read that found it.
    return db_.readHeld([&]() -> std::optional<Model> {
        // Asks for the length instead of the data, so that the choice below is made before any of
        // the bytes are loaded.
        auto query = db_.prepare(
            "SELECT rowid, length(data), revision, owner FROM models WHERE identifier = ?");
        query.bind(identifier);
        if (!query.step())
            return std::nullopt;
        Model model;
        model.revision = query.integer(2);
        model.owner = query.text(3);
        const std::int64_t row = query.integer64(0);
        // The limit is 1048576 bytes and counts as large: a model of exactly that size is opened
        // as a blob, one of 1048575 is copied. For a large one only `stored` is set and `data` is
        // not filled, so callers have to look at both.
        if (static_cast<std::uint64_t>(query.integer64(1)) >= kStreamedFrom) {
            model.stored = db_.openBlob("models", "data", row);
            return model;
        }
        auto data = db_.prepare("SELECT data FROM models WHERE rowid = ?");
        data.bind(row);
        if (data.step())
            model.data = data.blob(0);
        return model;
    });
}

std::optional<Preview> ModelStore::preview(const std::string& identifier, std::size_t previewBytes)
{
    return db_.read([&]() -> std::optional<Preview> {
        // substr counts from 1 and stops at the end of the data, so a model shorter than
        // previewBytes comes back whole. length(data) still gives the full size.
        auto query = db_.prepare("SELECT substr(data, 1, ?), revision, length(data), owner"
                                 " FROM models WHERE identifier = ?");
        query.bind(static_cast<std::int64_t>(previewBytes), identifier);
        if (!query.step())
            return std::nullopt;
        return Preview{query.blob(0), query.integer(1),
                       static_cast<unsigned int>(query.integer64(2)), query.text(3)};
    });
}

std::vector<ObjectSummary> ModelStore::summaries()
{
    return db_.read([&] {
        auto query = db_.prepare("SELECT identifier, revision, owner, length(data) FROM models"
                                 " ORDER BY identifier");
        std::vector<ObjectSummary> list;
        while (query.step())
            list.push_back({query.text(0), query.integer(1), query.text(2),
                            static_cast<unsigned int>(query.integer64(3))});
        return list;
    });
}

std::optional<Path> ModelStore::directoryOf(const std::string& identifier)
{
    return db_.read([&]() -> std::optional<Path> {
        auto query =
            db_.prepare("WITH RECURSIVE up(id, name, parent_id, depth) AS ("
                        " SELECT d.id, d.name, d.parent_id, 0 FROM directories d"
                        " JOIN models m ON m.directory_id = d.id WHERE m.identifier = ?"
                        " UNION ALL SELECT d.id, d.name, d.parent_id, up.depth + 1"
                        " FROM directories d JOIN up ON d.id = up.parent_id)"
                        " SELECT name FROM up WHERE parent_id IS NOT NULL ORDER BY depth DESC");
        query.bind(identifier);
        Path path;
        bool any = false;
        while (query.step()) {
            any = true;
            path.push_back(query.text(0));
        }
        if (any)
            return path;
        // No rows can mean two things: the model lies directly in the root, or there is no such
        // model. This query tells them apart, giving an empty path for the first and nullopt for
        // the second.
        auto existing = db_.prepare("SELECT 1 FROM models WHERE identifier = ?");
        existing.bind(identifier);
        return existing.step() ? std::optional<Path>(Path{}) : std::nullopt;
    });
}

} // namespace zel::mivexd
