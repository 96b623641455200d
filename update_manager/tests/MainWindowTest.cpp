#include "ApplicationIdentity.h"
#include "IsolatedSettings.h"
#include "MainWindow.h"
#include "OfferedRelease.h"
#include "Server.h"

#include <zel/testing/FakeMivex.h>
#include <zel/testing/qt/ModalDialogs.h>
#include <zel/testing/qt/ReferenceService.h>

#include <zel/qt/UpdateDialog.h>
#include <zel/qt/gui/option/Dialog.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTcpServer>
#include <QTest>

#include <memory>

using tessamix::update::manager::MainWindow;
using zel::qt::UpdateDialog;
using zel::testing::qt::ModalWatcher;
using zel::testing::qt::ReferenceService;
using zel::update::Server;
using zel::testing::FakeMivex;
using zel::update::testing::kOfferedRelease;
using zel::update::testing::IsolatedSettings;

namespace {

// Records the status text each time the status bar is actually painted.
class PaintedMessages : public QObject
{
public:
    explicit PaintedMessages(QStatusBar* bar) : bar_(bar) { bar->installEventFilter(this); }
    QStringList texts;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == bar_ && event->type() == QEvent::Paint)
            texts << bar_->currentMessage();
        return false;
    }

private:
    QStatusBar* bar_;
};

void pointAt(quint16 port)
{
    QSettings settings;
    settings.setValue("tolserver/address", "127.0.0.1");
    settings.setValue("tolserver/port", port);
}

} // namespace

class MainWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        zel::update::applyApplicationIdentity();
        Server::createInstance();
    }
    void cleanupTestCase() { Server::destroyInstance(); }

    void init()
    {
        settings_ = std::make_unique<IsolatedSettings>();
        window_ = std::make_unique<MainWindow>();
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    }

    void cleanup()
    {
        window_.reset();
        Server::instance()->disconnectFromServer();
        QCoreApplication::processEvents();
    }

    void initialState()
    {
        QCOMPARE(window_->windowTitle(), QStringLiteral("Tessamix update manager"));
        QCOMPARE(latest()->text(), QStringLiteral("(unknown)"));
        QVERIFY(checkButton()->isEnabled());
        QCOMPARE(checkButton()->text(), QStringLiteral("Check for update"));
        QVERIFY(window_->minimumWidth() >= 300);
    }

    void newerReleaseIsShownAndOffered()
    {
        FakeMivex service;
        zel::testing::VersionRecord release = kOfferedRelease;
        release.changes = "<b>Faster</b>";
        service.answerVersion(release);
        pointAt(service.port());
        PaintedMessages painted(statusBar());
        QString offered, link, changes;
        ModalWatcher modal;
        modal.onNext<UpdateDialog>([&](UpdateDialog* dialog) {
            offered = dialog->findChild<QLabel*>("offeredVersion")->text();
            link = dialog->findChild<QLabel*>("link")->text();
            changes = dialog->findChild<QPlainTextEdit*>("changes")->toPlainText();
            dialog->laterButton()->click();
        });
        checkButton()->click();

        QCOMPARE(latest()->text(), QStringLiteral("2.1.0 Build 3"));
        QCOMPARE(offered, QStringLiteral("2.1.0 Build 3"));
        QCOMPARE(link, QStringLiteral("http://127.0.0.1:9/Tessamix-2.1.0.exe"));
        QCOMPARE(changes, QStringLiteral("<b>Faster</b>"));
        // Both busy texts were on screen during their blocking calls.
        QVERIFY2(painted.texts.contains("Connecting..."), qPrintable(painted.texts.join('|')));
        QVERIFY(painted.texts.contains("Retrieving version information..."));
        QTRY_VERIFY(checkButton()->isEnabled());
        QCOMPARE(service.count("close"), std::size_t{1});
    }

    void refusedConnection()
    {
        QTcpServer closed;
        closed.listen(QHostAddress::LocalHost, 0);
        pointAt(closed.serverPort());
        closed.close();
        checkButton()->click();
        QCOMPARE(statusBar()->currentMessage(),
                 QStringLiteral("The connection was refused by the server."));
        QCOMPARE(latest()->text(), QStringLiteral("(unknown)"));
        QVERIFY(checkButton()->isEnabled());
    }

    void accessDenied()
    {
        FakeMivex service;
        service.answerVersion(kOfferedRelease, "MIVEX-ACCESSDENIED");
        pointAt(service.port());
        checkButton()->click();
        QCOMPARE(statusBar()->currentMessage(), QStringLiteral("Error: Access denied!"));
        QCOMPARE(latest()->text(), QStringLiteral("(unknown)"));
        // Back only with the session-closed signal, from the event loop.
        QVERIFY(!checkButton()->isEnabled());
        QSignalSpy closedSignal(Server::instance(), &Server::connectionClosed);
        QVERIFY(closedSignal.wait(5000));
        QVERIFY(checkButton()->isEnabled());
        QCOMPARE(service.count("close"), std::size_t{1});
    }

    void closingTheWindowClosesTheSession()
    {
        FakeMivex service;
        pointAt(service.port());
        {
            // Open a session behind the window's back: its slot would query
            // and disconnect at once.
            const QSignalBlocker quiet(Server::instance());
            QVERIFY(Server::instance()->connectToServer({}, {}));
        }
        QVERIFY(window_->close());
        QVERIFY(!Server::instance()->isConnected());
        QCOMPARE(service.count("close"), std::size_t{1});
    }

    void oneOptionsDialogAtATime()
    {
        QPushButton* options = window_->findChild<QPushButton*>("optionsBtn");
        options->click();
        options->click();
        const auto dialogs = window_->findChildren<zel::qt::gui::option::Dialog*>();
        QCOMPARE(dialogs.size(), 1);
        QCOMPARE(dialogs.first()->windowTitle(), QStringLiteral("Options"));
        dialogs.first()->close();
        QTRY_VERIFY(window_->findChildren<zel::qt::gui::option::Dialog*>().isEmpty());
        options->click();
        QCOMPARE(window_->findChildren<zel::qt::gui::option::Dialog*>().size(), 1);
    }

    // Against the reference service with its demo data, when it is built.
    void checkAgainstTheReferenceService()
    {
        ReferenceService service;
        QVERIFY2(service.isRunning(), qPrintable(service.errorString()));
        pointAt(service.port());
        QString offered;
        ModalWatcher modal;
        modal.onNext<UpdateDialog>([&](UpdateDialog* dialog) {
            offered = dialog->findChild<QLabel*>("offeredVersion")->text();
            dialog->laterButton()->click();
        });
        checkButton()->click();
        QCOMPARE(offered, QStringLiteral("1.1.0 Build 20100301"));
        QCOMPARE(latest()->text(), QStringLiteral("1.1.0 Build 20100301"));
        QTRY_VERIFY(checkButton()->isEnabled());
    }

private:
    QLabel* latest() { return window_->findChild<QLabel*>("latestVersionLabel"); }
    QPushButton* checkButton() { return window_->findChild<QPushButton*>("checkForUpdateBtn"); }
    QStatusBar* statusBar() { return window_->findChild<QStatusBar*>("statusBar"); }

    std::unique_ptr<IsolatedSettings> settings_;
    std::unique_ptr<MainWindow> window_;
};

QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
