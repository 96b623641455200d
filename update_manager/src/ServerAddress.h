#pragma once

#include <QString>

namespace zel::update {

/// True when `address` and `port` make a usable server or proxy address:
/// the address is a non-empty host name or IP address (IPv6 with or without
/// brackets) that QUrl accepts in strict mode, and the port is 0 to 65535.
///
/// This is the one test for server and proxy addresses. QUrl's own
/// validity does not serve: it rejects "192.168.1.5:80" as a relative path,
/// reads "myhost:8080" as a scheme, and keeps a URL valid after silently
/// dropping a host such as "bad host".
bool isValidServerAddress(const QString& address, int port);

/// The address as it goes into a URL: an IPv6 address gets brackets.
QString hostForUrl(const QString& address);

} // namespace zel::update
