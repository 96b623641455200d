/*
 * Maps the kind of a connection failure, or the status number of a service reply, to one
 * translated sentence for the user. The sentences name the server or the proxy taken from the
 * connection parameters, whichever the kind concerns. Each text is translated with its
 * placeholders still in it and filled in afterwards, so that the lookup finds the same source text
 * for any server.
 */
#include "FailureText.h"

#include "ReplyStatus.h"

#include <QUrl>

namespace zel::update {

using mivex::client::ConnectionParameters;
using mivex::client::Failure;
using Kind = Failure::Kind;

namespace {

/// "host:port" of the endpoint, without an account.
QString serverOf(const ConnectionParameters& parameters)
{
    const QUrl url(QString::fromStdString(parameters.url), QUrl::StrictMode);
    if (url.host().isEmpty())
        return QString::fromStdString(parameters.url);
    const int port = url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
    return QStringLiteral("%1:%2").arg(url.host()).arg(port);
}

} // namespace

QString FailureText::noServer()
{
    return tr("No update server is set. Enter its address in the server settings.");
}

QString FailureText::cancelled()
{
    return tr("The check was cancelled.");
}

// Only two statuses have a sentence of their own; another number is shown as it came, so 42 ends
// in "the error code 42". The case labels need numberOf to be usable in constant expressions.
QString FailureText::serviceStatus(int status)
{
    using protocol::numberOf;
    using protocol::Status;
    switch (status) {
    case numberOf(Status::DatabaseError):
        return tr("The update server could not read its database.");
    case numberOf(Status::AccessDenied):
        return tr("The update server denied access to the version information.");
    default:
        return tr("The update server answered with the error code %1.").arg(status);
    }
}

// Builds both names first, then picks the sentence by kind. The kinds about the proxy name the
// proxy, a refused tunnel names both, and most others name the server.
QString FailureText::sentence(const Failure& failure, const ConnectionParameters& parameters)
{
    const QString server = serverOf(parameters);
    // Without a proxy in the parameters this is only ":0", which does no harm as long as just the
    // proxy kinds use it.
    const QString proxy = parameters.useSystemConnectionSettings
                              ? tr("the proxy of the system settings")
                              : QStringLiteral("%1:%2")
                                    .arg(QString::fromStdString(parameters.proxyHost))
                                    .arg(parameters.proxyPort);
    // There is no default, so a compiler can warn about a kind that is added later and not handled
    // here. A value that matches no case still gets the general sentence at the end.
    switch (failure.kind()) {
    case Kind::None:
        // Nothing failed, so there is nothing to say; callers must expect an empty string.
        return QString();
    case Kind::NotConnected:
        return tr("No session with the update server %1 is open.").arg(server);
    case Kind::InvalidAddress:
        return tr("The address of the update server, %1, is not valid. Check the server "
                  "settings.")
            .arg(server);
    case Kind::NameNotResolved:
        return tr("The name of the update server %1 cannot be found. Check the server address "
                  "and the network connection.")
            .arg(server);
    case Kind::ConnectionRefused:
        return tr("The update server %1 does not accept connections. Check the server address "
                  "and port, or whether the service is running.")
            .arg(server);
    case Kind::ConnectTimeout:
        return tr("The update server %1 did not respond in time. Check the network connection, "
                  "or whether a firewall blocks the port.")
            .arg(server);
    case Kind::ProxyUnreachable:
        return tr("The proxy server %1 cannot be reached. Check the proxy settings.").arg(proxy);
    case Kind::ProxyCredentials:
        return tr("The proxy server %1 did not accept the user name and password. Check them in "
                  "the proxy settings.")
            .arg(proxy);
    case Kind::ProxyRefusedTunnel:
        // Both names go into one arg call, which replaces them in a single pass, so a "%2" inside
        // the proxy's name would not be taken for a placeholder.
        return tr("The proxy server %1 does not let connections through to %2.").arg(proxy, server);
    case Kind::TlsHandshakeFailed:
        return tr("No secure connection to %1 could be made. Check whether the server uses SSL.")
            .arg(server);
    case Kind::CertificateUntrusted:
        return tr("The certificate of %1 is not trusted on this computer.").arg(server);
    case Kind::CertificateExpired:
        return tr("The certificate of %1 has expired or is not valid yet (check the computer's "
                  "clock).")
            .arg(server);
    case Kind::CertificateWrongName:
        return tr("The certificate of %1 is issued for another name.").arg(server);
    case Kind::HttpError:
    case Kind::RequestTooLarge: // the update manager sends no large requests
        return tr("The web server at %1 refused the request. Check the server address and port.")
            .arg(server);
    case Kind::NotMivexService:
        return tr("%1 is not an update server. Check the server address and port.").arg(server);
    case Kind::NoMivexDevice:
        return tr("The server %1 offers no update repository.").arg(server);
    case Kind::SessionRefused:
        return tr("The update server %1 refused the session.").arg(server);
    case Kind::ReplyTimeout:
        return tr("The update server %1 accepted the request but did not answer in time.")
            .arg(server);
    case Kind::ConnectionLost:
        return tr("The connection to %1 broke off during the exchange.").arg(server);
    case Kind::ReplyTooLarge:
        return tr("The reply of %1 is larger than this program accepts.").arg(server);
    case Kind::ServiceFault:
        return tr("The update server %1 reported an error.").arg(server);
    case Kind::Cancelled:
        return cancelled();
    case Kind::Other:
        break;
    }
    return tr("The exchange with %1 failed.").arg(server);
}

} // namespace zel::update
