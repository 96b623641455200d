/*
 * Keeps the directory tree as rows that point to their parent, with the root as a fixed row. The
 * public methods resolve a path to an id with findDirectory, then check and act by id inside the
 * same db_.write or db_.read, so that check and change belong to one transaction. Changes report
 * refusals as a Status, lookups as an empty optional.
 */
#include "DirectoryStore.h"

#include "Database.h"

namespace zel::mivexd {

namespace {

constexpr std::int64_t kRootId = 1;

bool nameTaken(Database& db, std::int64_t parentId, const std::string& name)
{
    auto query = db.prepare("SELECT 1 FROM directories WHERE parent_id = ? AND name = ?");
    query.bind(parentId, name);
    return query.step();
}

/// True when `id` is `ancestor` or lies below it.
bool isWithin(Database& db, std::int64_t id, std::int64_t ancestor)
{
    // Climbs from `id` through the parents until the root, whose parent_id is NULL, and looks for
    // `ancestor` on the way. With Models as 2 and Bridges below it as 3, starting at 3 yields 3,
    // 2, 1, so 3 is within 2. UNION ALL keeps repeated rows, so a cycle in the table could make
    // this run without end; move must not create one.
    auto query = db.prepare("WITH RECURSIVE up(id) AS (SELECT ? UNION ALL"
                            " SELECT d.parent_id FROM directories d JOIN up ON d.id = up.id"
                            " WHERE d.parent_id IS NOT NULL)"
                            " SELECT 1 FROM up WHERE id = ?");
    query.bind(id, ancestor);
    return query.step();
}

} // namespace

std::optional<std::int64_t> findDirectory(Database& db, const Path& path)
{
    // Each name is looked up below the id found before it: {"Models", "Bridges"} takes two
    // lookups, and an empty path returns the root without any.
    std::int64_t id = kRootId;
    auto query = db.prepare("SELECT id FROM directories WHERE parent_id = ? AND name = ?");
    for (const auto& name : path) {
        // One statement serves all path elements, so it is reset before new values are bound.
        query.reset();
        query.bind(id, name);
        if (!query.step())
            return std::nullopt;
        id = query.integer64(0);
    }
    return id;
}

Status DirectoryStore::add(const Path& parent, const DirectoryTexts& t)
{
    return db_.write([&] {
        auto parentId = findDirectory(db_, parent);
        if (!parentId)
            return Status::TargetNotFound;
        if (nameTaken(db_, *parentId, t.en))
            return Status::AlreadyExists;
        db_.prepare("INSERT INTO directories (parent_id, name, de, fr, es) VALUES (?, ?, ?, ?, ?)")
            .bind(*parentId, t.en, t.de, t.fr, t.es)
            .run();
        return Status::Success;
    });
}

Status DirectoryStore::remove(const Path& path)
{
    return db_.write([&] {
        auto id = findDirectory(db_, path);
        if (!id)
            return Status::NotFound;
        if (*id == kRootId)
            return Status::DataError;
        auto used = db_.prepare("SELECT 1 FROM directories WHERE parent_id = ?1"
                                " UNION ALL SELECT 1 FROM models WHERE directory_id = ?1");
        // ?1 stands in both halves of the query, so one bound value serves the child directories
        // and the models.
        used.bind(*id);
        if (used.step())
            return Status::DataError;
        db_.prepare("DELETE FROM directories WHERE id = ?").bind(*id).run();
        return Status::Success;
    });
}

Status DirectoryStore::move(const Path& path, const Path& newParent)
{
    return db_.write([&] {
        auto id = findDirectory(db_, path);
        if (!id)
            return Status::NotFound;
        auto targetId = findDirectory(db_, newParent);
        if (!targetId)
            return Status::TargetNotFound;
        // The second test also covers a directory moved into itself. Without it the subtree would
        // hang below its own member and lose its link to the root. As the empty path has resolved
        // to the root, path.back() is valid from here on.
        if (*id == kRootId || isWithin(db_, *targetId, *id))
            return Status::DataError;
        // The row that holds the name may be the moved directory itself, when it already lies in
        // the target. That is a success with nothing to write; any other holder is a conflict.
        if (nameTaken(db_, *targetId, path.back())) {
            auto current = db_.prepare("SELECT 1 FROM directories WHERE id = ? AND parent_id = ?");
            current.bind(*id, *targetId);
            return current.step() ? Status::Success : Status::AlreadyExists;
        }
        db_.prepare("UPDATE directories SET parent_id = ? WHERE id = ?").bind(*targetId, *id).run();
        return Status::Success;
    });
}

Status DirectoryStore::modify(const Path& path, const DirectoryTexts& t)
{
    return db_.write([&] {
        auto id = findDirectory(db_, path);
        if (!id)
            return Status::NotFound;
        if (*id == kRootId)
            return Status::DataError;
        // An unchanged name skips the check, since nameTaken would find the directory's own row
        // and refuse a change of the translations alone.
        if (t.en != path.back()) {
            auto parent = db_.prepare("SELECT parent_id FROM directories WHERE id = ?");
            parent.bind(*id);
            // The row was found in this same transaction, so the result of the step needs no test.
            parent.step();
            if (nameTaken(db_, parent.integer64(0), t.en))
                return Status::AlreadyExists;
        }
        db_.prepare("UPDATE directories SET name = ?, de = ?, fr = ?, es = ? WHERE id = ?")
            .bind(t.en, t.de, t.fr, t.es, *id)
            .run();
        return Status::Success;
    });
}

std::optional<DirectoryTexts> DirectoryStore::texts(const Path& path)
{
    return db_.read([&]() -> std::optional<DirectoryTexts> {
        auto id = findDirectory(db_, path);
        if (!id)
            return std::nullopt;
        auto query = db_.prepare("SELECT name, de, fr, es FROM directories WHERE id = ?");
        query.bind(*id);
        query.step();
        return DirectoryTexts{query.text(0), query.text(1), query.text(2), query.text(3)};
    });
}

std::optional<std::vector<std::string>> DirectoryStore::children(const Path& path)
{
    return db_.read([&]() -> std::optional<std::vector<std::string>> {
        auto id = findDirectory(db_, path);
        if (!id)
            return std::nullopt;
        auto query = db_.prepare("SELECT name FROM directories WHERE parent_id = ? ORDER BY name");
        query.bind(*id);
        std::vector<std::string> names;
        // A directory without subdirectories gives an empty list, unlike an unknown path, which
        // gives none.
        while (query.step())
            names.push_back(query.text(0));
        return names;
    });
}

} // namespace zel::mivexd
