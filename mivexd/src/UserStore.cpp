/*
 * Keeps accounts as rows of the users table, found by user_id or by account_id. Each method passes
 * a lambda to the database's read or write and returns what the lambda returns, with values bound
 * to placeholders and not pasted into the SQL. Updates and deletions learn from the count of
 * changed rows whether the account existed; lookups give an empty optional when no row matches.
 */
#include "UserStore.h"

#include "Database.h"

namespace zel::mivexd {

Status UserStore::add(const std::string& userId, const StoredPassword& pw, const UserProfile& p)
{
    return db_.write([&] {
        // The lookup shares one write call with the insert, so a taken name is answered with a
        // status before the insert is tried.
        auto existing = db_.prepare("SELECT 1 FROM users WHERE user_id = ?");
        existing.bind(userId);
        if (existing.step())
            return Status::AlreadyExists;
        // account_id is left out, so its value comes from the table's own definition.
        db_.prepare("INSERT INTO users (user_id, role, password_salt, password_hash, "
                    "password_iterations,"
                    " first, last, email, homepage, country, zip, city, address, phone, cellphone)"
                    " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
            .bind(userId, p.role, pw.salt, pw.hash, pw.iterations, p.first, p.last, p.email,
                  p.homepage, p.country, p.zip, p.city, p.address, p.phone, p.cellphone)
            .run();
        return Status::Success;
    });
}

Status UserStore::modify(const std::string& userId, const UserProfile& p)
{
    return db_.write([&] {
        // userId is bound last, since its placeholder follows the eleven profile columns. The
        // password columns stay as they are.
        db_.prepare("UPDATE users SET role = ?, first = ?, last = ?, email = ?, homepage = ?, "
                    "country = ?,"
                    " zip = ?, city = ?, address = ?, phone = ?, cellphone = ? WHERE user_id = ?")
            .bind(p.role, p.first, p.last, p.email, p.homepage, p.country, p.zip, p.city, p.address,
                  p.phone, p.cellphone, userId)
            .run();
        return db_.changes() ? Status::Success : Status::NotFound;
    });
}

Status UserStore::setPassword(const std::string& userId, const StoredPassword& pw)
{
    return db_.write([&] {
        // Salt, hash and iteration count change in one statement, because a hash can only be
        // checked with the salt and count it was made with.
        db_.prepare("UPDATE users SET password_salt = ?, password_hash = ?, password_iterations = ?"
                    " WHERE user_id = ?")
            .bind(pw.salt, pw.hash, pw.iterations, userId)
            .run();
        return db_.changes() ? Status::Success : Status::NotFound;
    });
}

Status UserStore::remove(const std::string& userId)
{
    return db_.write([&] {
        db_.prepare("DELETE FROM users WHERE user_id = ?").bind(userId).run();
        return db_.changes() ? Status::Success : Status::NotFound;
    });
}

std::vector<std::string> UserStore::list()
{
    return db_.read([&] {
        auto query = db_.prepare("SELECT user_id FROM users ORDER BY user_id");
        std::vector<std::string> ids;
        while (query.step())
            ids.push_back(query.text(0));
        return ids;
    });
}

std::optional<UserProfile> UserStore::profile(const std::string& userId)
{
    return db_.read([&]() -> std::optional<UserProfile> {
        auto q =
            db_.prepare("SELECT role, first, last, email, homepage, country, zip, city, address,"
                        " phone, cellphone FROM users WHERE user_id = ?");
        q.bind(userId);
        if (!q.step())
            return std::nullopt;
        // Columns are read by position: the SELECT list and the members of UserProfile must keep
        // the same order.
        return UserProfile{q.integer(0), q.text(1), q.text(2), q.text(3), q.text(4), q.text(5),
                           q.text(6),    q.text(7), q.text(8), q.text(9), q.text(10)};
    });
}

namespace {

// Both account queries begin with this; findAccount reads the columns as 0 to 5.
const char* const kAccountColumns = "SELECT account_id, user_id, role, password_salt, "
                                    "password_hash, password_iterations FROM users";

template <class Key>
std::optional<UserStore::Account> findAccount(Database& db, const char* sql, const Key& key)
{
    return db.read([&]() -> std::optional<UserStore::Account> {
        auto q = db.prepare(sql);
        q.bind(key);
        if (!q.step())
            return std::nullopt;
        return UserStore::Account{q.integer64(0), q.text(1), q.integer(2),
                                  StoredPassword{q.blob(3), q.blob(4), q.integer(5)}};
    });
}

} // namespace

std::optional<UserStore::Account> UserStore::account(const std::string& userId)
{
    // Built on the first call and then kept, so later calls only bind a new name.
    static const std::string sql = std::string(kAccountColumns) + " WHERE user_id = ?";
    return findAccount(db_, sql.c_str(), userId);
}

std::optional<UserStore::Account> UserStore::account(AccountId id)
{
    static const std::string sql = std::string(kAccountColumns) + " WHERE account_id = ?";
    return findAccount(db_, sql.c_str(), id);
}

int UserStore::countWithRole(int role)
{
    return db_.read([&] {
        // count(*) gives a row even when no account matches.
        auto q = db_.prepare("SELECT count(*) FROM users WHERE role = ?");
        q.bind(role);
        return q.step() ? q.integer(0) : 0;
    });
}

} // namespace zel::mivexd
