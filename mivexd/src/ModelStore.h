#pragma once

#include "Types.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zel::mivexd {

class Database;

/// Models: bytes kept in a directory with a revision, counted up by every
/// change of the bytes, and the owner, the user who made the last change.
class ModelStore
{
public:
    /// From this size on, a model read by `get` stays in the database
    /// (Model::stored) until it is sent.
    static constexpr std::uint64_t kStreamedFrom = 1u << 20;

    explicit ModelStore(Database& db) : db_(db) {}

    /// TargetNotFound without the directory, AlreadyExists for a taken
    /// identifier. A new model has revision 1.
    Status add(const std::string& identifier, const Bytes& data, const Path& directory,
               const std::string& owner);
    Status modify(const std::string& identifier, const Bytes& data, const std::string& owner);
    /// Moving keeps revision and owner.
    Status move(const std::string& identifier, const Path& newDirectory);
    Status remove(const std::string& identifier);

    std::optional<Model> get(const std::string& identifier);
    /// The first `previewBytes` bytes with revision, full size and owner.
    std::optional<Preview> preview(const std::string& identifier, std::size_t previewBytes);
    /// Every model, ordered by identifier.
    std::vector<ObjectSummary> summaries();
    /// Path of the model's directory.
    std::optional<Path> directoryOf(const std::string& identifier);

private:
    Database& db_;
};

} // namespace zel::mivexd
