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
    ConnectionParameters p;

    const settings::Server server = settings::Server::readFrom(store);
    if (isValidServerAddress(server.address, server.port)) {
        p.url = ((server.ssl ? QStringLiteral("https://") : QStringLiteral("http://"))
                 + hostForUrl(server.address) + QLatin1Char(':') + QString::number(server.port, 10))
                    .toStdString();
    } else {
        p.url = "127.0.0.1:80";
    }

    if (!user.isEmpty()) {
        p.user = user.toStdString();
        p.password = password.toStdString();
    }

    // A proxy is taken only when it is enabled and valid; otherwise the
    // proxy fields stay empty and 0.
    const settings::Proxy proxy = settings::Proxy::readFrom(store);
    p.useSystemConnectionSettings = proxy.useSystemConnectionSettings;
    if (!p.useSystemConnectionSettings && proxy.enabled
        && isValidServerAddress(proxy.address, proxy.port)) {
        p.proxyHost = proxy.address.toStdString();
        p.proxyPort = static_cast<std::uint16_t>(proxy.port);
        if (!proxy.userName.isEmpty()) {
            p.proxyUser = proxy.userName.toStdString();
            p.proxyPassword =
                qt::decryptString(proxy.encryptedPassword, settings::connectionKey(store))
                    .toStdString();
        }
    }
    return p;
}

qt::NetworkProxyChoice networkProxyFor(const ConnectionParameters& p)
{
    if (p.useSystemConnectionSettings)
        return qt::NetworkProxyChoice::system();
    if (!p.proxyHost.empty() && p.proxyPort != 0)
        return qt::NetworkProxyChoice::httpProxy(QString::fromStdString(p.proxyHost), p.proxyPort,
                                                 QString::fromStdString(p.proxyUser),
                                                 QString::fromStdString(p.proxyPassword));
    return qt::NetworkProxyChoice::direct();
}

} // namespace zel::update
