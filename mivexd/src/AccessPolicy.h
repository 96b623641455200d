#pragma once

#include <optional>
#include <string>

namespace zel::mivexd {

/// Role numbers of accounts.
enum class Role : int {
    Reader = 1,        ///< may read, including the accounts, but not write
    Author = 2,        ///< may also write the repository
    Administrator = 9, ///< may also manage the accounts
};

bool isKnownRole(int role);

/// What a request needs.
enum class Action {
    Read,        ///< versions, contents, previews, models, the revision list
    ReadUsers,   ///< the account list and account fields
    OwnAccount,  ///< changing one's own password
    Write,       ///< every change of the repository
    ManageUsers, ///< adding, changing and removing accounts, others' passwords
};

/// Who sends a request: the account of its session (none when anonymous)
/// and that account's current role.
struct Caller
{
    std::optional<std::string> user;
    int role = 0;
};

bool permits(const Caller& caller, Action action);

} // namespace zel::mivexd
