#pragma once

#include "zel/webservice/client/ReplyGuard.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

struct soap;

namespace zel::webservice::client {

/// Selects, for the whole process, the transport that applies the system's
/// connection settings. Written by every DeviceManager constructor, read by
/// every lease; what that means for two connections is told at
/// `ConnectionParameters::useSystemConnectionSettings` (Mivex.h).
extern std::atomic<bool> useWinInetTransport;

namespace transport {

/// Sets up the runtime's process-wide state (the start-up of its TLS
/// library) once, whichever thread comes first; every context is made after
/// it. The runtime would otherwise do it in the first contexts it makes,
/// unguarded, on whichever threads make them at once.
void prepareRuntime();

/// HTTP behaviour every context of this library shares: no compression is
/// offered and a compressed reply is refused from its head, before any of
/// its body is read, proxy credentials go to the proxy only (never into a
/// CONNECT tunnel), writing to a socket the peer closed raises no SIGPIPE,
/// TLS is opened only with a client made by setUpTlsClient(), and every
/// reply is watched by a ReplyGuard (the bounds of ReplyLimits.h).
void installHttpPolicy(soap* context);

/// Makes `context` a TLS client (1.2 or newer) that verifies the server of
/// `url` against the system's trusted CAs (OpenSSL's default paths, which
/// SSL_CERT_FILE and SSL_CERT_DIR can point elsewhere) and lets OpenSSL check
/// its host name in the handshake. Returns false, with the reason in the
/// context's fault, when that fails.
bool setUpTlsClient(soap* context, const std::string& url);

/// Points the name check of the context's TLS client at `host` (a DNS name
/// or an IP address). False, with the reason in the fault, for a name that
/// cannot be checked (empty, or with an embedded NUL).
bool expectServerName(soap* context, const std::string& host);

/// Per-lease preparation: the HTTP policy, the size limit of the reply to
/// come, the deadline of the work the exchange belongs to (none: only the
/// time-outs), and, when the system's connection settings are chosen, the
/// system-settings transport.
void prepareLease(soap* context, std::uint64_t maxReplyBytes,
                  std::optional<std::chrono::steady_clock::time_point> deadline);
/// The same for a large reply and no deadline.
void prepareLease(soap* context);

/// Why the policy refused the last reply (compression, or a bound of
/// ReplyLimits.h passed); empty when it did not.
std::string refusalOf(soap* context);
/// What that refusal is about (ReplyGuard::Refusal); None when there was none.
ReplyGuard::Refusal refusalKindOf(soap* context);

} // namespace transport
} // namespace zel::webservice::client
