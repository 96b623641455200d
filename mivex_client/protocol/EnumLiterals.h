#pragma once

// The literals of the two protocol enumerations: one table each, read by
// their serializers (EnumSerializers.cpp) and by the build step that
// describes them in the schemas (WireDescription.cpp), so that what is
// written and what is described cannot drift apart.

#include "ProtocolTypes.h"

#include <cstddef>
#include <cstring>
#include <iterator>

namespace zel::protocol {

struct EnumLiteral
{
    int value;
    const char* literal;
};

/// An enumeration as it travels: the literal of a value, or its decimal
/// number when it has none; on reading, a literal or any decimal number.
struct WireEnumeration
{
    const char* prefix; ///< of the namespace it belongs to
    const char* name;   ///< its type name in that namespace
    const EnumLiteral* literals;
    std::size_t count;

    const EnumLiteral* begin() const { return literals; }
    const EnumLiteral* end() const { return literals + count; }

    /// The literal of `value`; null when it has none.
    const char* literalOf(int value) const
    {
        for (const auto& entry : *this)
            if (entry.value == value)
                return entry.literal;
        return nullptr;
    }
    /// The entry whose literal is `text`; null when there is none.
    const EnumLiteral* find(const char* text) const
    {
        for (const auto& entry : *this)
            if (std::strcmp(entry.literal, text) == 0)
                return &entry;
        return nullptr;
    }
};

inline constexpr EnumLiteral kErrorCodeLiterals[] = {
    {MIVEX_SUCCESS, "MIVEX-SUCCESS"},
    {MIVEX_DATABASEERROR, "MIVEX-DATABASEERROR"},
    {MIVEX_NOTFOUND, "MIVEX-NOTFOUND"},
    {MIVEX_TARGETNOTFOUND, "MIVEX-TARGETNOTFOUND"},
    {MIVEX_ALREADYEXISTS, "MIVEX-ALREADYEXISTS"},
    {MIVEX_ACCESSDENIED, "MIVEX-ACCESSDENIED"},
    {MIVEX_DATAERROR, "MIVEX-DATAERROR"},
    {MIVEX_FORMATERROR, "MIVEX-FORMATERROR"},
};

inline constexpr EnumLiteral kAccessModeLiterals[] = {
    {SERVICE_READ, "SERVICE-READ"},
    {SERVICE_WRITE, "SERVICE-WRITE"},
    {SERVICE_READ_WRITE, "SERVICE-READ-WRITE"},
    {SERVICE_EXCLUSIVE, "SERVICE-EXCLUSIVE"},
};

/// "tolvar:errorCode", the status of every repository reply.
inline constexpr WireEnumeration kErrorCode{"tolvar", "errorCode", kErrorCodeLiterals,
                                            std::size(kErrorCodeLiterals)};
/// "zdev:eAccess", the access mode of a session.
inline constexpr WireEnumeration kAccessMode{"zdev", "eAccess", kAccessModeLiterals,
                                             std::size(kAccessModeLiterals)};

} // namespace zel::protocol
