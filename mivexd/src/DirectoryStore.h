#pragma once

#include "Types.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace zel::mivexd {

class Database;

/// Id of the directory at `path`, or none. Must run inside a transaction of
/// `db`; the root (empty path) always exists.
std::optional<std::int64_t> findDirectory(Database& db, const Path& path);

/// The directory tree. A directory is named in paths by its English text,
/// which is unique among its siblings.
class DirectoryStore
{
public:
    explicit DirectoryStore(Database& db) : db_(db) {}

    /// TargetNotFound without the parent, AlreadyExists for a taken name.
    Status add(const Path& parent, const DirectoryTexts& texts);
    /// NotFound, or DataError for the root and for a directory that still
    /// holds directories or models.
    Status remove(const Path& path);
    /// NotFound, TargetNotFound, AlreadyExists for a taken name, DataError for
    /// the root and for a move into the directory itself or below it.
    Status move(const Path& path, const Path& newParent);
    /// Replaces the texts; a new English text renames the directory.
    Status modify(const Path& path, const DirectoryTexts& texts);

    std::optional<DirectoryTexts> texts(const Path& path);
    /// Names of the directories directly below `path`, sorted.
    std::optional<std::vector<std::string>> children(const Path& path);

private:
    Database& db_;
};

} // namespace zel::mivexd
