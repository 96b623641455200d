#pragma once

#include <QString>

class QNetworkAccessManager;

namespace zel::qt {

/// How a download reaches the network: like the desktop's proxy settings,
/// through one given HTTP proxy, or directly.
struct NetworkProxyChoice
{
    enum class Kind { System, HttpProxy, Direct };

    Kind kind = Kind::System;
    QString host;
    quint16 port = 0;
    QString user;
    QString password;

    static NetworkProxyChoice system() { return {}; }
    static NetworkProxyChoice direct() { return {Kind::Direct, {}, 0, {}, {}}; }
    static NetworkProxyChoice httpProxy(const QString& host, quint16 port, const QString& user,
                                        const QString& password)
    {
        return {Kind::HttpProxy, host, port, user, password};
    }

    friend bool operator==(const NetworkProxyChoice& a, const NetworkProxyChoice& b)
    {
        return a.kind == b.kind && a.host == b.host && a.port == b.port && a.user == b.user
               && a.password == b.password;
    }
};

/// Makes every request of `manager` follow `choice`.
void applyProxyChoice(QNetworkAccessManager& manager, const NetworkProxyChoice& choice);

} // namespace zel::qt
