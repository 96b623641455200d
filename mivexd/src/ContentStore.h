#pragma once

#include "Types.h"

#include <optional>
#include <string>

namespace zel::mivexd {

class Database;

/// Texts stored per identifier: written as text, read back as bytes.
class ContentStore
{
public:
    explicit ContentStore(Database& db) : db_(db) {}

    std::optional<Bytes> get(const std::string& identifier);
    /// Creates the content or replaces it.
    void put(const std::string& identifier, const std::string& content);

private:
    Database& db_;
};

} // namespace zel::mivexd
