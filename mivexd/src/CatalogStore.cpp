/*
 * Stores and looks up keyed texts in SQLite tables through the shared Database. Each setter is an
 * upsert run inside db_.write, and each reader a SELECT by key inside db_.read, with a missing row
 * reported as nullopt. The store keeps only a reference to the Database, which must outlive it.
 */
#include "CatalogStore.h"

#include "Database.h"

namespace zel::mivexd {

// The keys are bound to the question marks of sql in the order given, so their number and order
// must match the statement. Being a template defined here, it can be instantiated only by callers
// in this source file.
template <class... Keys>
std::optional<std::string> CatalogStore::lookup(const char* sql, const Keys&... keys)
{
    return db_.read([&]() -> std::optional<std::string> {
        auto query = db_.prepare(sql);
        query.bind(keys...);
        if (!query.step())
            return std::nullopt;
        return query.text(0);
    });
}

void CatalogStore::setTranslation(const std::string& key, const std::string& language,
                                  const std::string& text)
{
    db_.write([&] {
        // The upsert relies on a unique constraint over exactly (key, language); SQLite rejects
        // the statement without one. "excluded" is the row that the INSERT tried to add.
        db_.prepare("INSERT INTO translations (key, language, text) VALUES (?, ?, ?)"
                    " ON CONFLICT (key, language) DO UPDATE SET text = excluded.text")
            .bind(key, language, text)
            .run();
    });
}

void CatalogStore::setDocumentationSource(const std::string& index, const std::string& name,
                                          const std::string& flags)
{
    db_.write([&] {
        db_.prepare("INSERT INTO documentation_sources (source_index, name, flags) VALUES (?, ?, ?)"
                    " ON CONFLICT (source_index) DO UPDATE SET name = excluded.name, flags = "
                    "excluded.flags")
            .bind(index, name, flags)
            .run();
    });
}

void CatalogStore::setPelkoItem(const std::string& id, const std::string& partnumber)
{
    db_.write([&] {
        db_.prepare("INSERT INTO pelko_items (id, partnumber) VALUES (?, ?)"
                    " ON CONFLICT (id) DO UPDATE SET partnumber = excluded.partnumber")
            .bind(id, partnumber)
            .run();
    });
}

// Checks for the item and stores the link within one db_.write call, whose result is the Status of
// the lambda. An unknown id returns before the INSERT is prepared, so no link is stored.
Status CatalogStore::setPelkoDocu(const std::string& id, const std::string& sourceIndex,
                                  const std::string& linkLanguage, const std::string& link)
{
    return db_.write([&] {
        auto item = db_.prepare("SELECT 1 FROM pelko_items WHERE id = ?");
        item.bind(id);
        if (!item.step())
            return Status::NotFound;
        // The link language is part of the key: links for "de" and "en" of one item and source are
        // two rows, and only a repeat of all three values replaces a link.
        db_.prepare("INSERT INTO pelko_docs (item_id, source_index, link_language, link) VALUES "
                    "(?, ?, ?, ?)"
                    " ON CONFLICT (item_id, source_index, link_language) DO UPDATE SET link = "
                    "excluded.link")
            .bind(id, sourceIndex, linkLanguage, link)
            .run();
        return Status::Success;
    });
}

std::optional<std::string> CatalogStore::translation(const std::string& key,
                                                     const std::string& language)
{
    return lookup("SELECT text FROM translations WHERE key = ? AND language = ?", key, language);
}

std::optional<CatalogStore::DocumentationSource>
CatalogStore::documentationSource(const std::string& index)
{
    // Two columns come back here, so lookup(), which returns column 0 alone, does not serve.
    return db_.read([&]() -> std::optional<DocumentationSource> {
        auto query =
            db_.prepare("SELECT name, flags FROM documentation_sources WHERE source_index = ?");
        query.bind(index);
        if (!query.step())
            return std::nullopt;
        return DocumentationSource{query.text(0), query.text(1)};
    });
}

std::optional<std::string> CatalogStore::pelkoPartnumber(const std::string& id)
{
    return lookup("SELECT partnumber FROM pelko_items WHERE id = ?", id);
}

// An empty result does not tell an unknown item from an item without a link for this source and
// language.
std::optional<std::string> CatalogStore::pelkoDocuLink(const std::string& id,
                                                       const std::string& sourceIndex,
                                                       const std::string& linkLanguage)
{
    return lookup(
        "SELECT link FROM pelko_docs WHERE item_id = ? AND source_index = ? AND link_language = ?",
        id, sourceIndex, linkLanguage);
}

} // namespace zel::mivexd
