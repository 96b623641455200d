/*
 * Keeps download records in a JSON file that is read anew for each operation, so nothing is cached
 * between calls. Lookups convert the stored objects back to records; changes load the whole set,
 * alter it in memory and write it back in one piece. Keys are absolute paths, so callers may pass
 * relative ones to find, store or remove a record.
 */
#include "DownloadRecords.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

namespace zel::qt {
namespace {

// A file that cannot be opened or does not parse as a JSON object reads as an empty set of
// records.
QJsonObject load(const QString& file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(in.readAll()).object();
}

DownloadRecord recordOf(const QJsonObject& o)
{
    DownloadRecord r;
    r.url = o.value(QLatin1String("url")).toString();
    // A missing or non-numeric size becomes -1, the mark for an unknown size.
    r.size = o.value(QLatin1String("size")).toInteger(-1);
    r.validator = o.value(QLatin1String("validator")).toString();
    r.sha256 = o.value(QLatin1String("sha256")).toString().toLatin1();
    r.finalName = o.value(QLatin1String("finalName")).toString();
    return r;
}

QJsonObject objectOf(const DownloadRecord& r)
{
    QJsonObject o;
    o.insert(QLatin1String("url"), r.url);
    o.insert(QLatin1String("size"), r.size);
    o.insert(QLatin1String("validator"), r.validator);
    // Empty fields are left out; reading them back gives empty values again, so the round trip
    // loses nothing.
    if (!r.sha256.isEmpty())
        o.insert(QLatin1String("sha256"), QString::fromLatin1(r.sha256));
    if (!r.finalName.isEmpty())
        o.insert(QLatin1String("finalName"), r.finalName);
    return o;
}

bool save(const QString& file, const QJsonObject& records)
{
    QDir().mkpath(QFileInfo(file).absolutePath());
    // The new content replaces the old file only at `commit`, which also fails if an earlier write
    // failed. Until then the previous records stay intact.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    out.write(QJsonDocument(records).toJson(QJsonDocument::Compact));
    return out.commit();
}

} // namespace

DownloadRecords::DownloadRecords(QString file) : file_(std::move(file))
{
    if (file_.isEmpty())
        file_ = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)
                + QLatin1String("/downloads.json");
}

std::optional<DownloadRecord> DownloadRecords::find(const QString& path) const
{
    const QJsonObject records = load(file_);
    const QJsonValue value = records.value(QFileInfo(path).absoluteFilePath());
    if (!value.isObject())
        return std::nullopt;
    return recordOf(value.toObject());
}

QList<QPair<QString, DownloadRecord>> DownloadRecords::interruptedIn(const QString& directory) const
{
    QList<QPair<QString, DownloadRecord>> found;
    const QString dir = QDir(directory).absolutePath();
    const QJsonObject records = load(file_);
    for (auto it = records.begin(); it != records.end(); ++it) {
        const DownloadRecord record = recordOf(it.value().toObject());
        // A final name marks an interrupted download. The folder must match exactly, so files in
        // subfolders are not reported.
        if (!record.finalName.isEmpty() && QFileInfo(it.key()).absolutePath() == dir)
            found.append({it.key(), record});
    }
    return found;
}

bool DownloadRecords::put(const QString& path, const DownloadRecord& record)
{
    // A link whose target is gone fails the `exists` test below, so the link test keeps its
    // record. `erase` returns the next position, which is why only the other branch advances.
    QJsonObject records = load(file_);
    // Records of files that are gone describe nothing any more.
    for (auto it = records.begin(); it != records.end();)
        it = QFileInfo::exists(it.key()) || QFileInfo(it.key()).isSymLink() ? it + 1
                                                                            : records.erase(it);
    // Inserted after the clean-up, so the new record stays even if its file does not exist yet. An
    // older record for the same path is replaced.
    records.insert(QFileInfo(path).absoluteFilePath(), objectOf(record));
    return save(file_, records);
}

void DownloadRecords::remove(const QString& path)
{
    QJsonObject records = load(file_);
    // The file is rewritten only when there was a record to drop.
    if (records.contains(QFileInfo(path).absoluteFilePath())) {
        records.remove(QFileInfo(path).absoluteFilePath());
        save(file_, records);
    }
}

} // namespace zel::qt
