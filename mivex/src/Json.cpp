#include "Json.h"

#include "Escape.h"

#include <zel/mivex/client/PeerText.h>

#include <cstdio>

namespace zel::mivex::cli {

namespace {

void appendUnicodeEscape(std::string& out, unsigned char c)
{
    char escape[7];
    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
    out += escape;
}

} // namespace

std::string jsonString(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() + 2);
    out += '"';
    // The header has no increment: a UTF-8 sequence advances by its length, the other branches by
    // one byte.
    for (std::size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x80) {
            if (const std::size_t length = client::PeerText::utf8SequenceLength(bytes, i)) {
                out.append(bytes.substr(i, length));
                i += length;
            } else {
                appendUnicodeEscape(out, c);
                ++i;
            }
            continue;
        }
        // Backslash, line end, carriage return and tab are settled here, so the switch below has
        // no cases for them.
        if (const char* escape = backslashEscape(static_cast<char>(c))) {
            out += escape;
            ++i;
            continue;
        }
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            if (c < 0x20)
                appendUnicodeEscape(out, c);
            else
                out += static_cast<char>(c);
        }
        ++i;
    }
    out += '"';
    return out;
}

} // namespace zel::mivex::cli
