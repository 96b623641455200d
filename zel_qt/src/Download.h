#pragma once

#include <zel/qt/NetworkProxyChoice.h>

#include <QCryptographicHash>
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
/// redirection from https to http is refused.
///
/// A release file is whole or absent. The bytes go to a temporary file in
/// the target directory ("name.part"), which gets the file's own name only
/// when the download is complete: the announced length arrived, or the
/// chunked body ended as it should. A download without any length is saved
/// too, with `sizeChecked` false. A failed or cancelled download leaves no
/// file behind; one that is killed leaves only its temporary file, which the
/// next start in that directory resumes (a Range request with If-Range, when
/// it is the same link and the server gave a validator) or removes.
///
/// The file takes the name from the link. A file of that name is taken as
/// the same download made before only when the record of our own completed
/// download (link, size, validator, SHA-256) matches what the server
/// announces and the file still has that hash, and it is a regular file,
/// not a symbolic link. Otherwise the file is numbered ("name (1).ext") when
/// the name is taken.
class Download : public QObject
{
    Q_OBJECT

public:
    explicit Download(const NetworkProxyChoice& proxy, QObject* parent = nullptr);
    ~Download() override;

    /// Time without any data after which the download fails; 0 disables it.
    void setStallTimeout(int milliseconds) { stallTimeout_ = milliseconds; }
    /// Where the records of completed and interrupted downloads are kept;
    /// the user's own record file unless set.
    void setRecordFile(const QString& file) { recordFile_ = file; }

    /// Starts the download of `link` into `directory`, under a file name made
    /// from the link (`fallbackName` when it has none). False, with
    /// `errorString`, when it is refused before any traffic.
    bool start(const QUrl& link, const QString& directory, const QString& fallbackName);
    void cancel();

    /// The name that the file gets from the link; known after `start`.
    QString fileName() const { return name_; }
    /// The file that was written (or reused); known once the download succeeded.
    QString filePath() const { return finalPath_; }
    /// True when an existing complete file was taken instead of a transfer.
    bool reusedExistingFile() const { return reused_; }
    /// False when the server announced no length and sent no chunked body,
    /// so that nothing told whether the file arrived whole.
    bool sizeChecked() const { return sizeChecked_; }
    /// Bytes taken over from an interrupted download of the same file.
    qint64 resumedFrom() const { return resumedFrom_; }
    QString errorString() const { return error_; }
    /// True when the download ended because `cancel` was called.
    bool wasCancelled() const { return cancelled_; }

signals:
    /// `total` is -1 while the size is not known.
    void progress(qint64 received, qint64 total);
    /// Emitted once; on false `errorString` says why.
    void finished(bool ok);

private:
    /// Resumes or removes what an interrupted download left in the directory.
    void takeUpInterrupted(const QUrl& link);
    bool openPartFile();
    bool reuseRecordedFile(qint64 announced, const QString& validator);
    /// Chooses the file once the server has answered with success: false
    /// when the download has ended here (reused, or no file could be made).
    bool chooseFile();
    void onReadyRead();
    void onFinished();
    /// Gives the complete temporary file its own name; false, with the
    /// failure reported, when that cannot be done.
    bool publish();
    QString writeError() const;
    void abortReply();
    void discardPart();
    void fail(const QString& error);

    QNetworkAccessManager network_;
    QPointer<QNetworkReply> reply_;
    QFile file_;
    QCryptographicHash hash_{QCryptographicHash::Sha256};
    QString error_;
    QString directory_;
    QString name_;
    QString url_;
    QString recordFile_;
    QString partPath_;
    QString finalPath_;
    QString validator_;
    qint64 expected_ = -1;
    qint64 written_ = 0;
    qint64 resumedFrom_ = 0;
    bool reused_ = false;
    bool ended_ = false;
    bool sizeChecked_ = true;
    int stallTimeout_ = 60000;
    bool cancelled_ = false;
};

} // namespace zel::qt
