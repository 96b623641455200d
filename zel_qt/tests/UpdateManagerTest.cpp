#include "Download.h"
#include "HttpServer.h"
#include "ModalDialogs.h"
#include "ReferenceService.h"
#include "UpdateDialog.h"

#include <zel/qt/UpdateManager.h>

#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

using zel::qt::Download;
using zel::qt::NetworkProxyChoice;
using zel::qt::UpdateDialog;
using zel::qt::UpdateManager;
using zel::qt::testing::HttpServer;
using zel::qt::testing::ModalWatcher;
using zel::qt::testing::ReferenceService;

namespace {

QByteArray payload(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i * 7 + i / 251);
    return bytes;
}

QStringList filesIn(const QString& directory)
{
    return QDir(directory).entryList(QDir::Files | QDir::Hidden);
}

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class UpdateManagerTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        downloads_ = std::make_unique<QTemporaryDir>();
        window_ = std::make_unique<QWidget>();
        statusBar_ = new QStatusBar(window_.get());
        UpdateManager& manager = UpdateManager::singleton();
        manager.parentWidget = window_.get();
        manager.productName = QStringLiteral("Tessamix");
        manager.currentVersion = QStringLiteral("1.0.2 Build 20090714");
        manager.currentBuild = 20090714;
        manager.statusBar = statusBar_;
        manager.quiet = false;
        manager.downloadTimeout = 0;
        manager.downloadDirectory = downloads_->path();
        manager.setNetworkProxy(NetworkProxyChoice::direct());
    }

    void cleanup()
    {
        UpdateManager::singleton().statusBar = nullptr;
        UpdateManager::singleton().parentWidget = nullptr;
        window_.reset();
    }

    void notNewerOnlyTellsTheStatusBar_data()
    {
        QTest::addColumn<int>("patch");
        QTest::addColumn<int>("build");
        QTest::newRow("same") << 2 << 20090714;
        QTest::newRow("older build") << 2 << 20090713;
        QTest::newRow("older patch") << 1 << 20991231;
    }

    void notNewerOnlyTellsTheStatusBar()
    {
        QFETCH(int, patch);
        QFETCH(int, build);
        bool dialogShown = false;
        ModalWatcher modal;
        modal.onNext<QDialog>([&](QDialog* dialog) {
            dialogShown = true;
            dialog->reject();
        });
        UpdateManager::singleton().invoke(1, 0, patch, build, "http://h/x", "changes", false);
        QVERIFY(!dialogShown);
        QVERIFY2(statusBar_->currentMessage().contains("up to date"),
                 qPrintable(statusBar_->currentMessage()));
    }

    void newerIsOfferedWithPlainTextChanges()
    {
        const QString changes = QStringLiteral("<b>Faster</b> &amp; <img src=x>\nsecond line");
        QString shownChanges, shownVersion, shownInstalled;
        ModalWatcher modal;
        modal.onNext<UpdateDialog>([&](UpdateDialog* dialog) {
            shownChanges = dialog->findChild<QPlainTextEdit*>("changes")->toPlainText();
            shownVersion = dialog->findChild<QLabel*>("offeredVersion")->text();
            shownInstalled = dialog->findChild<QLabel*>("installedVersion")->text();
            for (QLabel* label : dialog->findChildren<QLabel*>())
                QVERIFY(label->textFormat() != Qt::RichText);
            dialog->laterButton()->click();
        });
        UpdateManager::singleton().invoke(2, 1, 0, 3, "http://127.0.0.1:1/x.bin", changes, false);
        QCOMPARE(shownChanges, changes);
        QCOMPARE(shownVersion, QStringLiteral("2.1.0 Build 3"));
        QCOMPARE(shownInstalled, QStringLiteral("1.0.2 Build 20090714"));
        QVERIFY(filesIn(downloads_->path()).isEmpty());
    }

    void forcedOfferOfTheSameRelease()
    {
        bool offered = false;
        ModalWatcher modal;
        modal.onNext<UpdateDialog>([&](UpdateDialog* dialog) {
            offered = true;
            dialog->reject();
        });
        UpdateManager::singleton().invoke(1, 0, 2, 20090714, "http://h/x", QString(), true);
        QVERIFY(offered);
    }

    void onlyHttpLinksAreDownloaded_data()
    {
        QTest::addColumn<QString>("link");
        QTest::newRow("file") << "file:///etc/passwd";
        QTest::newRow("ftp") << "ftp://127.0.0.1/Tessamix.exe";
        QTest::newRow("javascript") << "javascript:alert(1)";
        QTest::newRow("relative") << "Tessamix.exe";
        QTest::newRow("no host") << "http:///Tessamix.exe";
        QTest::newRow("empty") << "";
    }

    void onlyHttpLinksAreDownloaded()
    {
        QFETCH(QString, link);
        QString warning;
        ModalWatcher modal;
        modal.onNext<UpdateDialog>([&](UpdateDialog* dialog) {
            modal.onNext<QMessageBox>([&](QMessageBox* box) {
                warning = box->text();
                box->accept();
            });
            dialog->downloadButton()->click();
        });
        UpdateManager::singleton().invoke(1, 1, 0, 1, link, QString(), false);
        QVERIFY2(warning.contains("not valid"), qPrintable(warning));
        QVERIFY(filesIn(downloads_->path()).isEmpty());
    }

    // The whole flow: offer, download with progress, report of the saved
    // file (which is not started).
    void downloadIsSavedAndReported()
    {
        HttpServer server;
        const QByteArray body = payload(700 * 1024);
        server.route("/files/Tessamix-1.1.0.exe", {200, body, {}});
        int progressValue = -1, progressMaximum = -1;
        QString report;
        ModalWatcher modal;
        modal.onNext<UpdateDialog>([&](UpdateDialog* dialog) {
            modal.onNext<QMessageBox>([&](QMessageBox* box) {
                report = box->text();
                // The progress dialog (in kilobytes) still exists, hidden.
                auto* progress = window_->findChild<QProgressDialog*>();
                progressValue = progress->value();
                progressMaximum = progress->maximum();
                box->button(QMessageBox::Close)->click();
            });
            dialog->downloadButton()->click();
        });
        UpdateManager::singleton().invoke(1, 1, 0, 20100301,
                                          server.url("/files/Tessamix-1.1.0.exe"), "", false);
        const QString saved = QDir(downloads_->path()).filePath("Tessamix-1.1.0.exe");
        QCOMPARE(contentOf(saved), body);
        QCOMPARE(progressValue, 700);
        QCOMPARE(progressMaximum, 701);
        QVERIFY2(report.contains(QDir::toNativeSeparators(saved)), qPrintable(report));
        QVERIFY(!QFileInfo(saved).isExecutable());
    }

    void progressIsReported()
    {
        HttpServer server;
        const QByteArray body = payload(2 * 1024 * 1024);
        server.route("/big.bin", {200, body, {}});
        Download download(NetworkProxyChoice::direct());
        QSignalSpy progress(&download, &Download::progress);
        QSignalSpy finished(&download, &Download::finished);
        QVERIFY(download.start(QUrl(server.url("/big.bin")), downloads_->path(), "x"));
        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.at(0).at(0).toBool(), true);
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last().at(0).toLongLong(), qint64(body.size()));
        QCOMPARE(progress.last().at(1).toLongLong(), qint64(body.size()));
        QCOMPARE(contentOf(download.filePath()), body);
    }

    // The release file as the reference service serves it, with progress.
    void downloadFromTheReferenceService()
    {
        if (ReferenceService::executable().isEmpty())
            QSKIP("mivexd is not part of this build");
        QTemporaryDir served;
        const QByteArray body = payload(3 * 1024 * 1024 + 17);
        {
            QFile file(QDir(served.path()).filePath("Tessamix-1.1.0.zip"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(body);
        }
        ReferenceService service(served.path());
        QVERIFY2(service.isRunning(), qPrintable(service.errorString()));

        Download download(NetworkProxyChoice::direct());
        QSignalSpy progress(&download, &Download::progress);
        QSignalSpy finished(&download, &Download::finished);
        QVERIFY(download.start(QUrl(service.url("/downloads/Tessamix-1.1.0.zip")),
                               downloads_->path(), "x"));
        QVERIFY(finished.wait(20000));
        QVERIFY2(finished.at(0).at(0).toBool(), qPrintable(download.errorString()));
        QCOMPARE(download.filePath(), QDir(downloads_->path()).filePath("Tessamix-1.1.0.zip"));
        QCOMPARE(contentOf(download.filePath()), body);
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last().at(0).toLongLong(), qint64(body.size()));
        QCOMPARE(progress.last().at(1).toLongLong(), qint64(body.size()));
    }

    void existingFilesAreNeverOverwritten()
    {
        HttpServer server;
        server.route("/setup.exe", {200, "new", {}});
        const QDir dir(downloads_->path());
        for (const char* name : {"setup.exe", "setup (1).exe"}) {
            QFile old(dir.filePath(name));
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("old");
        }
        Download download(NetworkProxyChoice::direct());
        QSignalSpy finished(&download, &Download::finished);
        QVERIFY(download.start(QUrl(server.url("/setup.exe")), dir.path(), "x"));
        QVERIFY(finished.wait(10000));
        QCOMPARE(download.filePath(), dir.filePath("setup (2).exe"));
        QCOMPARE(contentOf(dir.filePath("setup.exe")), QByteArray("old"));
        QCOMPARE(contentOf(dir.filePath("setup (1).exe")), QByteArray("old"));
        QCOMPARE(contentOf(dir.filePath("setup (2).exe")), QByteArray("new"));
    }

    void failuresLeaveNoFile_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("path");
        QTest::newRow("not found") << 404 << "/missing.exe";
        QTest::newRow("server error") << 500 << "/broken.exe";
        QTest::newRow("refused port") << 0 << "";
    }

    void failuresLeaveNoFile()
    {
        QFETCH(int, status);
        QFETCH(QString, path);
        HttpServer server;
        QUrl link(server.url(path.toUtf8()));
        if (status == 0) {
            QTcpServer closed; // a port that is surely free, then closed again
            closed.listen(QHostAddress::LocalHost, 0);
            link = QUrl(QStringLiteral("http://127.0.0.1:%1/x.exe").arg(closed.serverPort()));
            closed.close();
        } else {
            server.route(path.toUtf8(), {status, "error page", {}});
        }
        Download download(NetworkProxyChoice::direct());
        QSignalSpy finished(&download, &Download::finished);
        QVERIFY(download.start(link, downloads_->path(), "x"));
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        QVERIFY2(download.errorString().contains("failed"), qPrintable(download.errorString()));
        QVERIFY(filesIn(downloads_->path()).isEmpty());
    }

    void cancelLeavesNoFile()
    {
        HttpServer server;
        server.route("/big.bin", {200, payload(8 * 1024 * 1024), {}});
        Download download(NetworkProxyChoice::direct());
        QSignalSpy finished(&download, &Download::finished);
        connect(&download, &Download::progress, &download, &Download::cancel);
        QVERIFY(download.start(QUrl(server.url("/big.bin")), downloads_->path(), "x"));
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        QVERIFY(download.errorString().contains("cancelled"));
        QVERIFY(filesIn(downloads_->path()).isEmpty());
    }

    void tlsFailureIsReported()
    {
        HttpServer server; // speaks no TLS: the handshake fails
        Download download(NetworkProxyChoice::direct());
        QSignalSpy finished(&download, &Download::finished);
        QVERIFY(download.start(QUrl(QStringLiteral("https://127.0.0.1:%1/x").arg(server.port())),
                               downloads_->path(), "x"));
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        QVERIFY2(download.errorString().contains("failed"), qPrintable(download.errorString()));
        QVERIFY(filesIn(downloads_->path()).isEmpty());
    }

    // The configured proxy carries the download: the proxy receives the
    // absolute URL of a host that does not even exist.
    void throughTheConfiguredProxy()
    {
        HttpServer proxy;
        proxy.route("/files/update.bin", {200, "via proxy", {}});
        Download download(NetworkProxyChoice::httpProxy("127.0.0.1", proxy.port(), {}, {}));
        QSignalSpy finished(&download, &Download::finished);
        QVERIFY(download.start(QUrl("http://updates.example.invalid/files/update.bin"),
                               downloads_->path(), "x"));
        QVERIFY(finished.wait(10000));
        QVERIFY2(finished.at(0).at(0).toBool(), qPrintable(download.errorString()));
        QCOMPARE(proxy.requestLines().value(0),
                 QByteArray("GET http://updates.example.invalid/files/update.bin HTTP/1.1"));
        QCOMPARE(contentOf(download.filePath()), QByteArray("via proxy"));
    }

    void safeFileNames_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "http://h/files/Tessamix-1.1.0.exe" << "Tessamix-1.1.0.exe";
        QTest::newRow("encoded slashes") << "http://h/a/..%2F..%2F.bashrc" << "bashrc";
        QTest::newRow("backslashes") << "http://h/x/..%5C..%5Cboot.ini" << "boot.ini";
        QTest::newRow("dot dot") << "http://h/files/.." << "Tessamix-update";
        QTest::newRow("no name") << "http://h/" << "Tessamix-update";
        QTest::newRow("control characters") << "http://h/a%00b%0Ac.txt" << "a_b_c.txt";
        QTest::newRow("query ignored") << "http://h/setup.exe?name=../../x" << "setup.exe";
        QTest::newRow("direction override") << "http://h/%E2%80%AEexe.txt" << "_exe.txt";
        QTest::newRow("shell characters") << "http://h/$(rm%20-rf)%3B.sh" << "_(rm -rf)_.sh";
        QTest::newRow("trailing dots") << "http://h/setup.exe.%20." << "setup.exe";
        QTest::newRow("too long") << "http://h/" + QString(300, 'a') + ".exe"
                                  << QString(116, 'a') + ".exe";
    }

    void safeFileNames()
    {
        QFETCH(QString, link);
        QFETCH(QString, name);
        QCOMPARE(zel::qt::safeDownloadFileName(QUrl(link), "Tessamix-update"), name);
    }

private:
    std::unique_ptr<QTemporaryDir> downloads_;
    std::unique_ptr<QWidget> window_;
    QStatusBar* statusBar_ = nullptr;
};

QTEST_MAIN(UpdateManagerTest)
#include "UpdateManagerTest.moc"
