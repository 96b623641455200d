/*
 * Turns a failed network reply into one translated phrase. An HTTP status of 400 or more decides
 * first, with the server's own reason phrase added if it says something unusual; otherwise the Qt
 * error code picks the text. The result has no final full stop and may hold text from the server,
 * so whoever shows it should treat it as plain text.
 */
#include "NetworkFailure.h"

#include <QNetworkReply>

namespace zel::qt {
namespace {

constexpr int maxWordsLength = 80;

/// The reason phrase of an HTTP error status when it says more than the
/// standard one ("Not Found"), in one line and cut short; empty otherwise.
QString serverWords(const QNetworkReply& reply)
{
    static const QStringList standard{QStringLiteral("Bad Request"),
                                      QStringLiteral("Unauthorized"),
                                      QStringLiteral("Forbidden"),
                                      QStringLiteral("Not Found"),
                                      QStringLiteral("Gone"),
                                      QStringLiteral("Proxy Authentication Required"),
                                      QStringLiteral("Internal Server Error"),
                                      QStringLiteral("Bad Gateway"),
                                      QStringLiteral("Service Unavailable"),
                                      QStringLiteral("Gateway Timeout")};
    QString words = reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    // Control and format characters become spaces rather than vanish, so a tab or line break
    // between two words does not join them. `simplified` then collapses the runs and trims the
    // ends.
    for (QChar& c : words)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = QLatin1Char(' ');
    words = words.simplified();
    // Compared without regard to case, so "NOT FOUND" adds nothing either.
    if (words.isEmpty() || standard.contains(words, Qt::CaseInsensitive))
        return QString();
    // The limit does not count the dots: a phrase of 100 characters is shown as its first 80 and
    // "...", 83 in all.
    return words.size() > maxWordsLength ? words.left(maxWordsLength) + QStringLiteral("...")
                                         : words;
}

// Expects a status of 400 or more. The specific codes come first; what is left below 500, such as
// 429, falls through to the general refusal.
QString httpReason(int status)
{
    if (status == 404 || status == 410)
        return NetworkFailure::tr("the server has no file at this address (HTTP %1)").arg(status);
    if (status == 401 || status == 403)
        return NetworkFailure::tr("the server refuses access to the file (HTTP %1)").arg(status);
    if (status == 407)
        return NetworkFailure::tr("the proxy did not accept the user name and password (HTTP 407)");
    if (status >= 500)
        return NetworkFailure::tr("the server has a problem of its own (HTTP %1)").arg(status);
    return NetworkFailure::tr("the server refused the request (HTTP %1)").arg(status);
}

} // namespace

QString NetworkFailure::reasonOf(const QNetworkReply& reply)
{
    // Without an HTTP response the attribute is empty and gives 0, which leads to the error codes
    // below.
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 400) {
        // The server's own words, where it has more to say, as they are.
        const QString words = serverWords(reply);
        const QString reason = httpReason(status);
        // Both arguments are filled in by one call, so a "%1" within the server's words is not
        // taken for a placeholder.
        return words.isEmpty() ? reason : tr("%1: \"%2\"").arg(reason, words);
    }
    switch (reply.error()) {
    case QNetworkReply::ConnectionRefusedError:
        return tr("the server refused the connection");
    case QNetworkReply::HostNotFoundError:
        return tr("the server's name was not found");
    case QNetworkReply::TimeoutError:
    // Qt reports an expired transfer time-out as a cancelled operation. A deliberate abort gives
    // the same code, so callers must tell a user's cancel apart before they ask for a reason.
    case QNetworkReply::OperationCanceledError: // the transfer time-out
        return tr("the server sent no data for too long");
    case QNetworkReply::RemoteHostClosedError:
        return tr("the server closed the connection too early");
    case QNetworkReply::SslHandshakeFailedError:
        return tr("no secure connection to the server could be made");
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return tr("the proxy cannot be reached");
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return tr("the proxy did not accept the user name and password");
    case QNetworkReply::TooManyRedirectsError:
    // These come with a redirect status below 400, so the HTTP branch above does not catch them.
    case QNetworkReply::InsecureRedirectError:
        return tr("the server redirected the download too often or to an insecure address");
    default:
        // The number keeps errors without a text of their own distinguishable.
        return tr("network error %1").arg(int(reply.error()));
    }
}

} // namespace zel::qt
