/*
 * Tests a host and port with QUrl's strict host parser and brackets IPv6 addresses for use in a
 * URL.
 */
#include "ServerAddress.h"

#include <QUrl>

namespace zel::update {

bool isValidServerAddress(const QString& address, int port)
{
    if (address.isEmpty() || port < 0 || port > 65535)
        return false;
    QUrl url;
    url.setHost(address, QUrl::StrictMode);
    // A host that setHost refuses is dropped, not reported.
    return url.isValid() && !url.host().isEmpty();
}

QString hostForUrl(const QString& address)
{
    // "::1" becomes "[::1]", while "[::1]" and "myhost" stay as they are.
    const bool bareIpv6 =
        address.contains(QLatin1Char(':')) && !address.startsWith(QLatin1Char('['));
    return bareIpv6 ? QLatin1Char('[') + address + QLatin1Char(']') : address;
}

} // namespace zel::update
