/*
 * Keeps one blob per identifier in the contents table, with each call run through the database's
 * read or write and so joining a transaction already open on the thread.
 */
#include "ContentStore.h"

#include "Database.h"

namespace zel::mivexd {

std::optional<Bytes> ContentStore::get(const std::string& identifier)
{
    return db_.read([&]() -> std::optional<Bytes> {
        auto query = db_.prepare("SELECT content FROM contents WHERE identifier = ?");
        query.bind(identifier);
        if (!query.step())
            return std::nullopt;
        return query.blob(0);
    });
}

void ContentStore::put(const std::string& identifier, const std::string& content)
{
    db_.write([&] {
        // The upsert relies on identifier being unique in the table; excluded names the row that
        // could not be inserted.
        db_.prepare("INSERT INTO contents (identifier, content) VALUES (?, ?)"
                    " ON CONFLICT (identifier) DO UPDATE SET content = excluded.content")
            .bind(identifier, Bytes(content.begin(), content.end()))
            .run();
    });
}

} // namespace zel::mivexd
