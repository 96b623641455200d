#include "zel/webservice/PeerText.h"

#include <cstdio>

namespace zel::webservice {

namespace {

/// The code point of the valid UTF-8 sequence of `length` bytes at `s`.
char32_t decode(const unsigned char* s, std::size_t length)
{
    if (length == 1)
        return s[0];
    char32_t code = s[0] & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k)
        code = (code << 6) | (s[k] & 0x3F);
    return code;
}

/// Characters that change how the rest of a line is shown, or end it,
/// without being seen themselves.
bool isInvisibleControl(char32_t code)
{
    return (code >= 0x80 && code <= 0x9F)        // C1, with CSI (U+009B)
           || code == 0x061C                     // Arabic letter mark
           || code == 0x200E || code == 0x200F   // left-to-right and right-to-left marks
           || (code >= 0x202A && code <= 0x202E) // embeddings and overrides
           || (code >= 0x2066 && code <= 0x2069) // isolates
           || code == 0x2028 || code == 0x2029;  // line and paragraph separators
}

void appendHex(std::string& out, const char* format, unsigned value)
{
    char escape[12];
    std::snprintf(escape, sizeof escape, format, value);
    out += escape;
}

/// The escaped form of one character or stray byte, appended to `out`.
void appendShown(std::string& out, std::string_view character, bool valid,
                 PeerText::Backslash backslash)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(character.data());
    if (!valid) {
        appendHex(out, "\\x%02x", bytes[0]);
        return;
    }
    const char32_t code = decode(bytes, character.size());
    switch (code) {
    case '\n':
        out += "\\n";
        return;
    case '\r':
        out += "\\r";
        return;
    case '\t':
        out += "\\t";
        return;
    case '\\':
        out += backslash == PeerText::Backslash::Escape ? "\\\\" : "\\";
        return;
    default:
        break;
    }
    if (code < 0x20 || code == 0x7F)
        appendHex(out, "\\x%02x", static_cast<unsigned>(code));
    else if (isInvisibleControl(code))
        appendHex(out, "\\u%04x", static_cast<unsigned>(code));
    else
        out.append(character);
}

} // namespace

std::size_t PeerText::utf8SequenceLength(std::string_view s, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80)
        return 1;
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0; // overlong
        if (lead == 0xED)
            high = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90; // overlong
        if (lead == 0xF4)
            high = 0x8F; // beyond U+10FFFF
    } else {
        return 0;
    }
    if (i + length > s.size() || byte(i + 1) < low || byte(i + 1) > high)
        return 0;
    for (std::size_t k = 2; k < length; ++k)
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
    return length;
}

std::string PeerText::withoutSecrets(std::string text, const std::vector<std::string>& secrets)
{
    for (const std::string& secret : secrets) {
        if (secret.empty())
            continue;
        for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
            text.replace(at, secret.size(), "***");
    }
    return text;
}

std::string PeerText::oneLine(std::string_view text, const std::vector<std::string>& secrets,
                              std::size_t limit, Backslash backslash)
{
    static constexpr std::string_view ellipsis = "...";
    const std::string masked = withoutSecrets(std::string(text), secrets);
    std::string out;
    out.reserve(masked.size());
    // The longest prefix, at a character's end, that leaves room for the ellipsis.
    std::size_t fitting = 0;
    for (std::size_t i = 0; i < masked.size();) {
        const std::size_t length = utf8SequenceLength(masked, i);
        appendShown(out, std::string_view(masked).substr(i, length ? length : 1), length != 0,
                    backslash);
        i += length ? length : 1;
        if (limit == 0)
            continue;
        if (out.size() + ellipsis.size() <= limit)
            fitting = out.size();
        if (out.size() > limit) {
            out.resize(fitting);
            out += ellipsis.substr(0, limit - fitting);
            break;
        }
    }
    return out;
}

std::string PeerText::fromWire(std::string_view utf8)
{
    std::string bytes;
    bytes.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t length = utf8SequenceLength(utf8, i);
        if (length == 0) {
            bytes += utf8[i++]; // not what the runtime makes; kept as it came
            continue;
        }
        const char32_t code =
            decode(reinterpret_cast<const unsigned char*>(utf8.data() + i), length);
        bytes += code <= 0xFF ? static_cast<char>(code) : '?';
        i += length;
    }
    return bytes;
}

} // namespace zel::webservice
