#pragma once

#include <zel/mivex/client/Mivex.h>
#include <zel/qt/NetworkProxyChoice.h>

#include "StoredSettings.h"

#include <QString>

namespace zel::update {

/// The connection parameters that the settings store gives now: endpoint
/// from group "tolserver" ("127.0.0.1:80" when no valid address is stored),
/// proxy from group "ProxyServer", and the account `user`/`password` when
/// `user` is not empty.
mivex::client::ConnectionParameters readConnectionParameters(const QString& user,
                                                             const QString& password);

/// The same from values that need not be stored yet (those of the options
/// page): the proxy password in clear, as it is entered.
mivex::client::ConnectionParameters connectionParametersFor(const settings::Server& server,
                                                            const settings::Proxy& proxy,
                                                            const QString& proxyPassword,
                                                            const QString& user = {},
                                                            const QString& password = {});

/// The route a download takes to follow the same proxy choice as a
/// connection with `parameters`.
qt::NetworkProxyChoice networkProxyFor(const mivex::client::ConnectionParameters& parameters);

} // namespace zel::update
