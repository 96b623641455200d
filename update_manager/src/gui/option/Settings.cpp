/*
 * Lets the user edit the proxy, the update check at start-up and, through a second dialog, the
 * update server. `load` fills the page from the store during construction, and `save` writes it
 * back. In between, the proxy's values live in the widgets, while the server's are held in
 * members, as no widget of the page shows them. The proxy and the system's route exclude each
 * other, which the toggle slots enforce. The connection test takes the same current values without
 * storing them.
 */
#include "Settings.h"

#include "AdvancedSettings.h"
#include "ConnectionSettings.h"
#include "ConnectionTest.h"
#include "ServerAddress.h"
#include "StoredSettings.h"

#include <zel/qt/StringEncryption.h>
#include <zel/qt/gui/widgets/LabeledLineEdit.h>
#include <zel/qt/gui/widgets/LabeledSpinBox.h>
#include <zel/qt/translation/Manager.h>

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QVBoxLayout>

namespace zel::update::gui::option {

using qt::gui::widgets::LabeledLineEdit;
using qt::gui::widgets::LabeledSpinBox;

namespace {
// Hands the widget back so that it can wrap each `new` in the initialiser list. The object name is
// what findChild() looks a widget up by.
template <typename T>
T* named(T* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}
} // namespace

Settings::Settings(bool autoCheckEnabled)
    : serverGroup(named(new QGroupBox(this), "serverGroup")),
      autoCheck(named(new QCheckBox(this), "autoCheck")),
      enableProxyServer(named(new QCheckBox(this), "enableProxyServer")),
      useIESettings(named(new QCheckBox(this), "useIESettings")),
      proxyGroup(named(new QGroupBox(this), "proxyGroup")),
      proxyAddressEdit(named(new LabeledLineEdit(this), "proxyAddressEdit")),
      proxyPortBox(named(new LabeledSpinBox(this), "proxyPortBox")),
      proxyUserEdit(named(new LabeledLineEdit(this), "proxyUserEdit")),
      proxyPasswordEdit(named(new LabeledLineEdit(this), "proxyPasswordEdit")),
      proxyTimeoutEdit(named(new LabeledLineEdit(this), "proxyTimeoutEdit")),
      advancedSettings(named(new QPushButton(this), "advancedSettings")),
      testConnection(named(new QPushButton(this), "testConnection"))
{
    proxyPasswordEdit->lineEdit()->setEchoMode(QLineEdit::Password);
    // Has to come before `load`: a QSpinBox starts with the range 0 to 99 and would cut a stored
    // port of 8080 down to 99.
    proxyPortBox->spinBox()->setRange(0, 65535);
    // Runs before the signals are connected, so the toggle slots do not react to it and `load` has
    // to set the enabled states itself.
    load(autoCheckEnabled);

    auto* serverColumn = new QVBoxLayout;
    serverColumn->addWidget(autoCheck);
    serverColumn->addStretch(0);
    serverColumn->addWidget(advancedSettings, 0, Qt::AlignCenter);
    auto* serverRow = new QHBoxLayout;
    serverRow->addLayout(serverColumn);
    auto* serverBox = new QVBoxLayout(serverGroup);
    serverBox->addLayout(serverRow);

    // Adding the fields to this layout makes them children of `proxyGroup`. That is why enabling
    // or disabling the group covers all five at once.
    auto* proxyGrid = new QGridLayout(proxyGroup);
    proxyGrid->addWidget(proxyAddressEdit, 0, 0);
    proxyGrid->addWidget(proxyPortBox, 0, 1);
    proxyGrid->addWidget(proxyUserEdit, 1, 0, 1, 2);
    proxyGrid->addWidget(proxyPasswordEdit, 2, 0, 1, 2);
    proxyGrid->addWidget(proxyTimeoutEdit, 3, 0, 1, 2);

    auto* choice = new QHBoxLayout;
    choice->addWidget(useIESettings);
    choice->addWidget(enableProxyServer);
    choice->addStretch(1);

    auto* page = new QVBoxLayout(this);
    page->addWidget(serverGroup);
    page->addLayout(choice);
    page->addWidget(proxyGroup);
    page->addWidget(testConnection, 0, Qt::AlignRight);
    page->addStretch(1);

    // Tab follows the page as it reads: the server box, the choice of
    // route, then the proxy box row by row.
    const QWidgetList reading{autoCheck,         advancedSettings,  useIESettings,
                              enableProxyServer, proxyAddressEdit,  proxyPortBox,
                              proxyUserEdit,     proxyPasswordEdit, proxyTimeoutEdit};
    // Each call puts the second widget right behind the first, so the pairs have to be linked from
    // front to back; nine widgets take eight calls.
    for (qsizetype i = 1; i < reading.size(); ++i)
        setTabOrder(reading.at(i - 1), reading.at(i));

    connect(&qt::translation::Manager::singleton(), &qt::translation::Manager::languageChanged,
            this, &Settings::translate);
    connect(enableProxyServer, &QCheckBox::toggled, this, &Settings::on_enableProxyServer_toggled);
    connect(useIESettings, &QCheckBox::toggled, this, &Settings::on_useIESettings_toggled);
    connect(advancedSettings, &QPushButton::clicked, this, &Settings::on_advancedSettings_clicked);
    connect(testConnection, &QPushButton::clicked, this, &Settings::on_testConnection_clicked);
    // The widgets were made without texts. This call gives them their first ones, and later calls
    // come from languageChanged.
    translate();
}

void Settings::load(bool autoCheckEnabled)
{
    const QSettings store;
    autoCheck->setEnabled(autoCheckEnabled);
    if (autoCheckEnabled)
        autoCheck->setChecked(settings::readAutoCheck(store));

    const settings::Server server = settings::Server::readFrom(store);
    serverSsl = server.ssl;
    // With an address or port that is not valid, the members keep their defaults, an empty address
    // and port 0, and the advanced dialog starts from those. The SSL flag is taken over in either
    // case.
    if (isValidServerAddress(server.address, server.port)) {
        serverAddress = server.address;
        serverPort = server.port;
    }
    // The user has not overridden the server when the values read through
    // the fallback are those of the system-wide store.
    useSystemSettings = server.isSystemWide();

    const settings::Proxy proxy = settings::Proxy::readFrom(store);
    // The system's route wins: if the store has both flags set, the page shows only
    // `useIESettings` checked, with the proxy's box unchecked and its fields disabled.
    const bool useSystemRoute = proxy.useSystemConnectionSettings;
    enableProxyServer->setChecked(proxy.enabled && !useSystemRoute);
    useIESettings->setChecked(useSystemRoute);
    enableProxyServer->setEnabled(!useSystemRoute);
    proxyGroup->setEnabled(proxy.enabled && !useSystemRoute);
    proxyAddressEdit->lineEdit()->setText(proxy.address);
    proxyPortBox->spinBox()->setValue(proxy.port);
    proxyUserEdit->lineEdit()->setText(proxy.userName);
    // `save` encrypts with the same key. If only one of the two calls changed its key, a stored
    // password could not be read back.
    proxyPasswordEdit->lineEdit()->setText(
        qt::decryptString(proxy.encryptedPassword, settings::pageKey()));
    proxyTimeoutEdit->lineEdit()->setText(proxy.timeout);
}

void Settings::translate()
{
    // The letter after each "&" is the Alt shortcut of its control. The ten on this page differ,
    // and a new or translated text has to keep them different.
    setWindowTitle(tr("Update server"));
    serverGroup->setTitle(tr("Server Settings"));
    autoCheck->setText(tr("Check for updates at &startup"));
    advancedSettings->setText(tr("A&dvanced..."));
    enableProxyServer->setText(tr("&Enable Proxy Server"));
    useIESettings->setText(tr("Use &Internet Explorer settings"));
    proxyGroup->setTitle(tr("Proxy Settings"));
    proxyAddressEdit->setLabelText(tr("Se&rver address"));
    proxyPortBox->setLabelText(tr("P&ort"));
    proxyUserEdit->setLabelText(tr("&Username"));
    proxyPasswordEdit->setLabelText(tr("&Password"));
    proxyTimeoutEdit->setLabelText(tr("Proxy &timeout in seconds"));
    testConnection->setText(tr("Test co&nnection"));
}

void Settings::on_enableProxyServer_toggled(bool checked)
{
    proxyGroup->setEnabled(checked && !useIESettings->isChecked());
}

void Settings::on_useIESettings_toggled(bool checked)
{
    enableProxyServer->setEnabled(!checked);
    if (checked) {
        // Clears the other choice, so that `proxyOnPage` does not report both routes. Unchecking
        // `useIESettings` later makes the proxy's box available again but leaves it unchecked; the
        // fields have kept their contents.
        enableProxyServer->setChecked(false);
        proxyGroup->setEnabled(false);
    }
}

void Settings::on_advancedSettings_clicked()
{
    AdvancedSettings dialog(useSystemSettings, serverAddress, serverPort, serverSsl, this);
    // exec() returns 0, QDialog::Rejected, when the dialog is cancelled. The held values and
    // `advancedChanged` then stay as they were.
    if (dialog.exec() == 0)
        return;
    // Set by an accepted run even if no value differs. `save` touches the server's entries only
    // with this flag, so saving the page for a proxy change does not turn system-wide server
    // values into the user's own.
    advancedChanged = true;
    useSystemSettings = dialog.systemSettingsChosen();
    serverAddress = dialog.address();
    serverPort = dialog.port();
    serverSsl = dialog.ssl();
}

void Settings::save()
{
    QSettings store;
    if (advancedChanged) {
        // Without entries of the user's own, later reads fall back to the system-wide store.
        if (useSystemSettings)
            settings::Server::removeFrom(store);
        else
            settings::Server{serverAddress, serverPort, serverSsl}.writeTo(store);
    }
    // Where the check at start-up is not offered, the box is disabled and "off" is stored.
    settings::writeAutoCheck(store, autoCheck->isEnabled() && autoCheck->isChecked());

    settings::Proxy proxy = proxyOnPage();
    // `proxyOnPage` leaves the password out, so it has to be filled in before the proxy is
    // written.
    proxy.encryptedPassword = qt::encryptString(proxyPasswordEdit->text(), settings::pageKey());
    proxy.writeTo(store);
}

// Serves both `save` and the connection test, which need the password in different forms:
// encrypted for the store, as typed for the test. Each adds it on its own.
settings::Proxy Settings::proxyOnPage() const
{
    settings::Proxy proxy;
    proxy.enabled = enableProxyServer->isChecked();
    proxy.useSystemConnectionSettings = useIESettings->isChecked();
    proxy.address = proxyAddressEdit->text();
    proxy.port = proxyPortBox->spinBox()->value();
    proxy.userName = proxyUserEdit->text();
    proxy.timeout = proxyTimeoutEdit->text();
    return proxy;
}

void Settings::on_testConnection_clicked()
{
    // The values on the page, not yet saved; the server's as the advanced
    // dialog left them.
    const settings::Server server{serverAddress, serverPort, serverSsl};
    ConnectionTest dialog(connectionParametersFor(server, proxyOnPage(), proxyPasswordEdit->text()),
                          this);
    // Blocks until the dialog is closed. The dialog's destructor then waits for its thread, so the
    // check has ended by the time this slot returns.
    dialog.exec();
}

} // namespace zel::update::gui::option
