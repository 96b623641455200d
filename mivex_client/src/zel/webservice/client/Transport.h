#pragma once

#include <atomic>
#include <string>

struct soap;

namespace zel::webservice::client {

/// Selects, for the whole process, the transport that applies the system's
/// connection settings. Written by every DeviceManager constructor, read by
/// every lease.
extern std::atomic<bool> useWinInetTransport;

namespace transport {

/// HTTP behaviour every context of this library shares: no compression is
/// offered and a compressed reply is refused, proxy credentials go to the
/// proxy only, and writing to a socket the peer closed raises no SIGPIPE.
void installHttpPolicy(soap* context);

/// Gives a failed exchange whose reply this policy refused its own fault
/// text; false when the failure has another cause.
bool describeRefusedReply(soap* context);

/// Makes `context` a TLS client that verifies the server of `url` against the
/// system's trusted CAs (OpenSSL's default paths) and checks its host name.
/// Returns false, with the reason in the context's fault, when that fails.
bool setUpTlsClient(soap* context, const std::string& url);

/// Per-lease preparation: when the system's connection settings are chosen,
/// makes sure the leased context sends through the system-settings transport.
void prepareLease(soap* context);

/// Host part of an endpoint URL ("https://host:port/path" gives "host").
std::string hostOf(const std::string& url);

} // namespace transport
} // namespace zel::webservice::client
