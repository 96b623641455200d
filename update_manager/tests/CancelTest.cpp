// Nothing holds the user: a check shows that it is busy and can be
// cancelled, and closing the window or "Test connection" cancels what runs,
// whatever the server does. The server here accepts the connection and
// never answers, which without a cancel would hold each for its receive
// time-out of 60 s.

#include "IsolatedSettings.h"
#include "MainWindow.h"
#include "StoredSettings.h"
#include "TranslatedProgram.h"
#include "gui/option/ConnectionTest.h"

#include <zel/qt/translation/Manager.h>
#include <zel/testing/FakeService.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <memory>

using tessamix::update::manager::MainWindow;
using zel::qt::translation::Manager;
using zel::testing::FakeService;
using zel::testing::Reply;
using zel::testing::Request;
using zel::update::Server;
using zel::update::gui::option::ConnectionTest;
using zel::update::testing::IsolatedSettings;
using zel::update::testing::TranslatedProgram;

namespace key = zel::update::settings::key;

namespace {

// Tells a cancel that works (the goal is 200 ms) from a wait for the
// server's time-out (60 s), with room for a slow machine.
constexpr qint64 kPromptlyMs = 3000;

struct SilentServer
{
    FakeService service{[](const Request&) { return Reply::neverAnswer(); }};
    QString url() const { return QString::fromStdString(service.url()); }
};

} // namespace

class CancelTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { TranslatedProgram::start(); }
    void cleanupTestCase() { TranslatedProgram::stop(); }

    void init()
    {
        QFETCH_GLOBAL(QLocale, language);
        settings_ = std::make_unique<IsolatedSettings>();
        Manager::singleton().setLanguage(language);
    }
    void cleanup()
    {
        settings_.reset();
        Manager::singleton().setLanguage(QLocale(QLocale::English));
    }

    void initTestCase_data()
    {
        QTest::addColumn<QLocale>("language");
        QTest::addColumn<QString>("cancel");
        QTest::addColumn<QString>("check");
        QTest::addColumn<QString>("cancelled");
        QTest::newRow("English") << QLocale(QLocale::English) << "&Cancel"
                                 << "&Check for update"
                                 << "The check was cancelled.";
        QTest::newRow("German") << QLocale(QLocale::German) << "&Abbrechen"
                                << "&Nach Aktualisierung suchen"
                                << "Die Prüfung wurde abgebrochen.";
    }

    // During the check the button offers "Cancel", the only control that
    // takes input, under a busy cursor; a click on it ends the check at once.
    void theCheckButtonCancelsACheck()
    {
        QFETCH_GLOBAL(QString, cancel);
        QFETCH_GLOBAL(QString, check);
        QFETCH_GLOBAL(QString, cancelled);
        SilentServer server;
        pointAt(server);
        MainWindow window(*Server::instance());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* button = window.findChild<QPushButton*>("checkForUpdateBtn");
        auto* options = window.findChild<QPushButton*>("optionsBtn");
        QCOMPARE(button->text(), check);

        QString busyText;
        bool optionsEnabled = true;
        Qt::CursorShape cursor = Qt::ArrowCursor;
        QElapsedTimer sinceCancel;
        QTimer::singleShot(0, &window, [&]() {
            QVERIFY(server.service.waitForRequests(1));
            busyText = button->text();
            optionsEnabled = options->isEnabled();
            if (QApplication::overrideCursor())
                cursor = QApplication::overrideCursor()->shape();
            // Input as the user gives it: other controls ignore it.
            QTest::mouseClick(options, Qt::LeftButton);
            sinceCancel.start();
            QTest::mouseClick(button, Qt::LeftButton);
        });
        button->click();
        const qint64 afterCancel = sinceCancel.elapsed();

        QCOMPARE(busyText, cancel);
        QVERIFY(!optionsEnabled);
        QCOMPARE(cursor, Qt::BusyCursor);
        QVERIFY2(afterCancel < kPromptlyMs, qPrintable(QString::number(afterCancel)));
        QCOMPARE(button->text(), check);
        QVERIFY(button->isEnabled());
        QVERIFY(options->isEnabled());
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(window.findChildren<QDialog*>().isEmpty()); // the options click was ignored
        QCOMPARE(window.findChild<QStatusBar*>("statusBar")->currentMessage(), cancelled);
        QVERIFY(!Server::instance()->isConnected());
    }

    // Closing the window mid-check cancels the check, and the window goes.
    void closingTheWindowCancelsTheCheck()
    {
        SilentServer server;
        pointAt(server);
        MainWindow window(*Server::instance());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* button = window.findChild<QPushButton*>("checkForUpdateBtn");
        QElapsedTimer sinceClose;
        QTimer::singleShot(0, &window, [&]() {
            QVERIFY(server.service.waitForRequests(1));
            sinceClose.start();
            window.close();
        });
        button->click();
        QTRY_VERIFY(!window.isVisible());
        const qint64 closed = sinceClose.elapsed();

        QVERIFY2(closed < kPromptlyMs, qPrintable(QString::number(closed)));
        QVERIFY(!Server::instance()->isConnected());
    }

    // Closing "Test connection" mid-check cancels the check: the dialog is
    // gone, and nothing waits for the silent server.
    void closingTestConnectionCancelsItsCheck()
    {
        SilentServer server;
        zel::mivex::client::ConnectionParameters parameters;
        parameters.url = server.url().toStdString();
        QElapsedTimer sinceClose;
        {
            ConnectionTest dialog(parameters);
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            QTRY_VERIFY(server.service.requestCount() >= 1);
            sinceClose.start();
            dialog.close();
            QVERIFY(!dialog.isVisible());
        }
        QVERIFY2(sinceClose.elapsed() < kPromptlyMs,
                 qPrintable(QString::number(sinceClose.elapsed())));
    }

private:
    static void pointAt(const SilentServer& server)
    {
        QSettings settings;
        settings.setValue(key::serverAddress, "127.0.0.1");
        settings.setValue(key::serverPort, int(server.service.port()));
    }

    std::unique_ptr<IsolatedSettings> settings_;
};

QTEST_MAIN(CancelTest)
#include "CancelTest.moc"
