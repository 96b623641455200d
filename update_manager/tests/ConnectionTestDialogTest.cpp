// The "Test connection" dialog of the options page: the layered check runs
// in the background while the dialog paints, each step appears with what it
// found, and "Copy details" copies the steps and the cause, without the
// proxy password.

#include "IsolatedSettings.h"
#include "StoredSettings.h"
#include "gui/option/ConnectionTest.h"
#include "gui/option/Settings.h"

#include <zel/qt/translation/Manager.h>
#include <zel/testing/Ports.h>
#include <zel/testing/qt/ReferenceService.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <memory>

using zel::mivex::client::ConnectionParameters;
using zel::testing::qt::ReferenceService;
using zel::update::gui::option::ConnectionTest;
using zel::update::testing::IsolatedSettings;

namespace {

ConnectionParameters parametersFor(const QString& url)
{
    ConnectionParameters p;
    p.url = url.toStdString();
    return p;
}

/// The "Step: Result" pairs of the dialog's top-level rows with a step.
QStringList stepsOf(const ConnectionTest& dialog)
{
    // The list keeps the order of the rows from top to bottom, so the comparisons in the tests
    // check the order of the steps as well as their results.
    QStringList steps;
    auto* tree = dialog.findChild<QTreeWidget*>(QStringLiteral("steps"));
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        // A row with an empty first column is passed over, else it would add an entry that begins
        // with ": " and break the comparisons.
        if (!tree->topLevelItem(i)->text(0).isEmpty())
            steps << tree->topLevelItem(i)->text(0) + QLatin1String(": ")
                         + tree->topLevelItem(i)->text(1);
    }
    return steps;
}

} // namespace

class ConnectionTestDialogTest : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls init() before and cleanup() after each test function and each data row, also
    // after a failed one, so no test works with the settings object of another.
    void init() { settings_ = std::make_unique<IsolatedSettings>(); }
    void cleanup() { settings_.reset(); }

    void everyStepPassesAgainstTheReferenceService()
    {
        ReferenceService service;
        // Checked first, so that a service that did not start is reported with its own error text
        // and not as a puzzling list of failed steps.
        QVERIFY2(service.isRunning(), qPrintable(service.errorString()));
        ConnectionTest dialog(
            parametersFor(QStringLiteral("http://127.0.0.1:%1").arg(service.port())));
        dialog.show();
        // The spy has to be connected before the signal comes. This relies on the result arriving
        // through the event loop, which first runs in wait().
        QSignalSpy finished(&dialog, &ConnectionTest::checkFinished);
        QVERIFY(finished.wait(30000));
        // Skipped steps keep their place in the list and do not stop the check: over plain http
        // without a proxy there is no tunnel and no TLS handshake, yet the steps after them still
        // run.
        QCOMPARE(stepsOf(dialog),
                 (QStringList{"Address: OK", "Name resolution: OK", "TCP connection: OK",
                              "Proxy tunnel: Skipped", "TLS handshake: Skipped",
                              "HTTP exchange: OK", "Device list: OK", "Mivex device: OK",
                              "Session: OK", "Version query: OK", "Close: OK"}));
        QVERIFY(dialog.findChild<QLabel*>(QStringLiteral("summary"))
                    ->text()
                    .startsWith("Every step passed"));
        QVERIFY(dialog.details().contains(QStringLiteral("\"Tessamix\": 1.1.0 Build 20100301")));
    }

    void stopsAtTheTcpConnectionOfAClosedPortAndCopiesTheDetails()
    {
        zel::testing::ClosedPort port;
        ConnectionParameters p =
            parametersFor(QStringLiteral("http://127.0.0.1:%1").arg(port.port()));
        ConnectionTest dialog(p);
        dialog.show();
        auto* copy = dialog.findChild<QPushButton*>(QStringLiteral("copyDetails"));
        QVERIFY(!copy->isEnabled()); // nothing to copy before the end
        QSignalSpy finished(&dialog, &ConnectionTest::checkFinished);
        QVERIFY(finished.wait(30000));
        // Three rows and no more: the failed step ends the list. The steps after it are absent,
        // not shown as "Skipped" like those of the test above.
        QCOMPARE(stepsOf(dialog),
                 (QStringList{"Address: OK", "Name resolution: OK", "TCP connection: Failed"}));
        const QString summary = dialog.findChild<QLabel*>(QStringLiteral("summary"))->text();
        QVERIFY2(summary.contains(
                     QStringLiteral("The connection fails at \"TCP connection\": The update server "
                                    "127.0.0.1:%1 does not accept connections.")
                         .arg(port.port())),
                 qPrintable(summary));
        // click() does nothing on a disabled button, so the comparison below also shows that the
        // button became enabled when the check ended.
        copy->click();
        QCOMPARE(QApplication::clipboard()->text(), dialog.details());
        QVERIFY(dialog.details().contains(summary));
        // The check's own words go with the copied details.
        QVERIFY(dialog.details().contains(
            QStringLiteral("127.0.0.1:%1 refused the connection").arg(port.port())));
    }

    // Every finding in German, including the library's phrases around the
    // values it found ("no proxy", "plain HTTP", "an anonymous session is
    // open"), against the reference service where every step passes.
    void findingsSpeakGerman()
    {
        using zel::qt::translation::Manager;
        ReferenceService service;
        QVERIFY2(service.isRunning(), qPrintable(service.errorString()));
        Manager::singleton().addCatalogue(QStringLiteral("update_manager"));
        // Set before the dialog is built, so that its labels and its findings are made in German.
        Manager::singleton().setLanguage(QLocale(QLocale::German, QLocale::Germany));
        const QString url = QStringLiteral("http://127.0.0.1:%1").arg(service.port());
        // The dialog is never shown here: the check runs without show(), so waiting for the signal
        // is enough.
        ConnectionTest dialog(parametersFor(url));
        QSignalSpy finished(&dialog, &ConnectionTest::checkFinished);
        QVERIFY(finished.wait(30000));
        // Put back before the comparisons, since the manager is shared by the whole program and a
        // failed comparison leaves the function at once. The rows read below still hold the German
        // texts they were given.
        Manager::singleton().setLanguage(QLocale(QLocale::English));
        QStringList found;
        auto* tree = dialog.findChild<QTreeWidget*>(QStringLiteral("steps"));
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            found << tree->topLevelItem(i)->text(2).remove(QRegularExpression(" \\(\\d+ ms\\)$"));
        const QString server = QStringLiteral("127.0.0.1:%1").arg(service.port());
        // The sixth finding is compared with itself, so its wording is left open, but it has to be
        // there: with five rows mid() returns fewer entries than the six expected and the
        // comparison fails.
        QCOMPARE(found.mid(0, 6), (QStringList{url + ": http zu " + server, "127.0.0.1: 127.0.0.1",
                                               "verbunden mit " + server + " (127.0.0.1)",
                                               "kein Proxy", "einfaches HTTP", found.value(5)}));
        QVERIFY2(found.contains(QStringLiteral("eine anonyme Sitzung ist geöffnet")),
                 qPrintable(found.join('|')));
        QVERIFY2(found.contains(QStringLiteral("die Sitzung ist geschlossen")),
                 qPrintable(found.join('|')));
    }

    // The page tests what it shows, before anything is saved; the proxy
    // password entered there reaches the proxy and no text.
    void thePageTestsItsUnsavedValues()
    {
        zel::testing::ClosedPort proxyPort;
        QSettings store;
        // The server is the one value stored beforehand. The proxy values go into the controls of
        // the page alone, which is what makes them unsaved.
        zel::update::settings::Server{QStringLiteral("127.0.0.1"), 1, false}.writeTo(store);
        zel::update::gui::option::Settings page(false);
        page.findChild<QCheckBox*>(QStringLiteral("useIESettings"))->setChecked(false);
        page.findChild<QCheckBox*>(QStringLiteral("enableProxyServer"))->setChecked(true);
        // The object name belongs to a composite widget; the editor that takes the value is a
        // child inside it. The port, user and password below are reached the same way.
        page.findChild<QWidget*>(QStringLiteral("proxyAddressEdit"))
            ->findChild<QLineEdit*>()
            ->setText("127.0.0.1");
        page.findChild<QWidget*>(QStringLiteral("proxyPortBox"))
            ->findChild<QSpinBox*>()
            ->setValue(proxyPort.port());
        page.findChild<QWidget*>(QStringLiteral("proxyUserEdit"))
            ->findChild<QLineEdit*>()
            ->setText("proxyuser");
        page.findChild<QWidget*>(QStringLiteral("proxyPasswordEdit"))
            ->findChild<QLineEdit*>()
            ->setText("pw-7781x");

        QString details;
        // Queued before the click, because the click is expected to return only when the dialog
        // has closed: the lambda runs in the event loop of the open dialog. A failed QVERIFY in it
        // leaves just the lambda; details then stays empty and the check after the click fails
        // too.
        QTimer::singleShot(0, [&] {
            auto* dialog = page.findChild<ConnectionTest*>();
            QVERIFY(dialog);
            QSignalSpy finished(dialog, &ConnectionTest::checkFinished);
            // The check may have ended before the spy was connected, and wait() would then run out
            // its 30 seconds for a signal that has already passed.
            QVERIFY(dialog->isFinished() || finished.wait(30000));
            details = dialog->details();
            // Closes the dialog and so lets the click return; the details have to be taken before
            // this.
            dialog->reject();
        });
        page.findChild<QPushButton*>(QStringLiteral("testConnection"))->click();
        // The stored server has port 1, but the details name the port typed into the page, so the
        // check went by the proxy fields on screen.
        QVERIFY2(details.contains(QStringLiteral("the proxy 127.0.0.1:%1").arg(proxyPort.port())),
                 qPrintable(details));
        QVERIFY(!details.contains(QStringLiteral("pw-7781x")));
        QVERIFY(!QSettings().contains(QStringLiteral("ProxyServer/address"))); // nothing saved
    }

    // Return closes the dialog (its default is Close), in both languages;
    // it does not copy the details.
    void returnCloses_data()
    {
        QTest::addColumn<QLocale>("language");
        QTest::newRow("English") << QLocale(QLocale::English);
        QTest::newRow("German") << QLocale(QLocale::German);
    }

    void returnCloses()
    {
        QFETCH(QLocale, language);
        using zel::qt::translation::Manager;
        Manager::singleton().addCatalogue(QStringLiteral("update_manager"));
        Manager::singleton().setLanguage(language);
        zel::testing::ClosedPort port;
        ConnectionTest dialog(
            parametersFor(QStringLiteral("http://127.0.0.1:%1").arg(port.port())));
        QSignalSpy finished(&dialog, &ConnectionTest::checkFinished);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Waiting for the window has already run the event loop, so the check may be over by now.
        QVERIFY(dialog.isFinished() || finished.wait(30000));
        Manager::singleton().setLanguage(QLocale(QLocale::English));
        // A marker: had Return pressed "Copy details", the clipboard would hold the details
        // instead.
        QApplication::clipboard()->setText(QStringLiteral("untouched"));
        QTest::keyClick(&dialog, Qt::Key_Return);
        // This is the line that proves the closing. Rejected is 0, which result() also gives
        // before a dialog has ended, so the next comparison only rules out an accepted dialog.
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("untouched"));
    }

    // Covers what the dialog writes around the findings: title, button, step names, results and
    // summary. The closed port makes a step fail, and with it comes the summary that names this
    // step.
    void speaksGerman()
    {
        using zel::qt::translation::Manager;
        Manager::singleton().addCatalogue(QStringLiteral("update_manager"));
        Manager::singleton().setLanguage(QLocale(QLocale::German, QLocale::Germany));
        zel::testing::ClosedPort port;
        ConnectionTest dialog(
            parametersFor(QStringLiteral("http://127.0.0.1:%1").arg(port.port())));
        QSignalSpy finished(&dialog, &ConnectionTest::checkFinished);
        QVERIFY(finished.wait(30000));
        Manager::singleton().setLanguage(QLocale(QLocale::English));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Verbindung testen"));
        QCOMPARE(dialog.findChild<QPushButton*>(QStringLiteral("copyDetails"))->text(),
                 QStringLiteral("Details kopieren"));
        QCOMPARE(stepsOf(dialog), (QStringList{"Adresse: OK", "Namensauflösung: OK",
                                               "TCP-Verbindung: Fehlgeschlagen"}));
        QVERIFY(dialog.findChild<QLabel*>(QStringLiteral("summary"))
                    ->text()
                    .startsWith(QStringLiteral("Die Verbindung scheitert bei „TCP-Verbindung“: ")));
    }

private:
    std::unique_ptr<IsolatedSettings> settings_;
};

// QTEST_MAIN makes the QApplication that the widgets and the clipboard need. The .moc include has
// to follow the class, because a class with Q_OBJECT is defined here in a .cpp and not in a
// header.
QTEST_MAIN(ConnectionTestDialogTest)
#include "ConnectionTestDialogTest.moc"
