#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zel::webservice {

/// Text that came from a peer (a fault string, a reason phrase, a value of a
/// reply), made safe to show on one line of a terminal, a log or a window.
/// The web-service layer's own; the façade exports the same functions as
/// `zel::mivex::client::PeerText` for programs.
class PeerText
{
public:
    enum class Backslash {
        /// A backslash stays as it is, so that a line made safe once stays
        /// the same when it is made safe again.
        Keep,
        /// A backslash becomes "\\", so that the line reads back exactly
        /// (printf '%b').
        Escape,
    };

    /// `text` read as UTF-8, on one line: every secret (a non-empty entry
    /// of `secrets`) replaced by "***" first, then line ends, tabs and every
    /// other control character (C0, DEL, ESC, C1), the bidirectional
    /// controls and the line and paragraph separators escaped visibly
    /// ("\n", "\r", "\t", "\x1b", "\u009b", "\u202e"), and a byte that is no
    /// part of valid UTF-8 written as "\xHH". Then, when `limit` is not 0
    /// and the line is longer, it is cut to at most `limit` bytes at a
    /// character boundary and ends in "...". A secret is never cut apart:
    /// masking runs before the cut.
    static std::string oneLine(std::string_view text, const std::vector<std::string>& secrets = {},
                               std::size_t limit = 0, Backslash backslash = Backslash::Keep);

    /// `text` with every non-empty secret replaced by "***".
    static std::string withoutSecrets(std::string text, const std::vector<std::string>& secrets);

    /// Length of the valid UTF-8 sequence that starts at `text[i]`, or 0 when
    /// there is none (stray continuation byte, overlong form, surrogate,
    /// beyond U+10FFFF, or a sequence cut short).
    static std::size_t utf8SequenceLength(std::string_view text, std::size_t i);

    /// A string as the wire's rule gives it to callers, from the UTF-8 that
    /// the SOAP runtime decoded: each character up to U+00FF is the byte of
    /// that number, and every character beyond is "?", never the low 8 bits
    /// of its number (U+011B would be ESC).
    static std::string fromWire(std::string_view utf8);
};

} // namespace zel::webservice
