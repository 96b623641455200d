/*
 * Drives MainWindow against local services and checks what the user sees during and after a check
 * for updates. A typical test writes its service's port to the settings with pointAt(), clicks the
 * check button and reads the window when the click has returned; a ModalWatcher callback, set up
 * before the click, answers the offer meanwhile. The Server instance is shared by all tests, while
 * the window is made and removed around each. After a session the button comes back only through
 * the event loop, so tests wait for it.
 */
#include "ApplicationIdentity.h"
#include "IsolatedSettings.h"
#include "MainWindow.h"
#include "OfferedRelease.h"
#include "Server.h"
#include "StoredSettings.h"

#include <zel/testing/FakeMivex.h>
#include <zel/testing/SpyneMivex.h>
#include <zel/testing/qt/ModalDialogs.h>
#include <zel/testing/qt/ReferenceService.h>

#include <zel/qt/gui/option/Dialog.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <memory>

using tessamix::update::manager::MainWindow;
using zel::testing::FakeMivex;
using zel::testing::qt::ModalWatcher;
using zel::testing::qt::ReferenceService;
using zel::update::Server;
using zel::update::testing::IsolatedSettings;
using zel::update::testing::kOfferedRelease;

namespace key = zel::update::settings::key;

namespace {

// Records the status text each time the status bar is actually painted.
class PaintedMessages : public QObject
{
public:
    // The filter has to be installed before the click that starts a check, as texts painted
    // earlier are not recorded.
    explicit PaintedMessages(QStatusBar* bar) : bar_(bar) { bar->installEventFilter(this); }
    QStringList texts;

protected:
    // Called before the bar handles the event, so the text noted is the one about to be drawn.
    // Returning false lets the painting go on; true would swallow it.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == bar_ && event->type() == QEvent::Paint)
            texts << bar_->currentMessage();
        return false;
    }

private:
    QStatusBar* bar_;
};

// Counts the events of one type that reach a widget.
class EventCounter : public QObject
{
public:
    // Only events sent to the widget itself are counted; those of its children do not pass through
    // this filter.
    EventCounter(QWidget* widget, QEvent::Type type) : type_(type)
    {
        widget->installEventFilter(this);
    }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == type_)
            ++count;
        return false;
    }

private:
    QEvent::Type type_;
};

// The installed release: the check ends without an offer.
zel::testing::VersionRecord upToDate()
{
    // The first four numbers appear in the window as "1.0.2 Build 20090714". Nothing is downloaded
    // from the URL in these tests, since no update is offered for this release.
    return {1, 0, 2, 20090714, "http://127.0.0.1:9/Tessamix-1.0.2.zip", "", ""};
}

// The offer of zel_qt's update component, seen as the QDialog it is.
QPushButton* later(QDialog* offer)
{
    return offer->findChild<QPushButton*>("laterButton");
}

// Called when the window already exists, so this works because a check takes the server from the
// settings at the time of the click. It needs the settings object that init() makes.
void pointAt(quint16 port)
{
    QSettings settings;
    settings.setValue(key::serverAddress, "127.0.0.1");
    settings.setValue(key::serverPort, port);
}

} // namespace

class MainWindowTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, before the first init(), which dereferences Server::instance() to make the
    // window.
    void initTestCase()
    {
        zel::update::applyApplicationIdentity();
        Server::createInstance();
    }
    void cleanupTestCase() { Server::destroyInstance(); }

    void init()
    {
        settings_ = std::make_unique<IsolatedSettings>();
        window_ = std::make_unique<MainWindow>(*Server::instance());
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    }

    // The window goes first, so that it no longer reacts to the disconnecting. The events still
    // queued are then handled here and not in the middle of the next test.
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
        QCOMPARE(checkButton()->text(), QStringLiteral("&Check for update"));
        QVERIFY(window_->minimumWidth() >= 300);
    }

    void newerReleaseIsShownAndOffered()
    {
        FakeMivex service;
        zel::testing::VersionRecord release = kOfferedRelease;
        // Markup on purpose: the comparison below expects the tags back as plain characters, so
        // changes rendered as HTML would come out as "Faster" and fail.
        release.changes = "<b>Faster</b>";
        service.answerVersion(release);
        pointAt(service.port());
        PaintedMessages painted(statusBar());
        QString offered, link, linkTip, changes;
        ModalWatcher modal;
        // The offer is modal and keeps the click from returning, so this callback has to be in
        // place first. It copies the texts while the dialog exists and then declines, which ends
        // the dialog.
        modal.onNext<QDialog>([&](QDialog* dialog) {
            offered = dialog->findChild<QLabel*>("offeredVersion")->text();
            link = dialog->findChild<QLabel*>("link")->text();
            linkTip = dialog->findChild<QLabel*>("link")->toolTip();
            changes = dialog->findChild<QPlainTextEdit*>("changes")->toPlainText();
            later(dialog)->click();
        });
        checkButton()->click();

        QCOMPARE(latest()->text(), QStringLiteral("2.1.0 Build 3"));
        QCOMPARE(offered, QStringLiteral("2.1.0 Build 3"));
        // The label shows just the file name and the host, while the full address is left to the
        // tool tip.
        QCOMPARE(link, QStringLiteral("Tessamix-2.1.0.exe from 127.0.0.1"));
        QCOMPARE(linkTip, QStringLiteral("http://127.0.0.1:9/Tessamix-2.1.0.exe"));
        QCOMPARE(changes, QStringLiteral("<b>Faster</b>"));
        // Both busy texts were on screen during their blocking calls.
        QVERIFY2(painted.texts.contains("Connecting..."), qPrintable(painted.texts.join('|')));
        QVERIFY(painted.texts.contains("Retrieving version information..."));
        // The click returns before the session is closed. Waiting for the button makes sure that
        // the close has happened before it is counted.
        QTRY_VERIFY(checkButton()->isEnabled());
        QCOMPARE(service.count("close"), std::size_t{1});
        // The outcome, not the busy text, is left in the status bar.
        QCOMPARE(statusBar()->currentMessage(),
                 QStringLiteral("Tessamix 2.1.0 Build 3 is available."));
    }

    // A failed check keeps the last confirmed version, and its tool tip
    // says when the server last confirmed it.
    void failedCheckKeepsTheConfirmedVersion()
    {
        {
            // Lives in a block of its own, so it is gone when the second check runs. The wait at
            // the end of the block lets the session close while the service can still answer.
            FakeMivex service;
            service.answerVersion(upToDate());
            pointAt(service.port());
            QVERIFY(latest()->toolTip().isEmpty());
            checkButton()->click();
            QTRY_VERIFY(checkButton()->isEnabled());
        }
        QCOMPARE(latest()->text(), QStringLiteral("1.0.2 Build 20090714"));
        const QString confirmed = latest()->toolTip();
        QVERIFY2(confirmed.startsWith("Last confirmed by the server: "), qPrintable(confirmed));
        // The last two digits of the year fit a short and a long date format alike: 2031 gives 31,
        // found in "31" and in "2031".
        QVERIFY2(confirmed.contains(QString::number(QDate::currentDate().year() % 100)),
                 qPrintable(confirmed));

        FakeMivex denying;
        // The refused answer carries a newer release, so a window that took the version in spite
        // of the error would show 2.1.0 Build 3 and fail below.
        denying.answerVersion(kOfferedRelease, "MIVEX-ACCESSDENIED");
        pointAt(denying.port());
        checkButton()->click();
        QCOMPARE(statusBar()->currentMessage(), QStringLiteral("Error: Access denied!"));
        QCOMPARE(latest()->text(), QStringLiteral("1.0.2 Build 20090714"));
        QCOMPARE(latest()->toolTip(), confirmed);
        QTRY_VERIFY(checkButton()->isEnabled());
    }

    // The check disables its button for a while; the focus comes back to
    // it when the check has ended, so Space checks again.
    void focusStaysOnTheCheckButton()
    {
        FakeMivex service;
        service.answerVersion(upToDate());
        pointAt(service.port());
        // hasFocus() is true only in the active window, so the window has to be active before the
        // focus can be checked.
        window_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window_.get()));
        checkButton()->setFocus();
        QVERIFY(checkButton()->hasFocus());
        QTest::keyClick(checkButton(), Qt::Key_Space);
        // One request shows that Space really started a check, and that it started just one.
        QCOMPARE(service.count("getVersionInfo2"), std::size_t{1});
        QTRY_VERIFY(checkButton()->isEnabled());
        QVERIFY(checkButton()->hasFocus());
    }

    void refusedConnection()
    {
        QTcpServer closed;
        closed.listen(QHostAddress::LocalHost, 0);
        // Listening on port 0 lets the system choose a free port. It has to be read before
        // close(), since serverPort() gives 0 for a server that does not listen, and close() has
        // to come before the click so that the connection is refused.
        const quint16 port = closed.serverPort();
        pointAt(port);
        closed.close();
        checkButton()->click();
        QCOMPARE(statusBar()->currentMessage(),
                 QStringLiteral("The connection was refused by the server."));
        QCOMPARE(latest()->text(), QStringLiteral("(unknown)"));
        // Enabled at once, without a wait: no session was opened, so there is none whose closing
        // the button has to wait for.
        QVERIFY(checkButton()->isEnabled());
        // The cause is at hand beside the message, and goes with it.
        const QString cause =
            QStringLiteral("The update server 127.0.0.1:%1 does not accept connections").arg(port);
        QVERIFY2(statusBar()->toolTip().contains(cause), qPrintable(statusBar()->toolTip()));
        QVERIFY(statusBar()->accessibleDescription().contains(cause));
        // Any other message stands in for the next status text here; the cause must not stay
        // behind with a message that it does not explain.
        statusBar()->showMessage(QStringLiteral("something else"));
        QVERIFY(statusBar()->toolTip().isEmpty());
        QVERIFY(statusBar()->accessibleDescription().isEmpty());
    }

    void accessDenied()
    {
        FakeMivex service;
        service.answerVersion(kOfferedRelease, "MIVEX-ACCESSDENIED");
        pointAt(service.port());
        checkButton()->click();
        QCOMPARE(statusBar()->currentMessage(), QStringLiteral("Error: Access denied!"));
        QCOMPARE(statusBar()->toolTip(),
                 QStringLiteral("The update server denied access to the version information."));
        QCOMPARE(latest()->text(), QStringLiteral("(unknown)"));
        // Back only with the session-closed signal, from the event loop.
        QVERIFY(!checkButton()->isEnabled());
        // Connected only after the click, which is early enough because the signal comes from the
        // event loop that wait() runs. The button was still disabled just before.
        QSignalSpy closedSignal(Server::instance(), &Server::connectionClosed);
        QVERIFY(closedSignal.wait(5000));
        QVERIFY(checkButton()->isEnabled());
        QCOMPARE(service.count("close"), std::size_t{1});
    }

    // While the service is slow the window keeps painting and its timers
    // run; a click and a shortcut made meanwhile on other controls than
    // "Cancel" are discarded, not replayed afterwards.
    void windowStaysResponsiveDuringACheck()
    {
        FakeMivex service;
        service.answerVersion(upToDate());
        // Long enough for the 20 ms ticker to fire many times during one reply: 300 / 20 gives up
        // to 15 ticks.
        service.setReplyDelay(std::chrono::milliseconds(300));
        pointAt(service.port());

        // True only while click() is running. The ticker also fires in the waits further down, and
        // those ticks must not count.
        bool checking = false;
        int ticksDuringCheck = 0;
        EventCounter paints(window_.get(), QEvent::Paint);
        QTimer ticker;
        ticker.setInterval(20);
        connect(&ticker, &QTimer::timeout, this, [&]() {
            // Outside a check the left side is true and nothing is counted. The first tick raises
            // the count to 1 and goes on to the actions below; the second makes it 2 and returns,
            // so the actions happen once.
            if (!checking || ++ticksDuringCheck != 1)
                return;
            // Set to zero just before the resize, so that only paints after it count, not those
            // from before the check.
            paints.count = 0;
            window_->resize(window_->width() + 40, window_->height() + 10);
            // Both inputs aim at the options button, one by mouse and one by its shortcut, and are
            // sent while the check is still waiting for its reply.
            QTest::mouseClick(optionsButton(), Qt::LeftButton);
            QTest::keyClick(window_.get(), Qt::Key_O, Qt::AltModifier);
        });
        ticker.start();
        QSignalSpy clicks(checkButton(), &QPushButton::clicked);
        QSignalSpy optionClicks(optionsButton(), &QPushButton::clicked);
        checking = true;
        checkButton()->click();
        checking = false;
        // Kept before the event loop runs again below, which could add paints that came too late.
        const int paintsDuringCheck = paints.count;

        // More than one tick is needed: the first one acts, and the ones after it show that the
        // timers kept running.
        QVERIFY(ticksDuringCheck > 1);
        QVERIFY(paintsDuringCheck > 0);
        QTRY_VERIFY(checkButton()->isEnabled());
        QTest::qWait(200); // time for anything replayed to show
        // The single click is the one that started the check. The zero for the options button and
        // the missing dialog show that neither input was carried out late.
        QCOMPARE(clicks.count(), 1);
        QCOMPARE(optionClicks.count(), 0);
        QVERIFY(window_->findChildren<zel::qt::gui::option::Dialog*>().isEmpty());
        QCOMPARE(service.count("getVersionInfo2"), std::size_t{1});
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
            // Returns with the session open, so it can be checked at once. The blocker ends with
            // this block, and the signals of the closing below get through again.
            QVERIFY(Server::instance()->connectToServer({}, {}));
        }
        QVERIFY(window_->close());
        QVERIFY(!Server::instance()->isConnected());
        // Read without waiting: the close request has reached the service by the time close()
        // returns.
        QCOMPARE(service.count("close"), std::size_t{1});
    }

    void oneOptionsDialogAtATime()
    {
        QPushButton* options = window_->findChild<QPushButton*>("optionsBtn");
        options->click();
        // The second click must not add a dialog while the first one is open.
        options->click();
        const auto dialogs = window_->findChildren<zel::qt::gui::option::Dialog*>();
        QCOMPARE(dialogs.size(), 1);
        QCOMPARE(dialogs.first()->windowTitle(), QStringLiteral("Options"));
        dialogs.first()->close();
        // A closed dialog is deleted from the event loop and not at once, hence the repeated
        // check. Only then can the click below show that a new one opens.
        QTRY_VERIFY(window_->findChildren<zel::qt::gui::option::Dialog*>().isEmpty());
        options->click();
        QCOMPARE(window_->findChildren<zel::qt::gui::option::Dialog*>().size(), 1);
    }

    // Against the reference service with its demo data, when it is built.
    void checkAgainstTheReferenceService()
    {
        ReferenceService service;
        QVERIFY2(service.isRunning(), qPrintable(service.errorString()));
        checkOffersTheDemoRelease(service.port());
    }

    // Against a service made with another SOAP stack (spyne), which writes
    // its replies in its own form.
    void checkAgainstAServiceOfAnotherSoapStack()
    {
        // Declared outside the try block so that it outlives it. The constructor reports a service
        // that cannot be started by an exception, which QFAIL turns into a failed test with that
        // text.
        std::unique_ptr<zel::testing::SpyneMivex> service;
        try {
            service = std::make_unique<zel::testing::SpyneMivex>();
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
        checkOffersTheDemoRelease(static_cast<quint16>(service->port()));
    }

private:
    // A check against the service on `port` offers 1.1.0 Build 20100301,
    // which "Later" declines.
    void checkOffersTheDemoRelease(quint16 port)
    {
        // Not a slot, so QtTest does not run this as a test of its own. A failed comparison leaves
        // only this helper, which is enough because both callers end with the call.
        pointAt(port);
        QString offered;
        ModalWatcher modal;
        modal.onNext<QDialog>([&](QDialog* dialog) {
            offered = dialog->findChild<QLabel*>("offeredVersion")->text();
            later(dialog)->click();
        });
        checkButton()->click();
        QCOMPARE(offered, QStringLiteral("1.1.0 Build 20100301"));
        QCOMPARE(latest()->text(), QStringLiteral("1.1.0 Build 20100301"));
        QTRY_VERIFY(checkButton()->isEnabled());
    }

    // These four look their widget up by object name on every call, because init() makes a new
    // window for each test and a stored pointer would outlive its window.
    QLabel* latest() { return window_->findChild<QLabel*>("latestVersionLabel"); }
    QPushButton* checkButton() { return window_->findChild<QPushButton*>("checkForUpdateBtn"); }
    QPushButton* optionsButton() { return window_->findChild<QPushButton*>("optionsBtn"); }
    QStatusBar* statusBar() { return window_->findChild<QStatusBar*>("statusBar"); }

    // Declared before window_, so it is destroyed after it and the window never outlives the
    // settings it works with.
    std::unique_ptr<IsolatedSettings> settings_;
    std::unique_ptr<MainWindow> window_;
};

QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
