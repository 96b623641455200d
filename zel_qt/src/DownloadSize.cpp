/*
 * Sends one HEAD request at a time and reports the content length of a successful answer through a
 * signal. Any other outcome is silent, so a caller needs a text of its own for the unknown size.
 */
#include "DownloadSize.h"

#include "Download.h"

#include <QNetworkReply>
#include <QNetworkRequest>

namespace zel::qt {
namespace {
constexpr int queryTimeoutMs = 5000;
} // namespace

DownloadSize::DownloadSize(const NetworkProxyChoice& proxy, QObject* parent) : QObject(parent)
{
    applyProxyChoice(network_, proxy);
}

DownloadSize::~DownloadSize()
{
    // Disconnected first, because `abort` emits `finished`, which would otherwise call back into
    // an object under destruction.
    if (reply_) {
        reply_->disconnect(this);
        reply_->abort();
    }
}

void DownloadSize::query(const QUrl& link)
{
    // While a reply still exists, a further query is ignored.
    if (!isDownloadableLink(link) || reply_)
        return;
    QNetworkRequest request(link);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(queryTimeoutMs);
    reply_ = network_.head(request);
    connect(reply_, &QNetworkReply::finished, this, &DownloadSize::finished);
}

void DownloadSize::finished()
{
    QNetworkReply* reply = reply_;
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    bool valid = false;
    // `valid` stays false when the header is missing or not a number.
    const qint64 bytes = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&valid);
    if (reply->error() == QNetworkReply::NoError && status >= 200 && status < 300 && valid
        && bytes > 0)
        emit known(bytes);
}

} // namespace zel::qt
