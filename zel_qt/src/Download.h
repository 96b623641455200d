#pragma once

#include <zel/qt/NetworkProxyChoice.h>

#include <QFile>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QUrl>

class QNetworkReply;

namespace zel::qt {

/// True for an absolute http or https link with a host: the only links that
/// are ever downloaded.
bool isDownloadableLink(const QUrl& link);

/// A file name for what `link` points to that is safe to create in a
/// download folder: the last path segment without any directory part,
/// characters other than letters, digits, space and "._-+()" replaced by
/// "_", no leading or trailing dots or spaces, at most 120 characters.
/// When nothing usable is left, `fallback` (made safe the same way).
QString safeDownloadFileName(const QUrl& link, const QString& fallback);

/// Saves one http or https resource into a directory, into a new file (never
/// over an existing one), through the given proxy choice. Following a
/// redirection from https to http is refused. A failed or cancelled
/// download leaves no file behind.
///
/// The file takes the name from the link. When a file of that name is
/// already there and has exactly the size that the server announces for a
/// successful reply, it is taken as the same download made before: the
/// transfer stops and that file is the result, instead of a numbered copy.
/// Otherwise the file is created only once the server has answered with
/// success, numbered ("name (1).ext") when the name is taken.
class Download : public QObject
{
    Q_OBJECT

public:
    explicit Download(const NetworkProxyChoice& proxy, QObject* parent = nullptr);
    ~Download() override;

    /// Time without any data after which the download fails; 0 disables it.
    void setStallTimeout(int milliseconds) { stallTimeout_ = milliseconds; }

    /// Starts the download of `link` into `directory`, under a file name made
    /// from the link (`fallbackName` when it has none). False, with
    /// `errorString`, when it is refused before any traffic.
    bool start(const QUrl& link, const QString& directory, const QString& fallbackName);
    void cancel();

    /// The name that the file gets from the link; known after `start`.
    QString fileName() const { return name_; }
    /// The file that was written (or reused); known once data arrived.
    QString filePath() const { return file_.fileName(); }
    /// True when an existing complete file was taken instead of a transfer.
    bool reusedExistingFile() const { return reused_; }
    QString errorString() const { return error_; }
    /// True when the download ended because `cancel` was called.
    bool wasCancelled() const { return cancelled_; }

signals:
    /// `total` is -1 while the size is not known.
    void progress(qint64 received, qint64 total);
    /// Emitted once; on false `errorString` says why.
    void finished(bool ok);

private:
    bool openNewFile(const QString& directory, const QString& name);
    /// Chooses the file once the server has answered with success: false
    /// when the download has ended here (reused, or no file could be made).
    bool chooseFile();
    void onReadyRead();
    void onFinished();
    /// Why writing the file failed, from the file's own error.
    QString writeError() const;
    void fail(const QString& error);

    QNetworkAccessManager network_;
    QPointer<QNetworkReply> reply_;
    QFile file_;
    QString error_;
    QString directory_;
    QString name_;
    bool reused_ = false;
    bool ended_ = false;
    int stallTimeout_ = 60000;
    bool cancelled_ = false;
};

} // namespace zel::qt
