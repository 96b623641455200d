#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace zel::qt {

/// What we know of one file that a Download made: where it came from, how
/// large it is, the server's validator (a strong ETag or Last-Modified) and,
/// once it is complete, its SHA-256. An interrupted download is recorded by
/// its temporary file, with the name it was to get.
struct DownloadRecord
{
    QString url;
    qint64 size = -1; ///< -1: not known
    QString validator;
    QByteArray sha256; ///< hex; empty while the download is not complete
    QString finalName; ///< of an interrupted download: the name it was to get
};

/// The records of this user's downloads, in one JSON file, keyed by the
/// absolute path of the file each describes. Files that no record names are
/// never taken for a download of ours, and never removed.
class DownloadRecords
{
public:
    /// The records in `file`; the user's own record file when empty.
    explicit DownloadRecords(QString file = {});

    std::optional<DownloadRecord> find(const QString& path) const;
    /// Records of interrupted downloads whose temporary file lies in `directory`,
    /// by the temporary file's path.
    QList<QPair<QString, DownloadRecord>> interruptedIn(const QString& directory) const;
    /// False when the record file cannot be written.
    bool put(const QString& path, const DownloadRecord& record);
    void remove(const QString& path);

private:
    QString file_;
};

} // namespace zel::qt
