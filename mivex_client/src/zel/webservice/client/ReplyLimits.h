#pragma once

#include "stdsoap2.h"

#include <cstddef>

namespace zel::webservice::client {

/// Bounds on what one reply may cost, set on the configured context of every
/// connection (and so on every pooled copy of it). They let the largest
/// replies of real repositories through and cut a hostile or broken reply
/// off at a known cost:
///
/// - kMaxReplyBytes (recv_maxlength), 512 MiB per reply, HTTP head included.
///   A model of 256 MiB arrives as about 342 MiB of base64, so models up to
///   about 380 MiB fit. A reply that goes on beyond it, a multi-GiB body for
///   one, fails with SOAP_EOF once the limit is read; the decoded bytes held
///   by then are at most 3/4 of it.
/// - kMaxOccurs (maxoccurs), 2,000,000 entries per sequence. The runtime's
///   default of 100,000 is below the revision list of a repository with
///   1,000,000 models (four parallel sequences of that length); twice that
///   stops a reply of ten million elements with SOAP_OCCURS. The runtime
///   reads a few hundred thousand sequence entries per second, so the bound
///   also caps the time such a reply can take.
/// - kMaxLevel (maxlevel), the runtime's 10,000 levels of nesting; our
///   messages use fewer than ten, and deeper input fails with SOAP_LEVEL.
/// - kTransferTimeoutSeconds (transfer_timeout), 900 s for the whole
///   exchange. The receive time-out bounds each read only, so a server that
///   drips one byte every few seconds would otherwise hold a call, and the
///   keep-alive thread, for ever. 15 minutes carry a 256 MiB model over a
///   link of about 3 Mbit/s.
struct ReplyLimits
{
    static constexpr ULONG64 kMaxReplyBytes = 512ull * 1024 * 1024;
    static constexpr std::size_t kMaxOccurs = 2000000;
    static constexpr unsigned int kMaxLevel = 10000;
    static constexpr int kTransferTimeoutSeconds = 900;

    static void applyTo(soap* context)
    {
        context->recv_maxlength = kMaxReplyBytes;
        context->maxoccurs = kMaxOccurs;
        context->maxlevel = kMaxLevel;
        context->transfer_timeout = kTransferTimeoutSeconds;
    }
};

} // namespace zel::webservice::client
