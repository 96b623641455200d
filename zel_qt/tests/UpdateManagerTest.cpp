/*
 * Drives the update flow against test servers: the comparison of an offered release with the
 * installed one, the offer, the transfer with its progress dialog, and the box or status text that
 * ends it. Dialogs wait for an answer inside invoke, so a test arms the answers first, then calls
 * invoke, and compares what the lambdas copied out once it returns. Other tests start a Download
 * directly and wait for its finished signal. The UpdateManager is a singleton, so init gives it a
 * new window, new folders and the same settings before each test row.
 */
#include "Download.h"
#include "DownloadProgressDialog.h"
#include "UpdateDialog.h"

#include <zel/testing/qt/HttpServer.h>
#include <zel/testing/qt/ModalDialogs.h>
#include <zel/testing/qt/ReferenceService.h>

#include <zel/qt/UpdateManager.h>
#include <zel/qt/translation/Manager.h>
#include <zel/testing/FakeService.h>

#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <functional>

using zel::qt::Download;
using zel::qt::DownloadProgressDialog;
using zel::qt::NetworkProxyChoice;
using zel::qt::UpdateDialog;
using zel::qt::UpdateManager;
using zel::qt::translation::Manager;
using zel::testing::qt::HttpServer;
using zel::testing::qt::ModalWatcher;
using zel::testing::qt::ReferenceService;

namespace {

// Makes test content that does not repeat after 256 bytes, so that a lost or doubled block shows
// up in a comparison. The term i * 7 alone would repeat there; i / 251 shifts it. Byte 0 is 0,
// while byte 256 is 1792 + 1 = 1793, which is 1 as a char. The product is computed as int, so
// sizes must stay below about 300 million.
QByteArray payload(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i * 7 + i / 251);
    return bytes;
}

// Hidden files are listed too, so that a partial file with a leading dot would also count as
// something left behind.
QStringList filesIn(const QString& directory)
{
    return QDir(directory).entryList(QDir::Files | QDir::Hidden);
}

// A file that is missing or cannot be opened reads as empty, just like an empty file. Comparing
// with content that is not empty therefore also proves that the file exists.
QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs `action` once a message box is shown, wherever it stands among the
// windows (a watch for the active modal window would never see a box that
// something else covers).
void onMessageBox(QObject* owner, std::function<void(QMessageBox*)> action)
{
    // The timer belongs to the owner, so a watch whose box never appears ends with the owner,
    // usually a QObject local to the test. It keeps firing while a dialog waits for its answer,
    // because the dialog's own event loop delivers timer events as well.
    auto* timer = new QTimer(owner);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, action]() {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(window); box && box->isVisible()) {
                // Stopped before the action runs, so that the action is called once even if it
                // lets events be processed. The timer is executing its own slot here, hence
                // deleteLater instead of delete.
                timer->stop();
                timer->deleteLater();
                action(box);
                // Leaves the loop at once: the action usually closes windows, and the list being
                // walked was taken before that.
                return;
            }
    });
    timer->start();
}

// The dialogs of `window` other than `box` that are on screen with it.
QStringList visibleBesides(QWidget* window, QMessageBox* box)
{
    // Collects class names, not pointers, so that a failed comparison prints which dialog was
    // still open. Only dialogs that have the window as an ancestor are found, so a dialog without
    // a parent would go unnoticed.
    QStringList names;
    for (QDialog* dialog : window->findChildren<QDialog*>())
        if (dialog != box && dialog->isVisible())
            names << dialog->metaObject()->className();
    return names;
}

} // namespace

class UpdateManagerTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each data row, too. Every setting of the singleton that a test may depend on is
    // written again here, and the folders are new, so neither a saved file nor a record of an
    // earlier download can influence the next row.
    void init()
    {
        downloads_ = std::make_unique<QTemporaryDir>();
        // The records of completed downloads live in the user's data folder.
        data_ = std::make_unique<QTemporaryDir>();
        // Has to be set before the first download of the row, or its record would be looked up and
        // written in the real data folder of whoever runs the tests.
        qputenv("XDG_DATA_HOME", QFile::encodeName(data_->path()));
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

    // The singleton lives on after the window. Its two pointers are cleared first, because
    // resetting window_ also deletes the status bar, which is its child. The folders stay until
    // the next init replaces them.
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
        // The patch decides before the build is looked at: 1.0.1 is older than the installed 1.0.2
        // although 20991231 is the larger build.
        QTest::newRow("older patch") << 1 << 20991231;
    }

    void notNewerOnlyTellsTheStatusBar()
    {
        QFETCH(int, patch);
        QFETCH(int, build);
        bool dialogShown = false;
        ModalWatcher modal;
        // Should a dialog appear against expectation, it is noted and rejected, so that invoke
        // returns and the test fails instead of waiting for a user.
        modal.onNext<QDialog>([&](QDialog* dialog) {
            dialogShown = true;
            dialog->reject();
        });
        // The first four arguments are the offered release, here 1.0 with the patch and build of
        // the row. The last one forces an offer when true; forcedOfferOfTheSameRelease covers that
        // case.
        UpdateManager::singleton().invoke(1, 0, patch, build, "http://h/x", "changes", false);
        QVERIFY(!dialogShown);
        QVERIFY2(statusBar_->currentMessage().contains("up to date"),
                 qPrintable(statusBar_->currentMessage()));
        // It stays until the next action: no time-out takes it away.
        for (const QTimer* timer : statusBar_->findChildren<QTimer*>())
            QVERIFY(!timer->isActive());
    }

    void newerIsOfferedWithPlainTextChanges()
    {
        // Holds tags and an entity, so that any reading as HTML would show: the tags would vanish
        // and &amp; would shrink to a single &. The text must come back character for character.
        const QString changes = QStringLiteral("<b>Faster</b> &amp; <img src=x>\nsecond line");
        QString shownChanges, shownVersion, shownInstalled, linkTip;
        ModalWatcher modal;
        // The labels are read while the dialog is open and copied into strings of the test, as the
        // dialog may be gone when invoke returns. Choosing Later then ends the flow without a
        // download.
        modal.onNext<UpdateDialog>([&](UpdateDialog* dialog) {
            shownChanges = dialog->findChild<QPlainTextEdit*>("changes")->toPlainText();
            shownVersion = dialog->findChild<QLabel*>("offeredVersion")->text();
            shownInstalled = dialog->findChild<QLabel*>("installedVersion")->text();
            linkTip = dialog->findChild<QLabel*>("link")->toolTip();
            for (QLabel* label : dialog->findChildren<QLabel*>())
                QVERIFY(label->textFormat() != Qt::RichText);
            dialog->laterButton()->click();
        });
        UpdateManager::singleton().invoke(2, 1, 0, 3, "http://127.0.0.1:1/<b>x</b>.bin", changes,
                                          false);
        // The link's tool tip shows the markup as text.
        QVERIFY2(linkTip.contains("&lt;b&gt;x&lt;/b&gt;"), qPrintable(linkTip));
        QCOMPARE(shownChanges, changes);
        QCOMPARE(shownVersion, QStringLiteral("2.1.0 Build 3"));
        QCOMPARE(shownInstalled, QStringLiteral("1.0.2 Build 20090714"));
        QVERIFY(filesIn(downloads_->path()).isEmpty());
    }

    // The offer names the size of the download (asked of its server with a
    // HEAD request) in SI units, where it comes from (host and file; the
    // link as tool tip), and has mnemonics; "Skip this version" is kept and
    // honoured by later checks, which name the skipped version.
    void offerSaysEnough_data()
    {
        QTest::addColumn<QLocale>("language");
        QTest::addColumn<QString>("size");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<QString>("skipped");
        // The server holds 3000000 bytes, which is 3.0 MB in units of 1000; in units of 1024 it
        // would read 2.9. The German row also expects the decimal comma.
        QTest::newRow("English") << QLocale(QLocale::English) << "3.0 MB"
                                 << "Tessamix-2.1.0.zip from 127.0.0.1"
                                 << QStringList{"&Download", "&Skip this version", "&Later"}
                                 << "Tessamix 2.1.0 Build 3 is available (skipped).";
        QTest::newRow("German") << QLocale(QLocale::German) << "3,0 MB"
                                << "Tessamix-2.1.0.zip von 127.0.0.1"
                                << QStringList{"&Herunterladen", "Diese Version &überspringen",
                                               "&Später"}
                                << "Tessamix 2.1.0 Build 3 ist verfügbar (übersprungen).";
    }

    void offerSaysEnough()
    {
        QFETCH(QLocale, language);
        QFETCH(QString, size);
        QFETCH(QString, source);
        QFETCH(QStringList, buttons);
        QFETCH(QString, skipped);
        QTemporaryDir store;
        // Skipping a release stores that choice in the settings. Pointing them at a temporary
        // folder before the first invoke keeps the choice out of the user's own settings and
        // starts each language without a skipped release.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, store.path());
        // Two switches are needed: the Manager selects the translated texts, and the default
        // QLocale governs how numbers are written. Both apply to the whole process, so the end of
        // the test sets both back.
        Manager::singleton().setLanguage(language);
        QLocale::setDefault(language);
        HttpServer server;
        server.route("/files/Tessamix-2.1.0.zip", {200, payload(3000000), {}});
        const QString link = server.url("/files/Tessamix-2.1.0.zip");
        QString shownSize, shownSource, sourceTip;
        QStringList shownButtons;
        ModalWatcher modal;
        modal.onNext<UpdateDialog>([&](UpdateDialog* dialog) {
            auto* sizeLabel = dialog->findChild<QLabel*>("downloadSize");
            // The size comes from a request that is answered while the dialog is already open, so
            // the label is polled with events running until the expected text appears. Only then
            // are the other texts read and the offer skipped.
            QTRY_COMPARE(sizeLabel->text(), size);
            shownSize = sizeLabel->text();
            shownSource = dialog->findChild<QLabel*>("link")->text();
            sourceTip = dialog->findChild<QLabel*>("link")->toolTip();
            for (QPushButton* button :
                 {dialog->downloadButton(), dialog->skipButton(), dialog->laterButton()})
                shownButtons << button->text();
            dialog->skipButton()->click();
        });
        UpdateManager::singleton().invoke(2, 1, 0, 3, link, "", false);
        QCOMPARE(shownSize, size);
        QCOMPARE(shownSource, source);
        QCOMPARE(sourceTip, link);
        QCOMPARE(shownButtons, buttons);
        QCOMPARE(statusBar_->currentMessage(), skipped);
        // The first request seen must be the HEAD, since skipping the offer downloads nothing. If
        // no request came at all, value(0) gives an empty array and the comparison fails instead
        // of reading past the end.
        QCOMPARE(server.requestLines().value(0),
                 QByteArray("HEAD /files/Tessamix-2.1.0.zip HTTP/1.1"));

        // A later check of the same release offers nothing and says why;
        // a newer one is offered again.
        bool offered = false;
        // This one answer serves both checks below. The first, for the skipped build 3, must not
        // use it up, so offered stays false; the second, for build 4, does, and Later closes that
        // offer.
        modal.onNext<UpdateDialog>([&](UpdateDialog* dialog) {
            offered = true;
            dialog->laterButton()->click();
        });
        // Overwrites the message of the first check, so that the comparison below can only pass if
        // the second check writes it again.
        statusBar_->showMessage("Retrieving version information...");
        UpdateManager::singleton().invoke(2, 1, 0, 3, link, "", false);
        QVERIFY(!offered);
        QCOMPARE(statusBar_->currentMessage(), skipped);
        UpdateManager::singleton().invoke(2, 1, 0, 4, link, "", false);
        QVERIFY(offered);
        Manager::singleton().setLanguage(QLocale(QLocale::English));
        QLocale::setDefault(QLocale::c());
    }

    // The offered release equals the installed one, 1.0.2 Build 20090714, which without force only
    // gives a status message. With the last argument true the dialog must appear all the same.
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
        // The scheme is right here but the host is empty, so checking the scheme alone would let
        // this link through.
        QTest::newRow("no host") << "http:///Tessamix.exe";
        QTest::newRow("empty") << "";
    }

    void onlyHttpLinksAreDownloaded()
    {
        QFETCH(QString, link);
        QString warning;
        ModalWatcher modal;
        modal.onNext<UpdateDialog>([&](UpdateDialog* dialog) {
            // Armed inside the first answer and before the click, because the click leads to the
            // warning and nothing else would close it. The same nesting is used wherever one
            // dialog follows from another.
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
        QString report;
        // Starts with a word that no run produces, so the test fails if the box never appears; an
        // empty list would look like success.
        QStringList besides{"not looked"};
        // The two button pointers are kept only to be compared with each other and with null. The
        // box may be gone by the time of the comparison, so they must not be dereferenced then.
        const QAbstractButton* defaultButton = nullptr;
        const QAbstractButton* closeButton = nullptr;
        ModalWatcher modal;
        modal.onNext<UpdateDialog>([&](UpdateDialog* dialog) {
            modal.onNext<QMessageBox>([&](QMessageBox* box) {
                report = box->text();
                defaultButton = box->defaultButton();
                closeButton = box->button(QMessageBox::Close);
                besides = visibleBesides(window_.get(), box);
                box->button(QMessageBox::Close)->click();
            });
            dialog->downloadButton()->click();
        });
        UpdateManager::singleton().invoke(1, 1, 0, 20100301,
                                          server.url("/files/Tessamix-1.1.0.exe"), "", false);
        const QString saved = QDir(downloads_->path()).filePath("Tessamix-1.1.0.exe");
        QCOMPARE(contentOf(saved), body);
        QCOMPARE(besides, QStringList());
        // findChild also finds hidden widgets, so this asks for more than the check of visible
        // dialogs: the progress dialog must be gone from the window, not merely closed.
        QVERIFY(!window_->findChild<DownloadProgressDialog*>());
        QVERIFY2(report.contains(QDir::toNativeSeparators(saved)), qPrintable(report));
        QVERIFY(!QFileInfo(saved).isExecutable());
        // Return closes the report; it does not open the folder.
        QVERIFY(closeButton);
        QCOMPARE(defaultButton, closeButton);
    }

    // Downloading the same release again takes the file that is there and
    // says so; no numbered copy piles up.
    void secondDownloadOfTheSameRelease()
    {
        HttpServer server;
        const QByteArray body = payload(40 * 1024);
        server.route("/files/Tessamix-1.1.0.zip", {200, body, {}});
        QStringList reports;
        // Both rounds belong to one test, so init does not run between them: the saved file and
        // the record of its download from round one are still there in round two. That is what
        // sets this case apart from repeatedDownload, where the file is there without a record.
        for (int round = 0; round < 2; ++round) {
            ModalWatcher modal;
            modal.onNext<UpdateDialog>([&](UpdateDialog* dialog) {
                modal.onNext<QMessageBox>([&](QMessageBox* box) {
                    reports << box->text();
                    box->button(QMessageBox::Close)->click();
                });
                dialog->downloadButton()->click();
            });
            UpdateManager::singleton().invoke(1, 1, 0, 20100301,
                                              server.url("/files/Tessamix-1.1.0.zip"), "", false);
        }
        // One name for two downloads proves that the second round made no "Tessamix-1.1.0
        // (1).zip".
        QCOMPARE(filesIn(downloads_->path()), QStringList{"Tessamix-1.1.0.zip"});
        QCOMPARE(reports.size(), 2);
        QVERIFY2(reports.at(0).startsWith("The new version was saved as"),
                 qPrintable(reports.at(0)));
        QVERIFY2(reports.at(1).startsWith("The new version was downloaded before"),
                 qPrintable(reports.at(1)));
    }

    // Whatever the user does with the offer, the status bar is left with
    // the outcome of the check, not with the busy text of the caller.
    void outcomeReplacesTheBusyText_data()
    {
        QTest::addColumn<bool>("download");
        QTest::newRow("later") << false;
        QTest::newRow("downloaded") << true;
    }

    void outcomeReplacesTheBusyText()
    {
        QFETCH(bool, download);
        HttpServer server;
        server.route("/Tessamix-1.1.0.zip", {200, "release", {}});
        // Stands for the caller's text at the start of a check. Both rows, the declined offer and
        // the finished download, must replace it with the same message.
        statusBar_->showMessage("Retrieving version information...");
        ModalWatcher modal;
        modal.onNext<UpdateDialog>([&](UpdateDialog* dialog) {
            if (!download) {
                dialog->laterButton()->click();
                return;
            }
            modal.onNext<QMessageBox>(
                [&](QMessageBox* box) { box->button(QMessageBox::Close)->click(); });
            dialog->downloadButton()->click();
        });
        UpdateManager::singleton().invoke(1, 1, 0, 20100301, server.url("/Tessamix-1.1.0.zip"), "",
                                          false);
        QCOMPARE(statusBar_->currentMessage(),
                 QStringLiteral("Tessamix 1.1.0 Build 20100301 is available."));
    }

    // However a download ends, its progress dialog has gone before the
    // outcome is told, so nothing covers the box (or hides that there is
    // none); a cancel is the user's choice and told without a box.
    void endOfADownload_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QString>("report");
        QTest::addColumn<QString>("status");
        // The status bar no longer says "available" as if nothing happened.
        const QString failed = QStringLiteral("The download failed.");
        QTest::newRow("not found") << "not found"
                                   << "The download failed" << failed;
        QTest::newRow("refused") << "refused"
                                 << "The download failed" << failed;
        QTest::newRow("dropped") << "dropped"
                                 << "The download failed" << failed;
        // The empty report stands for no box at all; endOfADownload then requires that nothing was
        // shown and checks only the status bar.
        QTest::newRow("cancelled") << "cancelled"
                                   << ""
                                   << "The download was cancelled.";
    }

    // A failed download is told in the user's language, not in Qt's
    // English ("Error transferring ... server replied: Not Found").
    void failedDownloadSpeaksTheUsersLanguage_data()
    {
        QTest::addColumn<QLocale>("language");
        QTest::addColumn<QString>("report");
        QTest::addColumn<QString>("status");
        // The box gives the reason with the HTTP status, while the status bar keeps to the short
        // sentence. The reply's own phrase "Not Found" appears in neither expected text.
        QTest::newRow("English") << QLocale(QLocale::English)
                                 << "The download failed: the server has no file at this address "
                                    "(HTTP 404)"
                                 << "The download failed.";
        QTest::newRow("German") << QLocale(QLocale::German)
                                << "Der Download ist fehlgeschlagen: der Server hat unter dieser "
                                   "Adresse keine Datei (HTTP 404)"
                                << "Der Download ist fehlgeschlagen.";
    }

    void failedDownloadSpeaksTheUsersLanguage()
    {
        QFETCH(QLocale, language);
        QFETCH(QString, report);
        QFETCH(QString, status);
        zel::testing::FakeService server([](const zel::testing::Request&) {
            return zel::testing::Reply::http(404, "Not Found", "no such file");
        });
        Manager::singleton().setLanguage(language);
        QString shown;
        // Owner of the polling timer in onMessageBox. Being local, it takes the timer along at the
        // end of the test, so a watch that found no box cannot fire in a later test, when the
        // captured variables no longer exist.
        QObject watch;
        onMessageBox(&watch, [&](QMessageBox* box) {
            shown = box->text();
            box->accept();
        });
        ModalWatcher modal;
        modal.onNext<UpdateDialog>([](UpdateDialog* dialog) { dialog->downloadButton()->click(); });
        UpdateManager::singleton().invoke(
            1, 1, 0, 20100301, QString::fromStdString(server.url() + "/Tessamix-1.1.0.zip"), "",
            false);
        // Done before the comparisons, because a failing QCOMPARE returns from the test at once
        // and would leave German set for the tests that follow.
        Manager::singleton().setLanguage(QLocale(QLocale::English));
        QCOMPARE(shown, report);
        QCOMPARE(statusBar_->currentMessage(), status);
    }

    void endOfADownload()
    {
        QFETCH(QString, ending);
        QFETCH(QString, report);
        QFETCH(QString, status);
        using namespace std::chrono_literals;
        const std::string body(256 * 1024, 'x');
        // Answers by the ending of the row. A dropped transfer promises 262144 bytes and ends
        // after 4096; the last reply, sent slowly, leaves time to press Cancel. The refused row
        // never gets here, as its link is replaced below.
        zel::testing::FakeService service([&](const zel::testing::Request&) {
            if (ending == "not found")
                return zel::testing::Reply::http(404, "Not Found", "no such file");
            if (ending == "dropped")
                return zel::testing::Reply::ok(body).truncatedAfter(4096);
            return zel::testing::Reply::ok(body).dripping(5ms); // far longer than the test
        });
        QString link = QString::fromStdString(service.url() + "/downloads/Tessamix-1.1.0.zip");
        if (ending == "refused") {
            // Listening on port 0 lets the system pick a free port. The server is destroyed at the
            // end of this block, after the port went into the link, so the later connection meets
            // a port where nobody listens.
            QTcpServer closed;
            closed.listen(QHostAddress::LocalHost, 0);
            link =
                QStringLiteral("http://127.0.0.1:%1/Tessamix-1.1.0.zip").arg(closed.serverPort());
        }

        QString shownReport;
        QStringList besides;
        bool boxOnTop = false;
        QObject watch;
        onMessageBox(&watch, [&](QMessageBox* box) {
            shownReport = box->text();
            besides = visibleBesides(window_.get(), box);
            // Only a box that is the active modal window can be answered by the user. This is
            // noted separately, since onMessageBox also finds a box that another dialog covers.
            boxOnTop = QApplication::activeModalWidget() == box;
            // Close whatever is open, so that a failure cannot hang the test.
            for (QDialog* dialog : window_->findChildren<QDialog*>())
                if (dialog != box)
                    dialog->reject();
            box->accept();
        });
        ModalWatcher modal;
        modal.onNext<UpdateDialog>([&](UpdateDialog* dialog) {
            // Only this row answers the progress dialog. In the others it gets no answer, so it
            // has to close by itself when the transfer fails, before the box is shown.
            if (ending == "cancelled")
                modal.onNext<DownloadProgressDialog>([](DownloadProgressDialog* progress) {
                    progress->findChild<QPushButton*>("cancelButton")->click();
                });
            dialog->downloadButton()->click();
        });
        UpdateManager::singleton().invoke(1, 1, 0, 20100301, link, "", false);

        if (report.isEmpty())
            QVERIFY2(shownReport.isEmpty(), qPrintable(shownReport));
        else
            QVERIFY2(shownReport.startsWith(report), qPrintable(shownReport));
        if (!report.isEmpty()) {
            QCOMPARE(besides, QStringList());
            QVERIFY(boxOnTop);
        }
        QCOMPARE(statusBar_->currentMessage(), status);
        QVERIFY(!window_->findChild<DownloadProgressDialog*>());
        // Holds for all four endings, including the two in which part of the body may already have
        // arrived: no partial file may remain, hidden or not.
        QVERIFY(filesIn(downloads_->path()).isEmpty());
    }

    void progressIsReported()
    {
        HttpServer server;
        const QByteArray body = payload(2 * 1024 * 1024);
        server.route("/big.bin", {200, body, {}});
        Download download(NetworkProxyChoice::direct());
        QSignalSpy progress(&download, &Download::progress);
        QSignalSpy finished(&download, &Download::finished);
        // Returning true means only that the transfer has begun. The result must come later
        // through finished: QSignalSpy::wait counts just the signals that arrive while it waits,
        // so one sent from inside start would be missed and the wait would time out.
        QVERIFY(download.start(QUrl(server.url("/big.bin")), downloads_->path(), "x"));
        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.at(0).at(0).toBool(), true);
        QVERIFY(!progress.isEmpty());
        // The last progress signal has to report the full size, 2097152 bytes, both as received
        // and as total; a dialog fed by these signals would otherwise stop short of the end.
        QCOMPARE(progress.last().at(0).toLongLong(), qint64(body.size()));
        QCOMPARE(progress.last().at(1).toLongLong(), qint64(body.size()));
        QCOMPARE(contentOf(download.filePath()), body);
    }

    // The release file as the reference service serves it, with progress.
    void downloadFromTheReferenceService()
    {
        QTemporaryDir served;
        // The extra 17 bytes give 3145745, not a multiple of any usual block size, so the transfer
        // has to end with a short piece.
        const QByteArray body = payload(3 * 1024 * 1024 + 17);
        {
            // The inner block closes the file, and so flushes it, before the service is started on
            // the folder. The folder is declared before the service and is therefore deleted after
            // it.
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
        // Of another size than the files there: not the same download.
        server.route("/setup.exe", {200, "newer", {}});
        const QDir dir(downloads_->path());
        // With both the plain name and number 1 taken, the download must move on to number 2. The
        // files hold 3 bytes and the served one 5, so they differ in size as well as in content.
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
        QCOMPARE(contentOf(dir.filePath("setup (2).exe")), QByteArray("newer"));
    }

    // The boxes at the end of a download hold the server's words as text, and
    // say when nothing could tell whether the file arrived whole.
    void endingBoxes_data()
    {
        QTest::addColumn<QString>("served");
        QTest::addColumn<QString>("shown");
        // The reason phrase of the reply must show up with its tags as typed. If the box took it
        // for markup, the tags would turn into bold type.
        QTest::newRow("reason phrase with markup") << "markup"
                                                   << "<b>Not</b> here";
        QTest::newRow("no length") << "no length"
                                   << "its size could not be checked";
    }

    void endingBoxes()
    {
        QFETCH(QString, served);
        QFETCH(QString, shown);
        zel::testing::FakeService service([&](const zel::testing::Request&) {
            if (served == "markup")
                return zel::testing::Reply::http(404, "<b>Not</b> here", "gone");
            // Without a Content-Length the body ends when the connection closes, which looks the
            // same as a connection lost halfway. The box therefore has to mention that the size is
            // unchecked.
            return zel::testing::Reply::rawBytes("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"
                                                 "release without a length");
        });
        QString text;
        // Starts as AutoText, which differs from the expected PlainText, so the comparison fails
        // if no box was seen.
        Qt::TextFormat format = Qt::AutoText;
        QObject watch;
        onMessageBox(&watch, [&](QMessageBox* box) {
            text = box->text();
            format = box->textFormat();
            box->accept();
        });
        ModalWatcher modal;
        modal.onNext<UpdateDialog>(
            [&](UpdateDialog* dialog) { dialog->downloadButton()->click(); });
        UpdateManager::singleton().invoke(
            1, 1, 0, 20100301, QString::fromStdString(service.url() + "/Tessamix-1.1.0.zip"), "",
            false);
        QVERIFY2(text.contains(shown), qPrintable(text));
        QCOMPARE(format, Qt::PlainText);
    }

    // A second download of the same release takes the complete file that
    // is already there; one of another size is kept and a numbered copy
    // made; an error page never counts as the same file.
    void repeatedDownload_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("existing");
        QTest::addColumn<QString>("result");
        QTest::addColumn<bool>("reused");
        // Has to be the same content that repeatedDownload serves, 65536 bytes, since the rows are
        // about equal and unequal sizes.
        const QByteArray release = payload(64 * 1024);
        // Of that size, but no download of ours: never taken for the release.
        QTest::newRow("same size, not ours") << 200 << release << "Tessamix-1.1.0 (1).zip" << false;
        QTest::newRow("partial file")
            << 200 << release.left(1000) << "Tessamix-1.1.0 (1).zip" << false;
        // An empty result means that the download must fail. The error page has exactly the size
        // of the file on disk, so the size alone must not turn a 404 into success.
        QTest::newRow("error page of that size") << 404 << release << "" << false;
    }

    void repeatedDownload()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, existing);
        QFETCH(QString, result);
        QFETCH(bool, reused);
        const QByteArray release = payload(64 * 1024);
        HttpServer server;
        server.route("/Tessamix-1.1.0.zip", {status, release, {}});
        const QDir dir(downloads_->path());
        {
            QFile old(dir.filePath("Tessamix-1.1.0.zip"));
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write(existing);
        }
        Download download(NetworkProxyChoice::direct());
        QSignalSpy finished(&download, &Download::finished);
        QVERIFY(download.start(QUrl(server.url("/Tessamix-1.1.0.zip")), dir.path(), "x"));
        // The name is known as soon as start returns and comes from the link, not from the "x"
        // passed along. It is the name before any number is added; filePath gives the final one.
        QCOMPARE(download.fileName(), QStringLiteral("Tessamix-1.1.0.zip"));
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.at(0).at(0).toBool(), !result.isEmpty());
        QCOMPARE(download.reusedExistingFile(), reused);
        if (!result.isEmpty()) {
            QCOMPARE(download.filePath(), dir.filePath(result));
            QCOMPARE(contentOf(download.filePath()), release);
        }
        // The file that was there first must be unchanged after every row. The count that follows
        // is 1 when nothing was added, as after the 404, and 2 when a numbered copy stands beside
        // it, as for the partial file.
        QCOMPARE(contentOf(dir.filePath("Tessamix-1.1.0.zip")), existing);
        QCOMPARE(filesIn(dir.path()).size(), reused || result.isEmpty() ? 1 : 2);
    }

    // What the progress dialog says besides a percentage.
    void progressFigures_data()
    {
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("elapsedMs");
        QTest::addColumn<QString>("figures");
        // SI units, as the "kB/s" beside them.
        const qint64 kb = 1000, mb = 1000 * kb;
        // 700 kB in 2 s make 350 kB/s, and the remaining 700 kB take another 2 s. In the next row
        // 99 MB remain at 1 MB/s, so 99 s are shown as 1 min 39 s.
        QTest::newRow("known total")
            << 700 * kb << 1400 * kb << qint64(2000) << "700.0 kB of 1.4 MB (350.0 kB/s, 2 s left)";
        QTest::newRow("minutes left") << 1 * mb << 100 * mb << qint64(1000)
                                      << "1.0 MB of 100.0 MB (1.0 MB/s, 1 min 39 s left)";
        // A total of -1 means that the size is unknown, so neither a total nor a time left can be
        // given, only the rate: 300 kB in 3 s.
        QTest::newRow("unknown total")
            << 300 * kb << qint64(-1) << qint64(3000) << "300.0 kB received (100.0 kB/s)";
        QTest::newRow("3,000,000 bytes")
            << 3 * mb << 3 * mb << qint64(1000) << "3.0 MB of 3.0 MB (3.0 MB/s, 0 s left)";
        // With no time elapsed there is no rate to compute, and the text says so instead of
        // dividing by zero.
        QTest::newRow("nothing yet")
            << qint64(0) << 5 * mb << qint64(0) << "0 bytes of 5.0 MB (waiting for data)";
    }

    void progressFigures()
    {
        QFETCH(qint64, received);
        QFETCH(qint64, total);
        QFETCH(qint64, elapsedMs);
        QFETCH(QString, figures);
        // The figures are written in the default locale, so it is fixed to one with a decimal
        // point. It is reset before the comparison, which returns from the test when it fails.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        const QString described = DownloadProgressDialog::describe(received, total, elapsedMs);
        QLocale::setDefault(QLocale::c());
        QCOMPARE(described, figures);
    }

    // The dialog of a running download shows the figures of the transfer.
    void progressDialogShowsTheTransfer()
    {
        HttpServer server;
        server.route("/Tessamix-1.1.0.zip", {200, payload(300 * 1000), {}});
        Download download(NetworkProxyChoice::direct());
        QVERIFY(download.start(QUrl(server.url("/Tessamix-1.1.0.zip")), downloads_->path(), "x"));
        // The dialog may be created after start, because replies are only processed once events
        // run, and here that first happens inside run. The download is declared first, so it
        // outlives the dialog that refers to it.
        DownloadProgressDialog dialog(download, "Tessamix update", download.fileName(),
                                      window_.get());
        // Returns when the transfer has ended, with true for success. The dialog is hidden by then
        // but keeps its last figures, which the final check reads: 300000 bytes are 300.0 kB.
        QVERIFY(dialog.run());
        QVERIFY(!dialog.isVisible());
        QVERIFY2(dialog.figures().contains("300.0 kB of 300.0 kB"), qPrintable(dialog.figures()));
    }

    void failuresLeaveNoFile_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("path");
        QTest::newRow("not found") << 404 << "/missing.exe";
        QTest::newRow("server error") << 500 << "/broken.exe";
        // Status 0 is not an HTTP status but the mark for a port where nobody listens; the row
        // needs no path.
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
            // The error replies carry a body, so the test also shows that the text of an error
            // page is not saved as the download.
            server.route(path.toUtf8(), {status, "error page", {}});
        }
        Download download(NetworkProxyChoice::direct());
        QSignalSpy finished(&download, &Download::finished);
        // A server that refuses or answers with an error does not make start return false; the
        // failure arrives through finished, with its text in errorString.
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
        // The first progress signal triggers the cancel, with most of the 8 MiB still to come. The
        // signal's two numbers are dropped, as Qt lets a slot take fewer arguments. A cancelled
        // download must still send finished, with false, or callers would wait for ever.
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
        // The name .invalid is reserved and never resolves, so a download that went around the
        // proxy would have to fail. The port is the one the test server was given.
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
        QTest::newRow("plain") << "http://h/files/Tessamix-1.1.0.exe"
                               << "Tessamix-1.1.0.exe";
        // The encoded slashes are decoded first, giving ../../.bashrc; the part after the last
        // slash is .bashrc, and its leading dot is dropped. Backslashes separate in the same way
        // in the next row.
        QTest::newRow("encoded slashes") << "http://h/a/..%2F..%2F.bashrc"
                                         << "bashrc";
        QTest::newRow("backslashes") << "http://h/x/..%5C..%5Cboot.ini"
                                     << "boot.ini";
        // Nothing usable is left of this name, nor of the empty one in the next row, so the
        // fallback given as second argument is used.
        QTest::newRow("dot dot") << "http://h/files/.."
                                 << "Tessamix-update";
        QTest::newRow("no name") << "http://h/"
                                 << "Tessamix-update";
        QTest::newRow("control characters") << "http://h/a%00b%0Ac.txt"
                                            << "a_b_c.txt";
        QTest::newRow("query ignored") << "http://h/setup.exe?name=../../x"
                                       << "setup.exe";
        // The encoded bytes are U+202E, which reverses the direction of the text after it and
        // would make the name read differently from what it is. It becomes an underscore.
        QTest::newRow("direction override") << "http://h/%E2%80%AEexe.txt"
                                            << "_exe.txt";
        // Decoded, the name is $(rm -rf);.sh. The dollar sign and the semicolon each become an
        // underscore; the parentheses, the space and the hyphen stay.
        QTest::newRow("shell characters") << "http://h/$(rm%20-rf)%3B.sh"
                                          << "_(rm -rf)_.sh";
        QTest::newRow("trailing dots") << "http://h/setup.exe.%20."
                                       << "setup.exe";
        // The result has 120 characters, 116 letters and the four of .exe: the cut is made in
        // front of the extension, so the file type survives.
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
    // Kept as a member because the environment variable points to it for the whole test.
    std::unique_ptr<QTemporaryDir> data_;
    std::unique_ptr<QWidget> window_;
    // Owned by window_, so it may be used only between init and cleanup.
    QStatusBar* statusBar_ = nullptr;
};

// The tests create widgets, which need a QApplication; the GUI-less main used for plain value
// tests would not do.
QTEST_MAIN(UpdateManagerTest)
#include "UpdateManagerTest.moc"
