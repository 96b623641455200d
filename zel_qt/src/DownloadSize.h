#pragma once

#include <zel/qt/NetworkProxyChoice.h>

#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>

class QNetworkReply;
class QUrl;

namespace zel::qt {

/// Asks the server of a download link for the size of the file, with a HEAD
/// request through the download's proxy choice, without fetching it.
/// `known` follows only when the server names a size; a server that does
/// not, fails or takes longer than a few seconds leaves it unknown.
class DownloadSize : public QObject
{
    Q_OBJECT

public:
    explicit DownloadSize(const NetworkProxyChoice& proxy, QObject* parent = nullptr);
    ~DownloadSize() override;

    void query(const QUrl& link);

signals:
    void known(qint64 bytes);

private:
    void finished();

    QNetworkAccessManager network_;
    QPointer<QNetworkReply> reply_;
};

} // namespace zel::qt
