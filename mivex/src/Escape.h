#pragma once

namespace zel::mivex::cli {

/// The two-character escape of a backslash, line end, carriage return or tab,
/// written alike in the readable output (which printf's %b reads back) and in
/// JSON strings; nullptr for every other character.
inline const char* backslashEscape(char c)
{
    switch (c) {
    case '\\':
        return "\\\\";
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    case '\t':
        return "\\t";
    default:
        return nullptr;
    }
}

} // namespace zel::mivex::cli
