#include "Download.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>

namespace zel::qt {
namespace {

constexpr int maxFileNameLength = 120;
constexpr int maxNameAttempts = 1000;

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
    const QString base = suffix.isEmpty() ? name : name.left(name.size() - suffix.size() - 1);
    const QString numbered = QStringLiteral("%1 (%2)").arg(base).arg(number);
    return suffix.isEmpty() ? numbered : numbered + QLatin1Char('.') + suffix;
}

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
    QString name = link.path(QUrl::FullyDecoded);
    // A decoded "%2F" or "%5C" must not make a directory part either.
    const qsizetype cut =
        std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    name = cleaned(name.mid(cut + 1));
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
    if (reply_) {
        reply_->disconnect(this);
        reply_->abort();
    }
    if (file_.isOpen()) {
        file_.close();
        file_.remove();
    }
}

bool Download::start(const QUrl& link, const QString& directory, const QString& fallbackName)
{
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
    directory_ = directory;
    name_ = safeDownloadFileName(link, fallbackName);

    QNetworkRequest request(link);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(stallTimeout_);
    reply_ = network_.get(request);
    connect(reply_, &QNetworkReply::readyRead, this, &Download::onReadyRead);
    connect(reply_, &QNetworkReply::downloadProgress, this, &Download::progress);
    connect(reply_, &QNetworkReply::finished, this, &Download::onFinished);
    return true;
}

bool Download::openNewFile(const QString& directory, const QString& name)
{
    const QDir dir(directory);
    for (int number = 0; number < maxNameAttempts; ++number) {
        file_.setFileName(dir.filePath(numberedName(name, number)));
        // NewOnly fails when the name exists, so nothing is ever overwritten,
        // even if another program creates the same file meanwhile.
        if (file_.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return true;
        if (!file_.exists())
            break;
    }
    error_ = tr("The file \"%1\" cannot be created: %2")
                 .arg(QDir::toNativeSeparators(file_.fileName()), file_.errorString());
    return false;
}

bool Download::chooseFile()
{
    const qint64 announced = reply_->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    const QFileInfo existing(QDir(directory_).filePath(name_));
    if (announced > 0 && existing.isFile() && existing.size() == announced) {
        reused_ = true;
        file_.setFileName(existing.filePath());
        reply_->disconnect(this);
        reply_->abort();
        reply_->deleteLater();
        ended_ = true;
        emit progress(announced, announced);
        emit finished(true);
        return false;
    }
    if (openNewFile(directory_, name_))
        return true;
    reply_->disconnect(this);
    reply_->abort();
    reply_->deleteLater();
    const QString error = error_;
    file_.setFileName(QString()); // nothing of ours to remove
    fail(error);
    return false;
}

void Download::cancel()
{
    cancelled_ = true;
    if (reply_)
        reply_->abort();
}

void Download::onReadyRead()
{
    const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status > 299) {
        reply_->readAll(); // an error page: the failure comes with `finished`
        return;
    }
    if (!file_.isOpen() && !chooseFile())
        return;
    const QByteArray data = reply_->readAll();
    if (file_.write(data) != data.size()) {
        const QString error = writeError();
        reply_->disconnect(this);
        reply_->abort();
        reply_->deleteLater();
        fail(error);
    }
}

void Download::onFinished()
{
    QNetworkReply* reply = reply_;
    reply->deleteLater();
    if (cancelled_) {
        fail(tr("The download was cancelled."));
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        fail(tr("The download failed: %1").arg(reply->errorString()));
        return;
    }
    onReadyRead();
    if (ended_)
        return; // reused, or the last write failed, and reported
    if (!file_.isOpen()) {
        // An answer without error that is no success (an unfollowed
        // redirection, say): there is no file.
        fail(tr("The download failed: %1").arg(tr("the server sent no file")));
        return;
    }
    if (!file_.flush()) {
        fail(writeError());
        return;
    }
    file_.close();
    // Some file systems (network ones, quotas) report a failed write only
    // when the file is closed: such a file is incomplete, not saved.
    if (file_.error() != QFileDevice::NoError) {
        const QString error = writeError();
        file_.remove();
        fail(error);
        return;
    }
    ended_ = true;
    emit finished(true);
}

QString Download::writeError() const
{
    return tr("Writing \"%1\" failed: %2")
        .arg(QDir::toNativeSeparators(file_.fileName()), file_.errorString());
}

void Download::fail(const QString& error)
{
    error_ = error;
    if (file_.isOpen()) {
        file_.close();
        file_.remove();
    }
    ended_ = true;
    emit finished(false);
}

} // namespace zel::qt
