// The cause of a failed check is on screen in the user's language, beside
// the status bar's own text, until the next check: one sentence made from
// the kind of the failure and what it names, with the step that helps
// ("Test connection...", or the server settings when none is set).

#include "IsolatedSettings.h"
#include "MainWindow.h"
#include "StoredSettings.h"
#include "TranslatedProgram.h"
#include "gui/option/AdvancedSettings.h"

#include <zel/qt/gui/widgets/LabeledLineEdit.h>
#include <zel/qt/gui/widgets/LabeledSpinBox.h>
#include <zel/qt/translation/Manager.h>
#include <zel/testing/FakeService.h>
#include <zel/testing/Ports.h>
#include <zel/testing/qt/ModalDialogs.h>

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>

#include <memory>

using tessamix::update::manager::MainWindow;
using zel::qt::translation::Manager;
using zel::testing::ClosedPort;
using zel::testing::FakeService;
using zel::testing::Reply;
using zel::testing::Request;
using zel::testing::qt::ModalWatcher;
using zel::update::Server;
using zel::update::gui::option::AdvancedSettings;
using zel::update::testing::IsolatedSettings;
using zel::update::testing::TranslatedProgram;

namespace key = zel::update::settings::key;

// A table of eight rows, four setups in two languages, looks at the cause right after the click; a
// second test follows the offered step into the dialog that it opens. Each makes its own
// MainWindow on the stack.
class FailureCauseTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, before the first init(). The tests dereference Server::instance() without a
    // check, so an instance has to exist from here on.
    void initTestCase() { TranslatedProgram::start(); }
    void cleanupTestCase() { TranslatedProgram::stop(); }
    void init() { settings_ = std::make_unique<IsolatedSettings>(); }
    // Runs after each row, failed or not, so a German row that stopped halfway does not pass its
    // language on to the next test.
    void cleanup()
    {
        settings_.reset();
        Manager::singleton().setLanguage(QLocale(QLocale::English));
    }

    // The values of a row follow the columns in the order in which these are added; QFETCH later
    // takes them by column name, so a renamed column has to change in both places.
    void causeIsOnScreen_data()
    {
        QTest::addColumn<QLocale>("language");
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("refused");
        QTest::addColumn<QString>("cause"); // %1: the port of the peer
        QTest::addColumn<QString>("step");
        const QLocale en(QLocale::English), de(QLocale::German);
        // All four setups leave this same text in the status bar, so only the cause and the
        // offered step tell them apart.
        const QString refusedEn = "The connection was refused by the server.";
        const QString refusedDe = "Der Server hat die Verbindung abgelehnt.";
        QTest::newRow("no server, English")
            << en << "no server" << refusedEn
            << "No update server is set. Enter its address in the server settings."
            << "&Server settings...";
        QTest::newRow("no server, German")
            << de << "no server" << refusedDe
            << "Es ist kein Aktualisierungsserver eingestellt. Geben Sie seine Adresse in den "
               "Servereinstellungen ein."
            << "&Servereinstellungen...";
        QTest::newRow("server down, English")
            << en << "server down" << refusedEn
            << "The update server 127.0.0.1:%1 does not accept connections. Check the server "
               "address and port, or whether the service is running."
            << "&Test connection...";
        QTest::newRow("server down, German")
            << de << "server down" << refusedDe
            << "Der Aktualisierungsserver 127.0.0.1:%1 nimmt keine Verbindungen an. Prüfen Sie "
               "Serveradresse und Port, oder ob der Dienst läuft."
            << "Verbindung &testen...";
        QTest::newRow("proxy down, English")
            << en << "proxy down" << refusedEn
            << "The proxy server 127.0.0.1:%1 cannot be reached. Check the proxy settings."
            << "&Test connection...";
        QTest::newRow("proxy down, German")
            << de << "proxy down" << refusedDe
            << "Der Proxyserver 127.0.0.1:%1 ist nicht erreichbar. Prüfen Sie die "
               "Proxyeinstellungen."
            << "Verbindung &testen...";
        // Here the proxy can be reached and answers, but turns the request down, so the cause
        // speaks of the user name and password and not of the address.
        QTest::newRow("proxy 407, English")
            << en << "proxy 407" << refusedEn
            << "The proxy server 127.0.0.1:%1 did not accept the user name and password. Check "
               "them in the proxy settings."
            << "&Test connection...";
        QTest::newRow("proxy 407, German")
            << de << "proxy 407" << refusedDe
            << "Der Proxyserver 127.0.0.1:%1 hat Benutzername und Passwort nicht angenommen. "
               "Prüfen Sie sie in den Proxyeinstellungen."
            << "Verbindung &testen...";
    }

    void causeIsOnScreen()
    {
        QFETCH(QLocale, language);
        QFETCH(QString, setup);
        QFETCH(QString, refused);
        QFETCH(QString, cause);
        QFETCH(QString, step);
        ClosedPort closed;
        // Answers whatever it is asked with 407 and a Basic challenge, as a proxy does that wants
        // a login.
        FakeService proxy407([](const Request&) {
            return Reply::http(407, "Proxy Authentication Required")
                .withHeader("Proxy-Authenticate", "Basic realm=\"proxy\"");
        });
        QSettings store;
        // The port that takes the place of %1 in the cause: that of the server when the server is
        // down, that of the proxy in the proxy rows.
        int peer = closed.port();
        // With "no server" nothing is written, so the check finds no address in the store that
        // init() prepared.
        if (setup != "no server") {
            store.setValue(key::serverAddress, "127.0.0.1");
            store.setValue(key::serverPort, closed.port());
        }
        // The proxy rows overwrite the server port. In "proxy down" with 50123 as the closed port,
        // the server moves from 50123 to 1 and the proxy gets 50123. The cause has to name 50123,
        // so one that blamed the server would fail the comparison.
        if (setup.startsWith("proxy")) {
            peer = setup == "proxy down" ? closed.port() : proxy407.port();
            store.setValue(key::serverPort, 1); // never reached
            store.setValue(key::useSystemConnectionSettings, false);
            store.setValue(key::proxyEnabled, true);
            store.setValue(key::proxyAddress, "127.0.0.1");
            store.setValue(key::proxyPort, peer);
        }
        // Set before the window is made, so that its texts are in this language from the start.
        Manager::singleton().setLanguage(language);
        MainWindow window(*Server::instance());
        window.show();
        auto* causeLabel = window.findChild<QLabel*>("causeLabel");
        auto* causeBtn = window.findChild<QPushButton*>("causeBtn");
        auto* statusBar = window.findChild<QStatusBar*>("statusBar");
        // A child of a hidden window is not visible either, so this check means something only
        // after show().
        QVERIFY(!causeLabel->isVisible());
        // The click returns when the check has failed, which is why the texts below are read
        // without waiting.
        window.findChild<QPushButton*>("checkForUpdateBtn")->click();

        // The "no server" causes have no %1, and arg() would print a warning about the missing
        // place marker.
        const QString expected = cause.contains("%1") ? cause.arg(peer) : cause;
        QCOMPARE(statusBar->currentMessage(), refused); // the text of its own stays
        QCOMPARE(causeLabel->text(), expected);
        QVERIFY(causeLabel->isVisible());
        // All its lines are on screen.
        QTRY_VERIFY2(causeLabel->height() >= causeLabel->heightForWidth(causeLabel->width()),
                     qPrintable(QStringLiteral("%1 of %2 pixels")
                                    .arg(causeLabel->height())
                                    .arg(causeLabel->heightForWidth(causeLabel->width()))));
        QCOMPARE(statusBar->toolTip(), expected); // no English in a German window
        // The expected text includes the '&', so a changed shortcut letter fails here as well.
        QCOMPARE(causeBtn->text(), step);
        QVERIFY(causeBtn->isVisible());
    }

    // With no server set, the step at hand is the server settings dialog;
    // what it accepts is stored, and the cause goes.
    void noServerOffersTheServerSettings()
    {
        // Nothing is stored before the window is made, which is the "no server" setup of the table
        // above.
        MainWindow window(*Server::instance());
        window.show();
        window.findChild<QPushButton*>("checkForUpdateBtn")->click();
        auto* causeBtn = window.findChild<QPushButton*>("causeBtn");
        QVERIFY(causeBtn->isVisible());
        ModalWatcher modal;
        // Set up before the click on causeBtn, because the dialog is modal: this callback fills it
        // in and closes it while that click is still waiting to return.
        modal.onNext<AdvancedSettings>([](AdvancedSettings* dialog) {
            dialog->findChild<zel::qt::gui::widgets::LabeledLineEdit*>("serverAddressEdit")
                ->lineEdit()
                ->setText("updates.example");
            dialog->findChild<zel::qt::gui::widgets::LabeledSpinBox*>("serverPortBox")
                ->spinBox()
                ->setValue(8080);
            // Pressing OK accepts the dialog and lets the click on causeBtn return, so the store
            // can be read right after it.
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        causeBtn->click();
        QSettings store;
        QCOMPARE(store.value(key::serverAddress).toString(), QStringLiteral("updates.example"));
        QCOMPARE(store.value(key::serverPort).toInt(), 8080);
        // No second check has run by now: accepting the settings is enough to take away the button
        // and the label.
        QVERIFY(!causeBtn->isVisible());
        QVERIFY(!window.findChild<QLabel*>("causeLabel")->isVisible());
    }

private:
    std::unique_ptr<IsolatedSettings> settings_;
};

QTEST_MAIN(FailureCauseTest)
#include "FailureCauseTest.moc"
