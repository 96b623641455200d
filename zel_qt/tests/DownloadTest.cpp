// A release file is whole or absent: zel::qt::Download against servers that
// cut a file short, announce nothing, put another file or a symbolic link in
// its place, or are left by a download that was killed.

#include "Download.h"
#include "DownloadRecords.h"

#include <zel/testing/FakeService.h>
#include <zel/testing/Process.h>
#include <zel/testing/qt/ReferenceService.h>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>

using zel::qt::Download;
using zel::qt::DownloadRecord;
using zel::qt::DownloadRecords;
using zel::qt::NetworkProxyChoice;
using zel::testing::FakeService;
using zel::testing::Reply;
using zel::testing::Request;

namespace {

// One mebibyte, 1048576 bytes, the same in each run. The term i / 251 shifts the pattern by one
// every 251 bytes; without it the bytes would repeat every 256, and a piece written 256 bytes off
// its place would go unnoticed.
const std::string kRelease = [] {
    std::string bytes(1 << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 + i / 251);
    return bytes;
}();
// The inner quotes belong to the value, as HTTP writes entity tags in quotes.
const std::string kEtag = "\"release-1\"";

// A file that cannot be opened reads as empty, so comparing it with the release fails instead of
// passing by accident.
QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A failure here marks the test as failed but returns from this helper only; the calling test
    // goes on.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

/// The raw HTTP reply of the release: "length" announces it, "chunked" frames
/// it in chunks, "close" says nothing and closes; `cut` ends it early.
std::string rawRelease(const std::string& framing, std::size_t cut)
{
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nETag: " + kEtag
                       + "\r\nConnection: close\r\n";
    const std::string body = kRelease.substr(0, cut);
    // The announced length is that of the whole release even when the body is cut: at half, 524288
    // bytes arrive where 1048576 were promised, which is how a client can tell.
    if (framing == "length")
        return head + "Content-Length: " + std::to_string(kRelease.size()) + "\r\n\r\n" + body;
    if (framing == "chunked") {
        std::string chunks;
        for (std::size_t at = 0; at < body.size(); at += 65536) {
            const std::string piece = body.substr(at, 65536);
            char size[16];
            // Chunk sizes are written in hexadecimal, so a full piece of 65536 bytes is announced
            // as "10000". The whole release makes 16 such pieces, half of it 8.
            std::snprintf(size, sizeof size, "%zx", piece.size());
            chunks += std::string(size) + "\r\n" + piece + "\r\n";
        }
        // The empty chunk marks the end of a chunked body. A cut body goes without it, and its
        // missing end is the only sign, since each chunk that was sent is complete in itself.
        if (cut == kRelease.size())
            chunks += "0\r\n\r\n";
        return head + "Transfer-Encoding: chunked\r\n\r\n" + chunks;
    }
    return head + "\r\n" + body;
}

} // namespace

class DownloadTest : public QObject
{
    Q_OBJECT

private:
    struct Outcome
    {
        bool ok = false;
        QString error;
    };

    // Downloads into dir_ and runs the event loop until finished arrives or 20 seconds have
    // passed. A refused start and a timeout both count as failures with a text; otherwise the
    // signal's first argument decides.
    Outcome run(Download& download, const std::string& url)
    {
        download.setRecordFile(records_);
        // The spy records only what is emitted after its creation, so it is made before start().
        QSignalSpy finished(&download, &Download::finished);
        if (!download.start(QUrl(QString::fromStdString(url)), dir_->path(), "x"))
            return {false, download.errorString()};
        if (!finished.wait(20000))
            return {false, QStringLiteral("no end within 20 s")};
        return {finished.at(0).at(0).toBool(), download.errorString()};
    }

    QStringList entries() const
    {
        // Hidden files and broken links are listed too, so a comparison with a single name also
        // shows that no temporary file was left behind.
        return QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }

    QString inDir(const QString& name) const { return QDir(dir_->path()).filePath(name); }

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QTemporaryDir> other_;
    QString records_;

private slots:
    // Runs before each test function and again before each of its data rows. Replacing the
    // pointers deletes the directories of the row before, so no row sees the files or records of
    // another.
    void init()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        other_ = std::make_unique<QTemporaryDir>();
        // The records lie outside the download directory, where entries() would otherwise list
        // them. Nothing here creates the records subdirectory.
        records_ = QDir(other_->path()).filePath("records/downloads.json");
    }

    // The framings a server may choose, whole and cut at half: only what is
    // known to be whole is saved, and without any length it says so.
    void endOfTheBody_data()
    {
        // framing and whole describe what the server sends, the other two what is expected of the
        // client. sizeChecked is compared only in rows where the file is saved.
        QTest::addColumn<QString>("framing");
        QTest::addColumn<bool>("whole");
        QTest::addColumn<bool>("saved");
        QTest::addColumn<bool>("sizeChecked");
        QTest::newRow("length, whole") << "length" << true << true << true;
        QTest::newRow("length, cut at half") << "length" << false << false << false;
        QTest::newRow("chunked, whole") << "chunked" << true << true << true;
        QTest::newRow("chunked, cut at half") << "chunked" << false << false << false;
        QTest::newRow("no length, whole") << "close" << true << true << false;
        // Nothing can tell this one from a whole file: saved, but not as checked.
        QTest::newRow("no length, cut at half") << "close" << false << true << false;
    }

    void endOfTheBody()
    {
        QFETCH(QString, framing);
        QFETCH(bool, whole);
        QFETCH(bool, saved);
        QFETCH(bool, sizeChecked);
        const std::size_t cut = whole ? kRelease.size() : kRelease.size() / 2;
        // The handler refers to framing and cut, which are declared before the server and so
        // outlive it.
        FakeService server([&](const Request&) {
            return Reply::rawBytes(rawRelease(framing.toStdString(), cut));
        });
        Download download(NetworkProxyChoice::direct());
        const Outcome outcome = run(download, server.url() + "/Tessamix-1.1.0.zip");
        QCOMPARE(outcome.ok, saved);
        if (saved) {
            QCOMPARE(download.filePath(), inDir("Tessamix-1.1.0.zip"));
            QCOMPARE(download.sizeChecked(), sizeChecked);
            QCOMPARE(entries(), QStringList{"Tessamix-1.1.0.zip"});
            // The size is compared with what was sent, not with the release: the row without a
            // length that is cut at half expects 524288 bytes.
            QCOMPARE(contentOf(download.filePath()).size(), qsizetype(cut));
        } else {
            // A transfer that ends early while the client is running must leave nothing, not even
            // its temporary file.
            QVERIFY(entries().isEmpty());
        }
    }

    // What lies under the release's name is reused only when our record of
    // a completed download says it is that file and its hash still matches.
    void whatIsTakenForTheSameDownload_data()
    {
        QTest::addColumn<QString>("existing");
        QTest::addColumn<bool>("reused");
        QTest::newRow("our complete download") << "ours" << true;
        QTest::newRow("same size, other content, no record") << "foreign" << false;
        QTest::newRow("same size, changed since our download") << "changed" << false;
        QTest::newRow("symbolic link to a file of that size outside") << "symlink" << false;
        QTest::newRow("our record, but of another link") << "other link" << false;
    }

    // Puts a file, a record or both in place, then downloads the release once. Either the file
    // there is taken as it is, or the release is saved beside it under a numbered name; in both
    // cases the result must hold the release's bytes.
    void whatIsTakenForTheSameDownload()
    {
        QFETCH(QString, existing);
        QFETCH(bool, reused);
        FakeService server([&](const Request&) {
            return Reply::ok(kRelease).withContentType("application/zip").withHeader("ETag", kEtag);
        });
        const std::string url = server.url() + "/Tessamix-1.1.0.zip";
        const QString name = inDir("Tessamix-1.1.0.zip");
        const QByteArray release = QByteArray::fromStdString(kRelease);
        QByteArray other = release;
        // Flips one bit and keeps the size: byte 1000 goes from 91 to 90. Only a look at the
        // content can tell the two files apart.
        other[1000] = char(other[1000] ^ 1);
        DownloadRecord record;
        record.url = QString::fromStdString(url);
        record.size = release.size();
        record.validator = QString::fromStdString(kEtag);
        // The hash is that of the true release in each row. For "changed", link, size and
        // validator therefore all fit, and the hash alone speaks against the file.
        record.sha256 = QCryptographicHash::hash(release, QCryptographicHash::Sha256).toHex();
        if (existing == "ours" || existing == "changed" || existing == "other link") {
            writeFile(name, existing == "changed" ? other : release);
            // Here file, size and hash are right and only the link differs.
            if (existing == "other link")
                record.url += QStringLiteral("?other");
            DownloadRecords(records_).put(name, record);
        } else if (existing == "foreign") {
            writeFile(name, other);
        } else {
            const QString outside = QDir(other_->path()).filePath("secret.zip");
            writeFile(outside, release); // even with the very bytes of the release
            QVERIFY(QFile::link(outside, name));
            // The record fits the linked file in every field, so what must prevent the reuse is
            // that the name is a symbolic link.
            DownloadRecords(records_).put(name, record);
        }

        Download download(NetworkProxyChoice::direct());
        const Outcome outcome = run(download, url);
        QVERIFY2(outcome.ok, qPrintable(outcome.error));
        QCOMPARE(download.reusedExistingFile(), reused);
        // The release's own name is taken when the file there is not reused, so the new one gets "
        // (1)" before its extension.
        QCOMPARE(download.filePath(), reused ? name : inDir("Tessamix-1.1.0 (1).zip"));
        QVERIFY(!QFileInfo(download.filePath()).isSymLink());
        QCOMPARE(contentOf(download.filePath()), release);
        // What was there is left as it was.
        if (existing == "symlink")
            QVERIFY(QFileInfo(name).isSymLink());
        else
            QCOMPARE(contentOf(name),
                     existing == "ours" || existing == "other link" ? release : other);
    }

    // A download killed with SIGKILL leaves only its temporary file; the next
    // start resumes it with Range and If-Range, or takes the whole file anew
    // when the server's file has changed meanwhile.
    void afterSigkill_data()
    {
        QTest::addColumn<bool>("sameFile");
        QTest::newRow("resumed") << true;
        QTest::newRow("the server's file changed") << false;
    }

    // A separate process fetches the first 102400 bytes, hangs and is killed. A second download in
    // this process then finds the part and the record, and the server either continues the file or
    // sends a new one, depending on the row.
    void afterSigkill()
    {
        QFETCH(bool, sameFile);
        const std::size_t sent = 102400;
        // Ends the wait of the first stream and also switches the answer to requests without Range
        // from that stream to the whole file. It is atomic because the test sets it while the
        // stream's callback is polling it.
        std::atomic<bool> stop{false};
        // The tag of the server's file after the kill. The first stream carries kEtag in both
        // rows, so "release-2" stands for a file replaced in between.
        const std::string etag = sameFile ? kEtag : "\"release-2\"";
        FakeService server([&](const Request& request) {
            if (!request.header("Range") && stop)
                return Reply::ok(kRelease)
                    .withContentType("application/zip")
                    .withHeader("ETag", etag);
            if (!request.header("Range"))
                // The first part, then silence until the test ends.
                return Reply::streamed(
                           kRelease.size(),
                           [&](std::uint64_t offset, char* buffer, std::size_t capacity) {
                               if (offset >= sent) {
                                   while (!stop)
                                       std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                   return std::size_t(0);
                               }
                               // Stops exactly at the limit: with a buffer of 65536 bytes the
                               // first call gives 65536 and the second 36864, together 102400.
                               const std::size_t n = std::min<std::size_t>(capacity, sent - offset);
                               kRelease.copy(buffer, n, offset);
                               return n;
                           })
                    .withContentType("application/zip")
                    .withHeader("ETag", kEtag);
            // If-Range asks for the rest only if the file is still the same. With another tag, or
            // without the header, the answer is the whole file with status 200.
            if (request.header("If-Range") != etag)
                return Reply::ok(kRelease)
                    .withContentType("application/zip")
                    .withHeader("ETag", etag);
            const std::string rest = kRelease.substr(sent);
            // The last position in Content-Range is inclusive, hence size - 1: "bytes
            // 102400-1048575/1048576", with a body of 946176 bytes.
            return Reply::http(206, "Partial Content", rest)
                .withContentType("application/zip")
                .withHeader("ETag", kEtag)
                .withHeader("Content-Range", "bytes " + std::to_string(sent) + "-"
                                                 + std::to_string(kRelease.size() - 1) + "/"
                                                 + std::to_string(kRelease.size()));
        });
        const std::string url = server.url() + "/Tessamix-1.1.0.zip";
        const QString part = inDir("Tessamix-1.1.0.zip.part");
        {
            // SIGKILL needs a process of its own, as it would end the test as well. The tool gets
            // the same directory and record file, so the later download finds what it left.
            zel::testing::BackgroundProcess tool(
                DOWNLOAD_TOOL, {url, dir_->path().toStdString(), records_.toStdString()});
            QElapsedTimer waited;
            waited.start();
            // A new QFileInfo is made in each round because one object caches the size. A file
            // that does not exist yet counts as 0 bytes.
            while (QFileInfo(part).size() < qint64(sent) && waited.elapsed() < 20000)
                QTest::qWait(20);
            QCOMPARE(QFileInfo(part).size(), qint64(sent));
            tool.stop(SIGKILL);
        }
        // Only after the kill: set earlier, it would end the stream while the tool is still
        // running, and the tool could react to the cut instead of being interrupted.
        stop = true;
        QCOMPARE(entries(), QStringList{"Tessamix-1.1.0.zip.part"});

        Download download(NetworkProxyChoice::direct());
        const Outcome outcome = run(download, url);
        QVERIFY2(outcome.ok, qPrintable(outcome.error));
        // The last request so far is the one that tried to resume; it is read before the download
        // further down can add another.
        const zel::testing::Request resumed = server.request(server.requestCount() - 1);
        QCOMPARE(resumed.header("Range").value_or(""), "bytes=" + std::to_string(sent) + "-");
        // The client asks the same in both rows, with the tag it saw before the kill. It learns of
        // the changed file only from the answer.
        QCOMPARE(resumed.header("If-Range").value_or(""), kEtag);
        QCOMPARE(download.resumedFrom(), sameFile ? qint64(sent) : qint64(0));
        QCOMPARE(entries(), QStringList{"Tessamix-1.1.0.zip"});
        QCOMPARE(contentOf(download.filePath()), QByteArray::fromStdString(kRelease));
        // And it is now our completed download, taken as such next time.
        Download again(NetworkProxyChoice::direct());
        QVERIFY(run(again, url).ok);
        QVERIFY(again.reusedExistingFile());
    }

    // The reference service resumes a download with Range and If-Range as
    // the scripted one does: what an interrupted download left is continued,
    // and the file is whole.
    void resumedFromTheReferenceService()
    {
        QTemporaryDir served;
        const QByteArray release = QByteArray::fromStdString(kRelease);
        writeFile(QDir(served.path()).filePath("Tessamix-1.1.0.zip"), release);
        zel::testing::qt::ReferenceService service(served.path());
        QVERIFY2(service.isRunning(), qPrintable(service.errorString()));
        const std::string url = service.url("/downloads/Tessamix-1.1.0.zip").toStdString();

        // A first, whole download gives the record of the server's validator.
        Download first(NetworkProxyChoice::direct());
        QVERIFY(run(first, url).ok);
        // The validator this service gives is not known beforehand, so a real record is fetched
        // and serves as the model for the interrupted one below.
        const std::optional<DownloadRecord> complete =
            DownloadRecords(records_).find(first.filePath());
        QVERIFY(complete && !complete->validator.isEmpty());

        // What a download killed at a third leaves: its part and its record.
        QFile::remove(first.filePath());
        // File and record both have to go, or the next run could take the finished download
        // instead of resuming the part.
        DownloadRecords(records_).remove(first.filePath());
        const QString part = inDir("Tessamix-1.1.0.zip.part");
        // A third, rounded down, is 349525 bytes, and the resumed download has to report this very
        // offset.
        writeFile(part, release.left(release.size() / 3));
        DownloadRecord interrupted = *complete;
        // There is no hash of the whole file yet, and finalName says what the part is to become.
        // The record is stored under the path of the part, not of the finished file.
        interrupted.sha256.clear();
        interrupted.finalName = QStringLiteral("Tessamix-1.1.0.zip");
        DownloadRecords(records_).put(part, interrupted);

        Download resumed(NetworkProxyChoice::direct());
        const Outcome outcome = run(resumed, url);
        QVERIFY2(outcome.ok, qPrintable(outcome.error));
        QCOMPARE(resumed.resumedFrom(), qint64(release.size() / 3));
        QCOMPARE(entries(), QStringList{"Tessamix-1.1.0.zip"});
        QCOMPARE(contentOf(resumed.filePath()), release);
    }

    // What an interrupted download of another link left is removed, never resumed.
    void leftOverOfAnotherLinkIsRemoved()
    {
        FakeService server([&](const Request&) { return Reply::ok(kRelease); });
        const QString part = inDir("Tessamix-1.1.0.zip.part");
        // The part lies under the very name the new download would use, so the name alone cannot
        // show that it belongs to something else; its record does.
        writeFile(part, QByteArray::fromStdString(kRelease.substr(0, 1000)));
        DownloadRecord record;
        record.url = QStringLiteral("http://127.0.0.1:1/elsewhere.zip");
        record.validator = QString::fromStdString(kEtag);
        record.finalName = QStringLiteral("elsewhere.zip");
        DownloadRecords(records_).put(part, record);
        Download download(NetworkProxyChoice::direct());
        QVERIFY(run(download, server.url() + "/Tessamix-1.1.0.zip").ok);
        // The very first request must ask for the whole file: a Range would join 1000 foreign
        // bytes to the rest.
        QVERIFY(!server.request(0).header("Range"));
        QCOMPARE(entries(), QStringList{"Tessamix-1.1.0.zip"});
        QVERIFY(!DownloadRecords(records_).find(part));
    }
};

// Runs with a QCoreApplication, so no display is needed, while the waits above still have an event
// loop.
QTEST_GUILESS_MAIN(DownloadTest)
#include "DownloadTest.moc"
