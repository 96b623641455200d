#pragma once

#include <atomic>
#include <string>

struct soap;

namespace zel::webservice::client {

/// Selects, for the whole process, the transport that applies the system's
/// connection settings. Written by every DeviceManager constructor, read by
/// every lease; what that means for two connections is told at
/// `ConnectionParameters::useSystemConnectionSettings` (Mivex.h).
extern std::atomic<bool> useWinInetTransport;

namespace transport {

/// HTTP behaviour every context of this library shares: no compression is
/// offered and a compressed reply is refused, proxy credentials go to the
/// proxy only (never into a CONNECT tunnel), writing to a socket the peer
/// closed raises no SIGPIPE, and TLS is opened only with a client made by
/// setUpTlsClient().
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

/// Per-lease preparation: the HTTP policy, and, when the system's connection
/// settings are chosen, the system-settings transport.
void prepareLease(soap* context);

/// True for an "https:" URL, in any case.
bool isHttpsUrl(const char* url);

/// Host part of an endpoint URL ("https://host:port/path" gives "host").
std::string hostOf(const std::string& url);

} // namespace transport
} // namespace zel::webservice::client
