#pragma once

#include "Types.h"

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

/// Who sends a request: the account of its session (none when anonymous),
/// its current name and role.
struct Caller
{
    std::optional<std::string> user;
    int role = 0;
    AccountId account = 0;
    Token token = 0; ///< of the session the request came in
};

bool permits(const Caller& caller, Action action);

} // namespace zel::mivexd
