#pragma once

#include "stdsoap2.h"

#include <cstddef>
#include <cstdint>

namespace zel::webservice::client {

/// What a reply may be: a small record (the device manager's replies, a
/// version record with its texts, the status of a change) or a large one (a
/// download, or a listing of the whole repository). Each exchange names its
/// kind when it leases a context.
enum class ReplySize {
    Small,
    Large,
};

/// Bounds on what one reply may cost. They let the largest replies of real
/// repositories through and cut a hostile or broken reply off at a known
/// cost, whatever lies between us and the server.
///
/// Size, per reply (recv_maxlength), HTTP head included:
/// - kMaxLargeReplyBytes, 512 MiB, for downloads and listings. A model of
///   256 MiB arrives as about 342 MiB of base64, so models up to about
///   380 MiB fit. A reply that goes on beyond it fails once the limit is
///   read; the decoded bytes held by then are at most 3/4 of it.
/// - kMaxSmallReplyBytes, 4 MiB, for every other reply: a device list of a
///   few hundred devices is some 100 KiB, a version record with long texts
///   well under 1 MiB. An endless reply to one of these ends at 4 MiB.
/// - References (multi-reference id and href) make the runtime copy the
///   referenced value once per reference; the bytes they would copy count
///   against the same limit as the bytes received, and may be at most the
///   bytes received so far and kReferenceCopySlack, 8 MiB, more: so a
///   reply's memory stays within a small multiple of its size (4 x the
///   reply + 16 MiB) however it shares its values.
///
/// Shape, per reply; reading stays linear in the reply's length:
/// - kMaxOccurs (maxoccurs), 2,000,000 entries per sequence. The runtime's
///   default of 100,000 is below the revision list of a repository with
///   1,000,000 models (four parallel sequences of that length).
/// - kMaxLevel (maxlevel), the runtime's 10,000 levels of nesting; our
///   messages use fewer than ten.
/// - kMaxAttributesPerElement, 64 attributes on one element, of which at
///   most kMaxNamespacesPerElement, 32, declare namespaces; at most
///   kMaxAttributeNames, 256, different attribute names in a reply, and at
///   most kMaxNamespacesInScope, 256, declarations in scope at any point.
///   The runtime looks every attribute and prefix up in lists of these, so
///   their length multiplies the cost of every element. A real reply uses
///   about a dozen names.
/// - kMaxReferenceIds and kMaxReferences, 4,096 ids and 4,096 references
///   per reply, and kMaxReferenceDepth, chains of references 8 deep at most
///   (a reference to a value that holds references, and so on); a cycle of
///   references is refused. The runtime resolves references in passes over
///   its table of ids, one pass per level of a chain, and walks that table
///   for every sequence entry it reads, so these bound its work to a small
///   multiple of the reply's length.
///
/// HTTP framing, read by the client's own reader before the runtime sees a
/// byte (ReplyFraming); every byte read, head and framing included, counts
/// against the reply's size limit:
///
///     head          = *interim-head final-head     ; interim: 1xx, at most kMaxInterimHeads
///     final-head    = status-line *header-line EOL
///     status-line   = "HTTP/1." DIGIT SP 3DIGIT [ SP reason ] EOL
///     header-line   = token ":" OWS value OWS EOL  ; no control byte but HTAB, no folding
///     EOL           = CRLF / LF
///     chunked-body  = *chunk last-chunk *trailer-line EOL
///     chunk         = 1*16HEXDIG [ ( SP / HTAB / ";" ) *ext-byte ] EOL data EOL
///     last-chunk    = 1*16"0" [ ( SP / HTAB / ";" ) *ext-byte ] EOL
///
/// - kMaxHeadBytes, 64 KiB for the head (interim heads included), of at
///   most kMaxHeadLines, 100, lines of at most kMaxHeadLineBytes, 8 KiB.
/// - kMaxChunkLineBytes, 1 KiB, for a chunk-size line (its extension
///   included) and for each trailer line; at most kMaxTrailerLines, 32.
/// - The body is delimited by Content-Length, by the chunked coding alone,
///   or by the end of the connection; any other transfer coding, a content
///   coding other than identity, multipart/* and DIME are refused.
/// - The runtime reads only a head the reader writes from what it parsed:
///   status line, Content-Type, Content-Length where known, and "Connection:
///   close" where the connection ends; then the body without its framing.
///
/// The XML subset (XmlSubset). The body goes to the runtime unchanged only
/// when it lies inside this grammar, which is a subset of XML 1.0 in which
/// the runtime and the check cannot read one byte differently:
///
///     body       = [ BOM ] ( decl / *S ) *S element *S
///     decl       = "<?xml" 1*( S decl-att ) *S "?>"   ; at the very start only
///     decl-att   = ( "version" / "encoding" / "standalone" ) *S "=" *S
///                  quoted value of [A-Za-z0-9._-]      ; version 1.0, encoding UTF-8
///     element    = "<" name *( 1*S attribute ) *S ( "/>" / ">" content "</" name *S ">" )
///     attribute  = name *S "=" *S ( DQUOTE *att-char DQUOTE / "'" *att-char "'" )
///     content    = *( char-data / reference / element )
///     reference  = "&lt;" / "&gt;" / "&amp;" / "&quot;" / "&apos;"
///                / "&#" 1*5DIGIT ";" / "&#x" 1*4HEXDIG ";"   ; of a character of char-data
///     name       = part [ ":" part ]                 ; at most kMaxNameLength characters
///     part       = ( ALPHA / "_" ) *( ALPHA / DIGIT / "_" / "." / "-" )
///     S          = SP / HTAB / CR / LF
///     char-data  = well-formed UTF-8 of XML characters and of the control
///                  characters U+0001 to U+001F, but not "<", "&" or "]]>"
///     att-char   = XML characters but HTAB, CR, LF, "<", "&" and the quote;
///                  references allowed
///
/// - The end tag names its start tag; no name is given twice in one start
///   tag; elements nest at most kMaxDepth, 1,000,000, deep (the runtime
///   skips unknown elements however deep, and bounds values itself).
/// - Ids and references (attributes named "id", "href", "ref" with any
///   prefix) are of [A-Za-z0-9_.:-], a reference starting with "#", at most
///   kMaxIdLength, 128, characters.
/// - So nothing reaches the runtime that it reads by rules of its own: no
///   comment, processing instruction, CDATA section or DTD, no unquoted or
///   valueless attribute, no markup next to "=", no name, id or reference it
///   would cut (1,022 and 1,023 characters), no reference it would read
///   past its seven bytes, no byte it would take for a blank that XML does
///   not, nothing after the root (what follows it is dropped, and the
///   connection with it).
/// - A reply outside the subset whose body fits in kRewriteBytes, 4 MiB
///   (every small reply does), is read by libxml2 (its own limits, no
///   network, no DTD) and written out anew inside the subset (XmlRewriter):
///   comments and instructions dropped, CDATA escaped, every attribute
///   quoted, the text in UTF-8. The rewritten body is checked again. A reply
///   that libxml2 cannot read, or that still lies outside, is refused, and
///   so is a larger reply that leaves the subset.
///
/// Time:
/// - The connect time-out (2 s) and the receive time-out (60 s, the wait
///   for a reply to begin and for each read) stay as they are. A read
///   waits only when no data is there (one system call per read that
///   finds data).
/// - Low-speed floor: once a reply has begun, every window of
///   kLowSpeedWindowSeconds, 10 s, must bring at least kLowSpeedBytes,
///   10 KiB (1 KiB/s, 8 kbit/s), until the reply ends; a slower reply is
///   abandoned at the end of the window.
/// - kTransferTimeoutSeconds (transfer_timeout), 900 s for one exchange as a
///   whole: 15 minutes carry a 256 MiB model over a link of about 3 Mbit/s.
/// - kConnectDeadlineSeconds, 120 s for a connect as a whole (its probe,
///   its device list and the opening of the session).
/// - kConnectionSetUpSeconds, 120 s for setting up one connection: TCP (each
///   address within the connect time-out), the proxy's CONNECT and the TLS
///   handshake, however the peer drips them (ConnectionWatch); never past
///   the deadline of the work it belongs to.
/// - Sending: each write of a request finds room within the receive
///   time-out, and the request as a whole within the exchange's 900 s (and
///   the deadline of its work).
struct ReplyLimits
{
    static constexpr ULONG64 kMaxLargeReplyBytes = 512ull * 1024 * 1024;
    static constexpr ULONG64 kMaxSmallReplyBytes = 4ull * 1024 * 1024;
    /// The limit of the configured context, which a lease narrows.
    static constexpr ULONG64 kMaxReplyBytes = kMaxLargeReplyBytes;
    static constexpr std::size_t kMaxOccurs = 2000000;
    static constexpr unsigned int kMaxLevel = 10000;

    static constexpr std::size_t kMaxAttributesPerElement = 64;
    static constexpr std::size_t kMaxNamespacesPerElement = 32;
    static constexpr std::size_t kMaxAttributeNames = 256;
    static constexpr std::size_t kMaxNamespacesInScope = 256;
    static constexpr std::size_t kMaxReferenceIds = 4096;
    static constexpr std::size_t kMaxReferences = 4096;
    static constexpr std::uint64_t kReferenceCopySlack = 8 * 1024 * 1024;
    static constexpr unsigned int kMaxReferenceDepth = 8;

    static constexpr std::size_t kMaxHeadBytes = 64 * 1024;
    static constexpr std::size_t kMaxHeadLines = 100;
    static constexpr std::size_t kMaxHeadLineBytes = 8 * 1024;
    static constexpr std::size_t kMaxInterimHeads = 8;
    static constexpr std::size_t kMaxChunkLineBytes = 1024;
    static constexpr std::size_t kMaxTrailerLines = 32;

    static constexpr std::size_t kMaxNameLength = 128;
    static constexpr std::size_t kMaxIdLength = 128;
    static constexpr unsigned int kMaxDepth = 1000000;
    static constexpr std::size_t kRewriteBytes = 4 * 1024 * 1024;

    static constexpr int kLowSpeedWindowSeconds = 10;
    static constexpr std::uint64_t kLowSpeedBytes = 10 * 1024;
    static constexpr int kTransferTimeoutSeconds = 900;
    static constexpr int kConnectDeadlineSeconds = 120;
    static constexpr int kConnectionSetUpSeconds = 120;

    static constexpr ULONG64 maxBytesOf(ReplySize size)
    {
        return size == ReplySize::Small ? kMaxSmallReplyBytes : kMaxLargeReplyBytes;
    }

    static void applyTo(soap* context)
    {
        context->recv_maxlength = kMaxReplyBytes;
        context->maxoccurs = kMaxOccurs;
        context->maxlevel = kMaxLevel;
        context->transfer_timeout = kTransferTimeoutSeconds;
    }
};

} // namespace zel::webservice::client
