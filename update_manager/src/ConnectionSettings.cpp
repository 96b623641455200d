#include "ConnectionSettings.h"

#include "ApplicationIdentity.h"
#include "ServerAddress.h"

#include <zel/qt/StringEncryption.h>

#include <QSettings>

namespace zel::update {

using mivex::client::ConnectionParameters;

ConnectionParameters readConnectionParameters(const QString& user, const QString& password)
{
    QSettings settings;
    ConnectionParameters p;

    settings.beginGroup(QStringLiteral("tolserver"));
    const QString address = settings.value(QStringLiteral("address")).toString();
    const int port = settings.value(QStringLiteral("port"), 0).toInt();
    const bool ssl = settings.value(QStringLiteral("ssl"), false).toBool();
    // The key is assembled only here, at run time: the store key, then the
    // stored user name up to its first zero byte.
    const QByteArray userName = settings.value(QStringLiteral("username")).toString().toUtf8();
    const QByteArray key = storeKey() + QByteArray(userName.constData());
    settings.endGroup();

    if (isValidServerAddress(address, port)) {
        p.url = ((ssl ? QStringLiteral("https://") : QStringLiteral("http://")) + hostForUrl(address)
                 + QLatin1Char(':') + QString::number(port, 10))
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
    settings.beginGroup(QStringLiteral("ProxyServer"));
    p.useSystemConnectionSettings =
        settings.value(QStringLiteral("useIEConnectionSettings"), true).toBool();
    if (!p.useSystemConnectionSettings && settings.value(QStringLiteral("enabled"), false).toBool()) {
        const QString proxyAddress = settings.value(QStringLiteral("address")).toString();
        const int proxyPort = settings.value(QStringLiteral("port"), 0).toInt();
        if (isValidServerAddress(proxyAddress, proxyPort)) {
            p.proxyHost = proxyAddress.toStdString();
            p.proxyPort = static_cast<std::uint16_t>(proxyPort);
            const QString proxyUser = settings.value(QStringLiteral("username")).toString();
            if (!proxyUser.isEmpty()) {
                p.proxyUser = proxyUser.toStdString();
                p.proxyPassword =
                    qt::decryptString(settings.value(QStringLiteral("password")).toByteArray(), key)
                        .toStdString();
            }
        }
    }
    settings.endGroup();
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
