#include "AccessPolicy.h"

namespace zel::mivexd {

bool isKnownRole(int role)
{
    switch (static_cast<Role>(role)) {
    case Role::Reader:
    case Role::Author:
    case Role::Administrator:
        return true;
    }
    return false;
}

bool permits(const Caller& caller, Action action)
{
    switch (action) {
    case Action::Read:
        return true;
    case Action::ReadUsers:
    case Action::OwnAccount:
        return caller.user && isKnownRole(caller.role);
    case Action::Write:
        return caller.user
               && (caller.role == static_cast<int>(Role::Author)
                   || caller.role == static_cast<int>(Role::Administrator));
    case Action::ManageUsers:
        return caller.user && caller.role == static_cast<int>(Role::Administrator);
    }
    return false;
}

} // namespace zel::mivexd
