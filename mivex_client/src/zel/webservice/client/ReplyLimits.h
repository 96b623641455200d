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
///   against the same limit as the bytes received.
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
/// Time:
/// - The connect time-out (2 s) and the receive time-out (60 s, the wait
///   for a reply to begin and for each read) stay as they are.
/// - Low-speed floor: once a reply has begun, every window of
///   kLowSpeedWindowSeconds, 10 s, must bring at least kLowSpeedBytes,
///   10 KiB (1 KiB/s, 8 kbit/s), until the reply ends; a slower reply is
///   abandoned at the end of the window.
/// - kTransferTimeoutSeconds (transfer_timeout), 900 s for one exchange as a
///   whole: 15 minutes carry a 256 MiB model over a link of about 3 Mbit/s.
/// - kConnectDeadlineSeconds, 120 s for a connect as a whole (its probe,
///   its device list and the opening of the session).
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
    static constexpr unsigned int kMaxReferenceDepth = 8;

    static constexpr int kLowSpeedWindowSeconds = 10;
    static constexpr std::uint64_t kLowSpeedBytes = 10 * 1024;
    static constexpr int kTransferTimeoutSeconds = 900;
    static constexpr int kConnectDeadlineSeconds = 120;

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
