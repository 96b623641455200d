#pragma once

#include "Types.h"

#include <optional>
#include <string>

namespace zel::mivexd {

class Database;

/// Keyed texts that the repository keeps for other tools: translations,
/// documentation sources, and the part numbers and documentation links of
/// the partner firm's items. Every setter creates or replaces.
class CatalogStore
{
public:
    struct DocumentationSource
    {
        std::string name;
        std::string flags;
    };

    explicit CatalogStore(Database& db) : db_(db) {}

    void setTranslation(const std::string& key, const std::string& language,
                        const std::string& text);
    void setDocumentationSource(const std::string& index, const std::string& name,
                                const std::string& flags);
    void setPelkoItem(const std::string& id, const std::string& partnumber);
    /// NotFound when the item does not exist.
    Status setPelkoDocu(const std::string& id, const std::string& sourceIndex,
                        const std::string& linkLanguage, const std::string& link);

    std::optional<std::string> translation(const std::string& key, const std::string& language);
    std::optional<DocumentationSource> documentationSource(const std::string& index);
    std::optional<std::string> pelkoPartnumber(const std::string& id);
    std::optional<std::string> pelkoDocuLink(const std::string& id, const std::string& sourceIndex,
                                             const std::string& linkLanguage);

private:
    /// The one text column of the row that `keys` select, if any.
    template <class... Keys>
    std::optional<std::string> lookup(const char* sql, const Keys&... keys);

    Database& db_;
};

} // namespace zel::mivexd
