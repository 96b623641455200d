#pragma once

#include "PasswordHasher.h"
#include "Types.h"

#include <optional>
#include <string>
#include <vector>

namespace zel::mivexd {

class Database;

/// Accounts: role, personal fields and the stored password.
class UserStore
{
public:
    struct Account
    {
        AccountId id = 0;
        std::string userId;
        int role = 0;
        StoredPassword password;
    };

    explicit UserStore(Database& db) : db_(db) {}

    /// AlreadyExists for a taken name.
    Status add(const std::string& userId, const StoredPassword& password,
               const UserProfile& profile);
    Status modify(const std::string& userId, const UserProfile& profile);
    Status setPassword(const std::string& userId, const StoredPassword& password);
    Status remove(const std::string& userId);

    /// All account names, sorted.
    std::vector<std::string> list();
    std::optional<UserProfile> profile(const std::string& userId);
    std::optional<Account> account(const std::string& userId);
    std::optional<Account> account(AccountId id);
    /// How many accounts have this role.
    int countWithRole(int role);

private:
    Database& db_;
};

} // namespace zel::mivexd
