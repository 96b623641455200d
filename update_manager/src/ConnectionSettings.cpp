/*
 * Turns stored or just entered settings into the parameters of a connection, and those parameters
 * into the proxy choice for a download. The stored path reads the values, decrypts the proxy
 * password and then joins the path for entered values, so both follow the same rules.
 */
#include "ConnectionSettings.h"

#include "ServerAddress.h"
#include "StoredSettings.h"

#include <zel/qt/StringEncryption.h>

#include <QSettings>

namespace zel::update {

using mivex::client::ConnectionParameters;

ConnectionParameters readConnectionParameters(const QString& user, const QString& password)
{
    const QSettings store;
    const settings::Proxy proxy = settings::Proxy::readFrom(store);
    // The key comes from the same store as the encrypted password, so the two have to be read
    // together.
    return connectionParametersFor(
        settings::Server::readFrom(store), proxy,
        qt::decryptString(proxy.encryptedPassword, settings::connectionKey(store)), user, password);
}

ConnectionParameters connectionParametersFor(const settings::Server& server,
                                             const settings::Proxy& proxy,
                                             const QString& proxyPassword, const QString& user,
                                             const QString& password)
{
    ConnectionParameters p;
    if (isValidServerAddress(server.address, server.port)) {
        p.url = ((server.ssl ? QStringLiteral("https://") : QStringLiteral("http://"))
                 + hostForUrl(server.address) + QLatin1Char(':') + QString::number(server.port, 10))
                    .toStdString();
    } else {
        p.url = "127.0.0.1:80";
    }

    // Without a user name the password is dropped too, even if one was passed.
    if (!user.isEmpty()) {
        p.user = user.toStdString();
        p.password = password.toStdString();
    }

    // A proxy is taken only when it is enabled and valid; otherwise the
    // proxy fields stay empty and 0.
    p.useSystemConnectionSettings = proxy.useSystemConnectionSettings;
    // The system settings win over a proxy that is entered and enabled as well.
    if (!p.useSystemConnectionSettings && proxy.enabled
        && isValidServerAddress(proxy.address, proxy.port)) {
        p.proxyHost = proxy.address.toStdString();
        p.proxyPort = static_cast<std::uint16_t>(proxy.port);
        if (!proxy.userName.isEmpty()) {
            p.proxyUser = proxy.userName.toStdString();
            p.proxyPassword = proxyPassword.toStdString();
        }
    }
    return p;
}

qt::NetworkProxyChoice networkProxyFor(const ConnectionParameters& p)
{
    if (p.useSystemConnectionSettings)
        return qt::NetworkProxyChoice::system();
    // Relies on connectionParametersFor leaving host and port empty and 0 for a proxy that is off
    // or not valid; such parameters fall through to a direct route.
    if (!p.proxyHost.empty() && p.proxyPort != 0)
        return qt::NetworkProxyChoice::httpProxy(QString::fromStdString(p.proxyHost), p.proxyPort,
                                                 QString::fromStdString(p.proxyUser),
                                                 QString::fromStdString(p.proxyPassword));
    return qt::NetworkProxyChoice::direct();
}

} // namespace zel::update
