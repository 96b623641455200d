/*
 * Drives the server settings page and its advanced dialog through their widgets and compares the
 * outcome with what QSettings holds. A test first writes the entries it needs, then builds the
 * page, and then checks the widgets or calls save() and looks at the store again; entries written
 * after the page is built would come too late. Widgets are looked up by object name, so the names
 * used here have to match those set in the dialogs. A handler for a modal dialog is registered
 * with ModalWatcher before the click that opens the dialog, because the click does not return
 * until the dialog is closed.
 */
#include "ApplicationIdentity.h"
#include "IsolatedSettings.h"
#include "gui/option/AdvancedSettings.h"
#include "StoredSettings.h"
#include "gui/option/Settings.h"

#include <zel/testing/qt/ModalDialogs.h>

#include <zel/qt/StringEncryption.h>
#include <zel/qt/gui/widgets/LabeledLineEdit.h>
#include <zel/qt/gui/widgets/LabeledSpinBox.h>
#include <zel/qt/translation/Manager.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <memory>

using zel::qt::gui::widgets::LabeledLineEdit;
using zel::qt::gui::widgets::LabeledSpinBox;
using zel::testing::qt::ModalWatcher;
using zel::update::gui::option::AdvancedSettings;
using zel::update::gui::option::Settings;
using zel::update::testing::IsolatedSettings;

namespace key = zel::update::settings::key;

namespace {

// The search is recursive, so a widget nested in a group box is found from the page itself. A
// missing name ends the whole test program: a helper that returns a value cannot leave the calling
// test the way QVERIFY does. The widget stays owned by its parent. T needs Q_OBJECT, since its
// meta object is used for the search and the message.
template <typename T>
T* child(QObject& parent, const char* name)
{
    T* found = parent.findChild<T*>(QLatin1String(name));
    // Checked in every build: the test would go on with a null pointer.
    if (!found)
        qFatal("no %s named \"%s\"", T::staticMetaObject.className(), name);
    return found;
}

QCheckBox* box(QObject& parent, const char* name)
{
    return child<QCheckBox>(parent, name);
}

QLineEdit* edit(QObject& parent, const char* name)
{
    // The object name belongs to the labeled wrapper, not to the line edit inside it, so the
    // lookup has to ask for the wrapper's type.
    return child<LabeledLineEdit>(parent, name)->lineEdit();
}

QSpinBox* spin(QObject& parent, const char* name)
{
    // As in edit(), the wrapper carries the name and hands out the inner spin box.
    return child<LabeledSpinBox>(parent, name)->spinBox();
}

QPushButton* okButton(AdvancedSettings& dialog)
{
    // Asking for the standard button keeps the lookup independent of the button's text, which
    // changes with the language.
    return child<QDialogButtonBox>(dialog, "buttons")->button(QDialogButtonBox::Ok);
}

} // namespace

// QTest runs the private slots as tests. A slot whose name ends in _data fills the table for the
// slot of the same name without the ending, which then runs once per row.
class SettingsPageTest : public QObject
{
    Q_OBJECT

private slots:
    // A default-constructed QSettings takes its location from the application's organization and
    // name, so the identity has to be in place before the first one is built.
    void initTestCase() { zel::update::applyApplicationIdentity(); }
    // Runs before each test and again before each data row, so no row sees entries left by
    // another. The new object is built before the assignment destroys the previous one, so two
    // exist together for a moment.
    void init() { settings_ = std::make_unique<IsolatedSettings>(); }

    // With nothing stored, the user's server and the system-wide one are equally empty, so the
    // page counts as using the system settings. The system route for connections is on by default,
    // which in turn keeps the proxy box and its group disabled.
    void emptyStore()
    {
        // The argument says whether the automatic check is offered; autoCheckNotOffered() covers
        // both values.
        Settings page(false);
        QVERIFY(!box(page, "enableProxyServer")->isChecked());
        QVERIFY(!box(page, "enableProxyServer")->isEnabled());
        QVERIFY(box(page, "useIESettings")->isChecked());
        QVERIFY(!child<QGroupBox>(page, "proxyGroup")->isEnabled());
        QVERIFY(page.usesSystemServerSettings());
        QCOMPARE(page.heldServerAddress(), QString());
        QCOMPARE(page.heldServerPort(), 0);
        QCOMPARE(page.windowTitle(), QStringLiteral("Update server"));
        QCOMPARE(edit(page, "proxyPasswordEdit")->echoMode(), QLineEdit::Password);
        QCOMPARE(spin(page, "proxyPortBox")->maximum(), 65535);
    }

    // Two switches act in a chain: useIESettings clears and disables enableProxyServer, and
    // proxyGroup is enabled only while enableProxyServer is checked.
    void explicitProxyEnablesTheProxyControls()
    {
        // Qt makes a value set through one QSettings object visible at once to the others on the
        // same location in this process, so these temporaries need no sync().
        QSettings().setValue(key::proxyEnabled, true);
        QSettings().setValue(key::useSystemConnectionSettings, false);
        Settings page(false);
        QVERIFY(box(page, "enableProxyServer")->isChecked());
        QVERIFY(box(page, "enableProxyServer")->isEnabled());
        QVERIFY(child<QGroupBox>(page, "proxyGroup")->isEnabled());

        box(page, "useIESettings")->setChecked(true);
        QVERIFY(!box(page, "enableProxyServer")->isChecked());
        QVERIFY(!child<QGroupBox>(page, "proxyGroup")->isEnabled());
        // The proxy box was cleared, not just disabled, so turning the system route off does not
        // bring the earlier choice back.
        box(page, "useIESettings")->setChecked(false);
        QVERIFY(!child<QGroupBox>(page, "proxyGroup")->isEnabled()); // until enabled again
        box(page, "enableProxyServer")->setChecked(true);
        QVERIFY(child<QGroupBox>(page, "proxyGroup")->isEnabled());
    }

    // When the check is not offered, a stored true is neither shown nor kept: the box is unchecked
    // and save() writes false over it.
    void autoCheckNotOffered()
    {
        QSettings().setValue(key::autoCheck, true);
        Settings page(false);
        QVERIFY(!box(page, "autoCheck")->isChecked());
        QVERIFY(!box(page, "autoCheck")->isEnabled());
        page.save();
        QCOMPARE(QSettings().value(key::autoCheck), QVariant(false));

        Settings offered(true);
        QVERIFY(box(offered, "autoCheck")->isEnabled());
        // readAutoCheck() takes a missing entry as true, so an unchecked box points to the stored
        // false and not to a default.
        QVERIFY(!box(offered, "autoCheck")->isChecked()); // as just saved
    }

    // The first three columns are written to the store, the last three are what the page must then
    // report. With systemToo the same server is also written system-wide.
    void serverValuesFromTheStore_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("systemToo");
        QTest::addColumn<QString>("held");
        QTest::addColumn<int>("heldPort");
        QTest::addColumn<bool>("usesSystem");
        QTest::newRow("own server")
            << "192.168.1.5" << 8080 << false << "192.168.1.5" << 8080 << false;
        // Values the user has stored count as the system settings when they equal the system-wide
        // ones; it does not matter that they are the user's own entries.
        QTest::newRow("same as system")
            << "updates.example" << 80 << true << "updates.example" << 80 << true;
        // An invalid address drops the port as well: "bad host" with 80 is held as an empty
        // address with 0. The stored server still differs from the system-wide one, so usesSystem
        // is false.
        QTest::newRow("invalid address not shown") << "bad host" << 80 << false << "" << 0 << false;
    }

    void serverValuesFromTheStore()
    {
        QFETCH(QString, address);
        QFETCH(int, port);
        QFETCH(bool, systemToo);
        QFETCH(QString, held);
        QFETCH(int, heldPort);
        QFETCH(bool, usesSystem);
        QSettings user;
        user.setValue(key::serverAddress, address);
        user.setValue(key::serverPort, port);
        if (systemToo) {
            QSettings system = IsolatedSettings::system();
            system.setValue(key::serverAddress, address);
            system.setValue(key::serverPort, port);
            // The user's store has no ssl entry in these rows, so its server reads as not secure;
            // false here keeps the two servers equal.
            system.setValue(key::serverSsl, false);
        }
        // Writes the user's entries out and takes in changes made to the store by other means
        // before the page reads it.
        user.sync();
        Settings page(false);
        QCOMPARE(page.heldServerAddress(), held);
        QCOMPARE(page.heldServerPort(), heldPort);
        QCOMPARE(page.usesSystemServerSettings(), usesSystem);
    }

    // The user's store holds no server at all, so the values come from the system-wide store
    // through the fallback of QSettings.
    void systemValuesThroughTheFallback()
    {
        {
            // The inner block ends this object before the page is built, so its pending entries
            // are written out by then.
            QSettings system = IsolatedSettings::system();
            system.setValue(key::serverAddress, "updates.example");
            system.setValue(key::serverPort, 8443);
            system.setValue(key::serverSsl, true);
        }
        Settings page(false);
        QVERIFY(page.usesSystemServerSettings());
        QCOMPARE(page.heldServerAddress(), QStringLiteral("updates.example"));
        QVERIFY(page.heldServerSsl());
    }

    // The page holds an invalid address as empty, so save() must not write its held values unless
    // the advanced dialog was accepted; otherwise the stored "bad host" would be lost. Not even
    // the missing ssl entry may be added.
    void saveWithoutAdvancedLeavesTheServerAlone()
    {
        QSettings().setValue(key::serverAddress, "bad host");
        QSettings().setValue(key::serverPort, 80);
        Settings page(false);
        page.save();
        QSettings settings;
        QCOMPARE(settings.value(key::serverAddress), QVariant("bad host"));
        QCOMPARE(settings.value(key::serverPort).toInt(), 80);
        QVERIFY(!settings.contains(key::serverSsl));
    }

    void advancedDialogResults_data()
    {
        QTest::addColumn<bool>("chooseSystem");
        QTest::newRow("own server") << false;
        QTest::newRow("system settings") << true;
    }

    // Accepting the dialog changes what the page holds, and page.save() then brings that to the
    // store. An own server writes all three entries; the system settings remove them, so that the
    // fallback applies again.
    void advancedDialogResults()
    {
        QFETCH(bool, chooseSystem);
        QSettings().setValue(key::serverAddress, "old.example");
        QSettings().setValue(key::serverPort, 81);
        QSettings().setValue(key::serverSsl, false);
        Settings page(false);
        ModalWatcher modal;
        modal.onNext<AdvancedSettings>([&](AdvancedSettings* dialog) {
            // With the system settings chosen the fields below are disabled, but setText(),
            // setValue() and setChecked() work on disabled widgets too. The dialog then holds a
            // new address that must not reach the store.
            box(*dialog, "useSystemSettings")->setChecked(chooseSystem);
            edit(*dialog, "serverAddressEdit")->setText("192.168.1.5");
            spin(*dialog, "serverPortBox")->setValue(8080);
            box(*dialog, "secureConnection")->setChecked(true);
            okButton(*dialog)->click();
        });
        child<QPushButton>(page, "advancedSettings")->click();
        page.save();
        QSettings settings;
        if (chooseSystem) {
            // contains() also searches the fallback locations. Nothing is stored system-wide here,
            // so false means the user's entry is gone.
            QVERIFY(!settings.contains(key::serverAddress));
            QVERIFY(!settings.contains(key::serverPort));
            QVERIFY(!settings.contains(key::serverSsl));
        } else {
            QCOMPARE(settings.value(key::serverAddress), QVariant("192.168.1.5"));
            QCOMPARE(settings.value(key::serverPort).toInt(), 8080);
            QCOMPARE(settings.value(key::serverSsl).toBool(), true);
        }
    }

    // Rejecting the dialog discards the typed address at once, and a later save() must not bring
    // it back.
    void cancelledAdvancedDialogChangesNothing()
    {
        QSettings().setValue(key::serverAddress, "old.example");
        QSettings().setValue(key::serverPort, 81);
        Settings page(false);
        ModalWatcher modal;
        modal.onNext<AdvancedSettings>([&](AdvancedSettings* dialog) {
            edit(*dialog, "serverAddressEdit")->setText("new.example");
            dialog->reject();
        });
        child<QPushButton>(page, "advancedSettings")->click();
        QCOMPARE(page.heldServerAddress(), QStringLiteral("old.example"));
        page.save();
        QCOMPARE(QSettings().value(key::serverAddress), QVariant("old.example"));
    }

    // Saves from one page and reads with a second one, so the values have to pass through the
    // store. In between, the stored password is examined directly.
    void proxyValuesRoundTrip()
    {
        {
            Settings page(false);
            // The system route has to go off first, because while it is on the proxy box is
            // disabled.
            box(page, "useIESettings")->setChecked(false);
            box(page, "enableProxyServer")->setChecked(true);
            edit(page, "proxyAddressEdit")->setText("proxy.example");
            spin(page, "proxyPortBox")->setValue(3128);
            edit(page, "proxyUserEdit")->setText("anna");
            // The euro sign is outside Latin-1, so the password returns intact only if the
            // encryption handles it as Unicode.
            edit(page, "proxyPasswordEdit")->setText("geheim €");
            // The timeout is kept as text, so even input that is not a number must be stored as
            // typed.
            edit(page, "proxyTimeoutEdit")->setText("not a number");
            page.save();
        }
        QSettings settings;
        const QByteArray stored = settings.value(key::proxyPassword).toByteArray();
        QVERIFY(!stored.contains("geheim"));
        // The password must open with pageKey() alone; no user name is stored here that could play
        // a part.
        QCOMPARE(zel::qt::decryptString(stored, zel::update::settings::pageKey()),
                 QStringLiteral("geheim €"));
        QCOMPARE(settings.value(key::proxyTimeout), QVariant("not a number"));

        Settings again(false);
        QVERIFY(box(again, "enableProxyServer")->isChecked());
        QVERIFY(!box(again, "useIESettings")->isChecked());
        QCOMPARE(edit(again, "proxyAddressEdit")->text(), QStringLiteral("proxy.example"));
        QCOMPARE(spin(again, "proxyPortBox")->value(), 3128);
        QCOMPARE(edit(again, "proxyUserEdit")->text(), QStringLiteral("anna"));
        QCOMPARE(edit(again, "proxyPasswordEdit")->text(), QStringLiteral("geheim €"));
    }

    // Bytes that were not written by the encryption leave the password field empty instead of
    // showing up in it.
    void foreignPasswordReadsEmpty()
    {
        QSettings().setValue(key::proxyPassword, QByteArray("plain text"));
        Settings page(false);
        QCOMPARE(edit(page, "proxyPasswordEdit")->text(), QString());
    }

    void advancedStartsDisabledWithSystemSettings()
    {
        // The arguments are system settings, address, port, secure connection and parent. The
        // values are taken over even though the system settings are on, so they are there if the
        // user turns these off.
        AdvancedSettings dialog(true, "bad host", 80, true, nullptr);
        QVERIFY(!child<LabeledLineEdit>(dialog, "serverAddressEdit")->lineEdit()->isEnabled());
        QVERIFY(!spin(dialog, "serverPortBox")->isEnabled());
        QVERIFY(!box(dialog, "secureConnection")->isEnabled());
        QVERIFY(box(dialog, "secureConnection")->isChecked());

        box(dialog, "useSystemSettings")->setChecked(false);
        QVERIFY(edit(dialog, "serverAddressEdit")->isEnabled());
        QVERIFY(spin(dialog, "serverPortBox")->isEnabled());
        QVERIFY(box(dialog, "secureConnection")->isEnabled());
        box(dialog, "useSystemSettings")->setChecked(true);
        QVERIFY(!edit(dialog, "serverAddressEdit")->isEnabled());
        // Switching back and forth only enables and disables the fields; the text in them stays.
        QCOMPARE(edit(dialog, "serverAddressEdit")->text(), QStringLiteral("bad host"));

        // OK takes the system settings without looking at the address.
        dialog.show();
        okButton(dialog)->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(dialog.systemSettingsChosen());
    }

    void advancedClampsThePort()
    {
        AdvancedSettings dialog(false, "h", 70000, false, nullptr);
        // The port is held at the highest possible one and does not wrap: 70000 cut to 16 bits
        // would give 4464.
        QCOMPARE(dialog.port(), 65535);
    }

    // The address is judged only for an own server, so advancedValidation() opens the dialog with
    // the system settings off in each row.
    void advancedValidation_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("IP address") << "192.168.1.5" << 8080 << true;
        QTest::newRow("host name") << "updates.example" << 443 << true;
        QTest::newRow("space in host") << "bad host" << 80 << false;
        // The port has a field of its own, so an address that carries one is refused even when
        // both parts are valid.
        QTest::newRow("host with port") << "myhost:8080" << 80 << false;
        QTest::newRow("empty") << "" << 80 << false;
    }

    void advancedValidation()
    {
        QFETCH(QString, address);
        QFETCH(int, port);
        QFETCH(bool, accepted);
        AdvancedSettings dialog(false, address, port, false, nullptr);
        // These stay empty if no message box appears, which is how an accepted row shows that
        // there was no warning.
        QString title, text, informative;
        ModalWatcher modal;
        // Inside the handler the parameter hides the helper function box().
        modal.onNext<QMessageBox>([&](QMessageBox* box) {
            title = box->windowTitle();
            text = box->text();
            informative = box->informativeText();
            box->accept();
        });
        // open() returns at once, unlike exec(), so the test itself can press OK.
        dialog.open();
        // On a refused address the click returns only after the handler has closed the warning, so
        // the captured texts are complete below.
        okButton(dialog)->click();
        if (accepted) {
            QVERIFY(title.isEmpty());
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
        } else {
            QCOMPARE(title, QStringLiteral("Invalid server data"));
            QCOMPARE(text, QStringLiteral("The URL you entered is not valid!"));
            QVERIFY(!informative.isEmpty()); // what is wrong
            QVERIFY(dialog.isVisible());     // stays open with the values as entered
            QCOMPARE(dialog.address(), address);
        }
    }

    // The warning keeps its title and text and says what is wrong, in
    // the user's language.
    void warningSaysWhatIsWrong_data()
    {
        // The problem column is the complete expected text, so a changed wording or translation
        // has to be changed here too.
        QTest::addColumn<QLocale>("language");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("problem");
        const QLocale en(QLocale::English), de(QLocale::German);
        // This address has both a scheme and a port; the hint about the scheme is expected, so it
        // takes precedence over the one about the port.
        QTest::newRow("pasted URL") << en << "http://127.0.0.1:18080"
                                    << "Enter only the server's name or IP address, without "
                                       "\"http://\": the port and the secure connection have "
                                       "fields of their own.";
        QTest::newRow("pasted URL, German")
            << de << "http://127.0.0.1:18080"
            << "Geben Sie nur den Namen oder die IP-Adresse des Servers ein, ohne „http://“: "
               "Port und sichere Verbindung haben eigene Felder.";
        QTest::newRow("path") << en << "updates.example/mivex"
                              << "A server address has no path: enter only the server's name or "
                                 "IP address.";
        QTest::newRow("port") << en << "updates.example:8080"
                              << "Enter the port in the port field, not after the address.";
        QTest::newRow("port, German")
            << de << "updates.example:8080"
            << "Geben Sie den Port im Feld „Port“ ein, nicht hinter der Adresse.";
        QTest::newRow("empty") << en << ""
                               << "No server address is entered.";
        QTest::newRow("empty, German") << de << ""
                                       << "Es ist keine Serveradresse eingegeben.";
        // The text quotes the address as entered.
        QTest::newRow("blank in name") << en << "bad host"
                                       << "\"bad host\" is not a valid host name or IP address.";
    }

    void warningSaysWhatIsWrong()
    {
        QFETCH(QLocale, language);
        QFETCH(QString, address);
        QFETCH(QString, problem);
        zel::qt::translation::Manager::singleton().addCatalogue(QStringLiteral("update_manager"));
        // The language is set before the dialog is built, so that its texts are made in that
        // language.
        zel::qt::translation::Manager::singleton().setLanguage(language);
        AdvancedSettings dialog(false, address, 80, false, nullptr);
        QString informative;
        ModalWatcher modal;
        modal.onNext<QMessageBox>([&](QMessageBox* box) {
            informative = box->informativeText();
            box->accept();
        });
        dialog.open();
        okButton(dialog)->click();
        // English comes back before the comparison, because a failing QCOMPARE leaves the function
        // at once and the next tests would then run in the row's language.
        zel::qt::translation::Manager::singleton().setLanguage(QLocale(QLocale::English));
        QCOMPARE(informative, problem);
    }

private:
    // Owns the isolation for the running test; init() replaces it.
    std::unique_ptr<IsolatedSettings> settings_;
};

// QTEST_MAIN supplies main() with the application object that widgets need. The class is declared
// in a .cpp file, so the generated .moc has to be included after it.
QTEST_MAIN(SettingsPageTest)
#include "SettingsPageTest.moc"
