/*
 * Fetches one http or https resource into a part file and gives it its final name only once it is
 * complete. start() checks the link, takes up a recorded leftover and sends the request.
 * onReadyRead() lets chooseFile() decide from the answer's status and headers between reusing,
 * resuming and starting afresh, then writes and hashes the bytes; onFinished() checks the count
 * and hands over to publish(). Each reported end sets ended_ before emitting finished(), so that
 * later reply signals do nothing. A non-empty partPath_ marks a file that discardPart() may
 * delete.
 */
#include "Download.h"

#include "DownloadRecords.h"
#include "NetworkFailure.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zel::qt {
namespace {

constexpr int maxFileNameLength = 120;
// Bounds the numbered names tried, for the part file as well as for the final name, so that a
// crowded folder ends in an error.
constexpr int maxNameAttempts = 1000;
const QLatin1String partSuffix(".part");

bool isSafeCharacter(QChar c)
{
    return c.isLetterOrNumber() || QStringLiteral(" ._-+()").contains(c);
}

QString cleaned(QString name)
{
    for (QChar& c : name)
        if (!isSafeCharacter(c))
            c = QLatin1Char('_');
    // No hidden files, no "." or "..", nothing a shell or a file manager
    // would trim differently.
    while (!name.isEmpty() && (name.front() == QLatin1Char('.') || name.front().isSpace()))
        name.remove(0, 1);
    while (!name.isEmpty() && (name.back() == QLatin1Char('.') || name.back().isSpace()))
        name.chop(1);
    // The extension survives the cut: 200 characters ending in ".zip" become the first 116, a dot
    // and "zip", 120 in all.
    if (name.size() > maxFileNameLength) {
        const QString suffix = QFileInfo(name).suffix().left(16);
        name = name.left(maxFileNameLength - suffix.size() - 1) + QLatin1Char('.') + suffix;
    }
    return name;
}

// "name.ext", "name (1).ext", "name (2).ext", ...
QString numberedName(const QString& name, int number)
{
    if (number == 0)
        return name;
    const QFileInfo info(name);
    const QString suffix = info.suffix();
    // Only the last extension is split off: "a.tar.gz" with number 1 becomes "a.tar (1).gz".
    const QString base = suffix.isEmpty() ? name : name.left(name.size() - suffix.size() - 1);
    // The chained arg() calls rely on a cleaned name: cleaned() has replaced each "%", so base
    // cannot hold a placeholder.
    const QString numbered = QStringLiteral("%1 (%2)").arg(base).arg(number);
    return suffix.isEmpty() ? numbered : numbered + QLatin1Char('.') + suffix;
}

/// True for a regular file at `path` itself, never one a symbolic link points to.
bool isRegularFile(const QString& path, qint64* size = nullptr)
{
    struct stat status
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    if (size)
        *size = status.st_size;
    return true;
}

// Hex digest of the whole file, or empty when it cannot be read. reuseRecordedFile() rejects an
// empty recorded hash first, so a failed read never counts as a match.
QByteArray sha256Of(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return hash.result().toHex();
}

/// What the server gave to tell this version of the resource from another:
/// a strong ETag (a weak one may not be used with If-Range), else
/// Last-Modified; empty when neither.
QString validatorOf(const QNetworkReply& reply)
{
    const QString etag = QString::fromLatin1(reply.rawHeader("ETag")).trimmed();
    if (!etag.isEmpty() && !etag.startsWith(QLatin1String("W/")))
        return etag;
    return QString::fromLatin1(reply.rawHeader("Last-Modified")).trimmed();
}

// Both stay -1 when the header is absent or malformed; no resume offset is -1, so chooseFile()
// refuses such an answer.
struct ContentRange
{
    qint64 first = -1;
    qint64 total = -1;
};

/// "bytes FIRST-LAST/TOTAL"; a total of "*" stays -1.
ContentRange contentRangeOf(const QNetworkReply& reply)
{
    static const QRegularExpression form(QStringLiteral("^bytes (\\d+)-(\\d+)/(\\d+|\\*)$"));
    const auto match = form.match(QString::fromLatin1(reply.rawHeader("Content-Range")).trimmed());
    if (!match.hasMatch())
        return {};
    ContentRange range;
    // "bytes 400-999/1000" gives first 400 and total 1000. Digits beyond the range of qint64
    // convert to 0, which never equals a resume offset.
    range.first = match.captured(1).toLongLong();
    if (match.captured(3) != QLatin1String("*"))
        range.total = match.captured(3).toLongLong();
    return range;
}

bool isChunked(const QNetworkReply& reply)
{
    return reply.rawHeader("Transfer-Encoding").toLower().contains("chunked");
}

// Looks up the system's settings for each query, so no proxy is fixed when the manager is set up.
class SystemProxyFactory : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override
    {
        return systemProxyForQuery(query);
    }
};

} // namespace

void applyProxyChoice(QNetworkAccessManager& manager, const NetworkProxyChoice& choice)
{
    switch (choice.kind) {
    case NetworkProxyChoice::Kind::System:
        // The manager takes ownership of the factory; a later setProxy() discards it.
        manager.setProxyFactory(new SystemProxyFactory);
        break;
    case NetworkProxyChoice::Kind::HttpProxy:
        manager.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, choice.host, choice.port,
                                       choice.user, choice.password));
        break;
    case NetworkProxyChoice::Kind::Direct:
        manager.setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        break;
    }
}

bool isDownloadableLink(const QUrl& link)
{
    const QString scheme = link.scheme().toLower();
    return link.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
           && !link.host().isEmpty();
}

QString safeDownloadFileName(const QUrl& link, const QString& fallback)
{
    // "/a/b%5Cc.zip" decodes to "/a/b\c.zip"; the later separator, at index 4, decides and leaves
    // "c.zip". Without a separator both searches give -1 and the whole text is kept.
    QString name = link.path(QUrl::FullyDecoded);
    // A decoded "%2F" or "%5C" must not make a directory part either.
    const qsizetype cut =
        std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    name = cleaned(name.mid(cut + 1));
    // A name such as "___" tells the user nothing and yields to the fallback, as does the empty
    // name of a link ending in "/".
    const bool meaningful =
        std::any_of(name.cbegin(), name.cend(), [](QChar c) { return c.isLetterOrNumber(); });
    if (meaningful)
        return name;
    const QString other = cleaned(fallback);
    return other.isEmpty() ? QStringLiteral("download") : other;
}

Download::Download(const NetworkProxyChoice& proxy, QObject* parent) : QObject(parent)
{
    applyProxyChoice(network_, proxy);
}

Download::~Download()
{
    // The reply goes first, so that none of its signals reaches an object being destroyed. A
    // published file stays, as publish() has cleared partPath_.
    abortReply();
    discardPart();
}

bool Download::start(const QUrl& link, const QString& directory, const QString& fallbackName)
{
    // A refusal here or below only sets error_; finished() is not emitted, so the caller must
    // check the return value.
    if (!isDownloadableLink(link)) {
        error_ = tr("The download link \"%1\" is not valid. Only http and https links "
                    "are downloaded.")
                     .arg(link.toDisplayString());
        return false;
    }
    if (!QDir().mkpath(directory)) {
        error_ = tr("The download folder \"%1\" cannot be created.")
                     .arg(QDir::toNativeSeparators(directory));
        return false;
    }
    directory_ = QDir(directory).absolutePath();
    name_ = safeDownloadFileName(link, fallbackName);
    url_ = link.toString(QUrl::FullyEncoded);
    // Reads directory_ and name_ set above, and must run before the request is built because it
    // may set resumedFrom_ and validator_.
    takeUpInterrupted(link);

    QNetworkRequest request(link);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(stallTimeout_);
    if (resumedFrom_ > 0) {
        // Only the rest, and only of the same version: If-Range makes a
        // server whose file changed answer with the whole new one.
        request.setRawHeader("Range", "bytes=" + QByteArray::number(resumedFrom_) + "-");
        request.setRawHeader("If-Range", validator_.toLatin1());
    }
    reply_ = network_.get(request);
    connect(reply_, &QNetworkReply::readyRead, this, &Download::onReadyRead);
    // A resumed download counts what it had before.
    connect(reply_, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
        // Read at each signal, not captured once, because chooseFile() resets it to 0 when the
        // server sends the whole file. Resumed at 400 of 1000 bytes, a signal of (100, 600) goes
        // out as (500, 1000).
        const qint64 offset = resumedFrom_;
        emit progress(received + offset, total < 0 ? -1 : total + offset);
    });
    connect(reply_, &QNetworkReply::finished, this, &Download::onFinished);
    return true;
}

void Download::takeUpInterrupted(const QUrl& link)
{
    DownloadRecords records(recordFile_);
    for (const auto& [path, record] : records.interruptedIn(directory_)) {
        qint64 size = 0;
        const bool ours = isRegularFile(path, &size);
        // Takes the first match only; further ones are removed below. Without a validator there is
        // nothing to send as If-Range, and a part that already has the full recorded size leaves
        // no range to ask for.
        if (partPath_.isEmpty() && ours && record.url == link.toString(QUrl::FullyEncoded)
            && record.finalName == name_ && !record.validator.isEmpty() && size > 0
            && (record.size < 0 || size < record.size)) {
            partPath_ = path;
            validator_ = record.validator;
            expected_ = record.size;
            resumedFrom_ = size;
            continue;
        }
        // Of another link, or nothing to resume from: ours to remove, and
        // only ours (a symbolic link put there is removed, not followed).
        QFile::remove(path);
        records.remove(path);
    }
}

bool Download::openPartFile()
{
    const QDir dir(directory_);
    DownloadRecords records(recordFile_);
    if (resumedFrom_ > 0) {
        // O_NOFOLLOW: the file we wrote, not whatever a link put there points to.
        const int fd = ::open(QFile::encodeName(partPath_).constData(),
                              O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
        struct stat status
        {
        };
        // The request has already asked for the bytes from resumedFrom_ on, so a part whose size
        // has changed since would be joined at the wrong place.
        if (fd >= 0 && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)
            && status.st_size == resumedFrom_
            && file_.open(fd, QIODevice::ReadWrite | QIODevice::Append,
                          QFileDevice::AutoCloseHandle)) {
            // The final hash covers the whole file, so the bytes already on disk are read back
            // first; this is why the file is opened for reading too. Append mode puts new data at
            // the end regardless of the seek.
            hash_.reset();
            file_.seek(0);
            hash_.addData(&file_);
            written_ = resumedFrom_;
            return true;
        }
        if (fd >= 0)
            ::close(fd);
        error_ =
            tr("The file \"%1\" cannot be continued.").arg(QDir::toNativeSeparators(partPath_));
        return false;
    }
    for (int number = 0; number < maxNameAttempts; ++number) {
        partPath_ = dir.filePath(numberedName(name_, number) + partSuffix);
        file_.setFileName(partPath_);
        // NewOnly fails when the name exists (a symbolic link included), so
        // nothing is ever overwritten, even if another program creates the
        // same file meanwhile.
        if (file_.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            // Recorded before the first byte is written, so that a killed program leaves a part
            // file that takeUpInterrupted() can find. The hash is added only by publish().
            DownloadRecord record;
            record.url = url_;
            record.size = expected_;
            record.validator = validator_;
            record.finalName = name_;
            records.put(partPath_, record);
            hash_.reset();
            written_ = 0;
            return true;
        }
        // The name is free, so the failure has another cause, such as a read-only folder, and
        // further numbers would not help. isSymLink() is needed because exists() is false for a
        // dangling link.
        if (!QFileInfo::exists(partPath_) && !QFileInfo(partPath_).isSymLink())
            break;
    }
    error_ = tr("The file \"%1\" cannot be created: %2")
                 .arg(QDir::toNativeSeparators(partPath_), file_.errorString());
    // The last name tried may belong to somebody else's file; left set, it would make
    // discardPart() delete that file.
    partPath_.clear();
    return false;
}

bool Download::reuseRecordedFile(qint64 announced, const QString& validator)
{
    const QString path = QDir(directory_).filePath(name_);
    const std::optional<DownloadRecord> record = DownloadRecords(recordFile_).find(path);
    qint64 size = -1;
    // The cheap tests come first and the hash, which reads the whole file, last. An empty
    // validator from the server is tolerated, since size and hash must still match; an unknown or
    // zero length rules reuse out.
    if (!record || record->url != url_ || announced <= 0 || record->size != announced
        || (!validator.isEmpty() && record->validator != validator) || record->sha256.isEmpty()
        || !isRegularFile(path, &size) || size != announced || sha256Of(path) != record->sha256)
        return false;
    reused_ = true;
    finalPath_ = path;
    abortReply();
    ended_ = true;
    emit progress(announced, announced);
    emit finished(true);
    return true;
}

bool Download::chooseFile()
{
    const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString validator = validatorOf(*reply_);
    const qint64 length = reply_->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    if (status == 206) {
        const ContentRange range = contentRangeOf(*reply_);
        // Resumed at 400 with 1000 expected, "bytes 400-999/1000" passes, while a start of 0 or a
        // total of 1200 is refused: appending those bytes would mix up the file. A 206 without a
        // resume was never asked for.
        if (resumedFrom_ == 0 || range.first != resumedFrom_
            || (expected_ >= 0 && range.total >= 0 && range.total != expected_)) {
            abortReply();
            fail(tr("The download failed: %1")
                     .arg(tr("the server sent a part of the file that was not asked for")));
            return false;
        }
        if (range.total >= 0)
            expected_ = range.total;
    } else {
        // The whole file: the server's file changed, or it does not resume.
        if (resumedFrom_ > 0) {
            // Removes the old part with its record; with the offset at 0, openPartFile() then
            // creates a new file instead of appending.
            discardPart();
            resumedFrom_ = 0;
        }
        validator_ = validator;
        // A missing header also converts to 0, so the raw header is checked to tell an announced
        // empty file (0) from an unknown length (-1).
        expected_ = length > 0 || reply_->hasRawHeader("Content-Length") ? length : -1;
        // False here means that the download has already ended successfully, not that it failed.
        if (reuseRecordedFile(length, validator))
            return false;
    }
    if (openPartFile())
        return true;
    abortReply();
    const QString error = error_;
    fail(error);
    return false;
}

void Download::cancel()
{
    // Set before abort(), which makes the reply emit finished(); onFinished() then finds the flag
    // and reports the cancellation.
    cancelled_ = true;
    if (reply_)
        reply_->abort();
}

void Download::onReadyRead()
{
    if (ended_)
        return;
    const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status > 299) {
        reply_->readAll(); // an error page: the failure comes with `finished`
        return;
    }
    // The file is chosen at the first successful answer, because only then are the status, length
    // and validator known.
    if (!file_.isOpen() && !chooseFile())
        return;
    const QByteArray data = reply_->readAll();
    if (file_.write(data) != data.size()) {
        // Built first, because fail() discards the part file and clears the path that this text
        // names.
        const QString error = writeError();
        abortReply();
        fail(error);
        return;
    }
    // Hash and count advance only with written data, so publish() can record both without reading
    // the file again.
    hash_.addData(data);
    written_ += data.size();
}

void Download::onFinished()
{
    if (ended_)
        return;
    // Deletion waits for the event loop, so the reply can still be read below.
    if (reply_)
        reply_->deleteLater();
    // Tested before the reply's error, because an aborted reply carries an error too and would be
    // reported as a failed transfer.
    if (cancelled_) {
        fail(tr("The download was cancelled."));
        return;
    }
    if (reply_->error() != QNetworkReply::NoError) {
        fail(tr("The download failed: %1").arg(NetworkFailure::reasonOf(*reply_)));
        return;
    }
    // Takes what is still buffered. For an empty body no readyRead came, so this call is also what
    // creates the empty file.
    onReadyRead();
    if (ended_)
        return; // reused, or the last write failed, and reported
    if (!file_.isOpen()) {
        // An answer without error that is no success (an unfollowed
        // redirection, say): there is no file.
        fail(tr("The download failed: %1").arg(tr("the server sent no file")));
        return;
    }
    // Both numbers count the whole file, as written_ starts at resumedFrom_: resumed at 400 and
    // cut off after 200 more, the message says 600 of 1000.
    if (expected_ >= 0 && written_ != expected_) {
        fail(
            tr("The download failed: %1")
                .arg(tr("the connection ended after %1 of %2 bytes").arg(written_).arg(expected_)));
        return;
    }
    // Without a length, only a chunked body tells its own end.
    sizeChecked_ = expected_ >= 0 || isChunked(*reply_);
    publish();
}

bool Download::publish()
{
    struct stat written
    {
    };
    // Needs the open handle, hence before close(): the data is forced to disk before the file gets
    // its final name, and fstat() notes the device and inode for the comparison below.
    if (!file_.flush() || ::fsync(file_.handle()) != 0 || ::fstat(file_.handle(), &written) != 0) {
        fail(writeError());
        return false;
    }
    file_.close();
    // Some file systems (network ones, quotas) report a failed write only
    // when the file is closed: such a file is incomplete, not saved.
    if (file_.error() != QFileDevice::NoError) {
        fail(writeError());
        return false;
    }
    const QDir dir(directory_);
    const QByteArray part = QFile::encodeName(partPath_);
    // The name gets the file we wrote, never what another program may have
    // put in its place meanwhile (a symbolic link, say).
    struct stat now
    {
    };
    if (::lstat(part.constData(), &now) != 0 || !S_ISREG(now.st_mode)
        || now.st_dev != written.st_dev || now.st_ino != written.st_ino) {
        fail(tr("The download failed: %1")
                 .arg(tr("its temporary file \"%1\" was replaced meanwhile")
                          .arg(QDir::toNativeSeparators(partPath_))));
        return false;
    }
    for (int number = 0; number < maxNameAttempts; ++number) {
        const QString candidate = dir.filePath(numberedName(name_, number));
        // link() never replaces an existing name, a symbolic link included.
        if (::link(part.constData(), QFile::encodeName(candidate).constData()) == 0) {
            ::unlink(part.constData());
            // The part's record goes while partPath_ still names it. Clearing the path then keeps
            // discardPart() away from the finished download.
            DownloadRecords records(recordFile_);
            records.remove(partPath_);
            partPath_.clear();
            // Stored under the final path with the hash, which is what reuseRecordedFile() needs
            // to recognise this file next time.
            DownloadRecord record;
            record.url = url_;
            record.size = written_;
            record.validator = validator_;
            record.sha256 = hash_.result().toHex();
            records.put(candidate, record);
            finalPath_ = candidate;
            ended_ = true;
            emit finished(true);
            return true;
        }
        // Only a taken name justifies trying the next number; other errors, such as a file system
        // without hard links, would recur.
        if (errno != EEXIST)
            break;
    }
    fail(tr("The file \"%1\" cannot be created: %2")
             .arg(QDir::toNativeSeparators(dir.filePath(name_)),
                  QString::fromLocal8Bit(std::strerror(errno))));
    return false;
}

QString Download::writeError() const
{
    return tr("Writing \"%1\" failed: %2")
        .arg(QDir::toNativeSeparators(partPath_), file_.errorString());
}

void Download::abortReply()
{
    if (!reply_)
        return;
    // Disconnected first, because abort() emits finished() and would otherwise re-enter
    // onFinished() and report a second end.
    reply_->disconnect(this);
    reply_->abort();
    reply_->deleteLater();
}

void Download::discardPart()
{
    if (file_.isOpen())
        file_.close();
    // Empty means that there is no part file of ours: none was made yet, or it was published or
    // discarded before.
    if (partPath_.isEmpty())
        return;
    QFile::remove(partPath_);
    DownloadRecords(recordFile_).remove(partPath_);
    partPath_.clear();
}

void Download::fail(const QString& error)
{
    // The signal comes last, so that a connected slot finds errorString() set and the part file
    // gone. Callers that stop a running transfer call abortReply() beforehand.
    error_ = error;
    discardPart();
    ended_ = true;
    emit finished(false);
}

} // namespace zel::qt
