#pragma once

#include "Types.h"

#include <optional>
#include <string>

namespace zel::mivexd {

class Database;

/// Version records, one per identifier (usually a product name).
class VersionStore
{
public:
    explicit VersionStore(Database& db) : db_(db) {}

    std::optional<VersionRecord> get(const std::string& id);
    /// Creates the record or replaces it whole.
    void put(const std::string& id, const VersionRecord& record);

private:
    Database& db_;
};

} // namespace zel::mivexd
