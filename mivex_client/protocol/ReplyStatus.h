#pragma once

// The status of a repository reply, for everyone who reads or writes one:
// the client, the command-line client, the update manager, the reference
// service and the tests.

#include "EnumLiterals.h"

namespace zel::protocol {

/// The status of a repository reply ("tolvar:errorCode"), numbered as on
/// the wire. A service may answer with a number that has no name here: where
/// a status travels it is an int, kept as it came, and these name the known
/// ones.
enum class Status : int {
    Success = MIVEX_SUCCESS,
    DatabaseError = MIVEX_DATABASEERROR,
    NotFound = MIVEX_NOTFOUND,
    TargetNotFound = MIVEX_TARGETNOTFOUND,
    AlreadyExists = MIVEX_ALREADYEXISTS,
    AccessDenied = MIVEX_ACCESSDENIED,
    DataError = MIVEX_DATAERROR,
    FormatError = MIVEX_FORMATERROR,
};

/// The number of `status` as it travels.
constexpr int numberOf(Status status)
{
    return static_cast<int>(status);
}

/// The literal of a status number ("MIVEX-NOTFOUND" for 2), from the one
/// table that the serializers write and read; null for a number without one.
inline const char* statusName(int status)
{
    return kErrorCode.literalOf(status);
}

inline const char* statusName(Status status)
{
    return statusName(numberOf(status));
}

} // namespace zel::protocol
