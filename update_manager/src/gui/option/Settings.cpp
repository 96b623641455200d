#include "Settings.h"

#include "AdvancedSettings.h"
#include "ApplicationIdentity.h"
#include "ServerAddress.h"

#include <zel/qt/StringEncryption.h>
#include <zel/qt/gui/widgets/LabeledLineEdit.h>
#include <zel/qt/gui/widgets/LabeledSpinBox.h>
#include <zel/qt/translation/Manager.h>

#include <QCheckBox>
#include <QCoreApplication>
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
template <typename T>
T* named(T* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}
} // namespace

Settings::Settings(bool autoCheckEnabled)
    : serverGroup(named(new QGroupBox(this), "serverGroup"))
    , autoCheck(named(new QCheckBox(this), "autoCheck"))
    , enableProxyServer(named(new QCheckBox(this), "enableProxyServer"))
    , useIESettings(named(new QCheckBox(this), "useIESettings"))
    , proxyGroup(named(new QGroupBox(this), "proxyGroup"))
    , proxyAddressEdit(named(new LabeledLineEdit(this), "proxyAddressEdit"))
    , proxyPortBox(named(new LabeledSpinBox(this), "proxyPortBox"))
    , proxyUserEdit(named(new LabeledLineEdit(this), "proxyUserEdit"))
    , proxyPasswordEdit(named(new LabeledLineEdit(this), "proxyPasswordEdit"))
    , proxyTimeoutEdit(named(new LabeledLineEdit(this), "proxyTimeoutEdit"))
    , advancedSettings(named(new QPushButton(this), "advancedSettings"))
{
    proxyPasswordEdit->lineEdit()->setEchoMode(QLineEdit::Password);
    proxyPortBox->spinBox()->setRange(0, 65535);

    QSettings settings;
    settings.beginGroup(QStringLiteral("tolserver"));
    autoCheck->setEnabled(autoCheckEnabled);
    if (autoCheckEnabled)
        autoCheck->setChecked(settings.value(QStringLiteral("autocheck"), true).toBool());
    serverSsl = settings.value(QStringLiteral("ssl"), false).toBool();
    const QString storedAddress = settings.value(QStringLiteral("address")).toString();
    const int storedPort = settings.value(QStringLiteral("port"), 0).toInt();
    if (isValidServerAddress(storedAddress, storedPort)) {
        serverAddress = storedAddress;
        serverPort = storedPort;
    }
    settings.endGroup();

    settings.beginGroup(QStringLiteral("ProxyServer"));
    const bool enabled = settings.value(QStringLiteral("enabled"), false).toBool();
    const bool useIE = settings.value(QStringLiteral("useIEConnectionSettings"), true).toBool();
    enableProxyServer->setChecked(enabled && !useIE);
    useIESettings->setChecked(useIE);
    enableProxyServer->setEnabled(!useIE);
    proxyGroup->setEnabled(enabled && !useIE);
    proxyAddressEdit->lineEdit()->setText(settings.value(QStringLiteral("address")).toString());
    proxyPortBox->spinBox()->setValue(settings.value(QStringLiteral("port"), 0).toInt());
    proxyUserEdit->lineEdit()->setText(settings.value(QStringLiteral("username")).toString());
    proxyPasswordEdit->lineEdit()->setText(
        qt::decryptString(settings.value(QStringLiteral("password")).toByteArray(), storeKey()));
    proxyTimeoutEdit->lineEdit()->setText(settings.value(QStringLiteral("timeout")).toString());
    settings.endGroup();

    // The user has not overridden the server when the values read above
    // (through the fallback) are those of the system-wide store.
    const QSettings system(QSettings::SystemScope, QCoreApplication::organizationName(),
                           QCoreApplication::applicationName());
    useSystemSettings = system.value(QStringLiteral("tolserver/address")).toString() == storedAddress
        && system.value(QStringLiteral("tolserver/port")).toInt() == storedPort
        && system.value(QStringLiteral("tolserver/ssl")).toBool() == serverSsl;

    auto* serverColumn = new QVBoxLayout;
    serverColumn->addWidget(autoCheck);
    serverColumn->addStretch(0);
    serverColumn->addWidget(advancedSettings, 0, Qt::AlignCenter);
    auto* serverRow = new QHBoxLayout;
    serverRow->addLayout(serverColumn);
    auto* serverBox = new QVBoxLayout(serverGroup);
    serverBox->addLayout(serverRow);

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
    page->addStretch(1);

    connect(&qt::translation::Manager::singleton(), &qt::translation::Manager::languageChanged,
            this, &Settings::translate);
    connect(enableProxyServer, &QCheckBox::toggled, this, &Settings::on_enableProxyServer_toggled);
    connect(useIESettings, &QCheckBox::toggled, this, &Settings::on_useIESettings_toggled);
    connect(advancedSettings, &QPushButton::clicked, this, &Settings::on_advancedSettings_clicked);
    translate();
}

void Settings::translate()
{
    setWindowTitle(tr("Update server"));
    serverGroup->setTitle(tr("Server Settings"));
    autoCheck->setText(tr("Check for updates at startup"));
    advancedSettings->setText(tr("Advanced..."));
    enableProxyServer->setText(tr("Enable Proxy Server"));
    useIESettings->setText(tr("Use Internet Explorer settings"));
    proxyGroup->setTitle(tr("Proxy Settings"));
    proxyAddressEdit->setLabelText(tr("Server address"));
    proxyPortBox->setLabelText(tr("Port"));
    proxyUserEdit->setLabelText(tr("Username"));
    proxyPasswordEdit->setLabelText(tr("Password"));
    proxyTimeoutEdit->setLabelText(tr("Proxy timeout in seconds"));
}

void Settings::on_enableProxyServer_toggled(bool checked)
{
    proxyGroup->setEnabled(checked && !useIESettings->isChecked());
}

void Settings::on_useIESettings_toggled(bool checked)
{
    enableProxyServer->setEnabled(!checked);
    if (checked) {
        enableProxyServer->setChecked(false);
        proxyGroup->setEnabled(false);
    }
}

void Settings::on_advancedSettings_clicked()
{
    AdvancedSettings dialog(useSystemSettings, serverAddress, serverPort, serverSsl, this);
    if (dialog.exec() == 0)
        return;
    advancedChanged = true;
    useSystemSettings = dialog.systemSettingsChosen();
    serverAddress = dialog.address();
    serverPort = dialog.port();
    serverSsl = dialog.ssl();
}

void Settings::save()
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("tolserver"));
    if (advancedChanged) {
        if (useSystemSettings) {
            // The system-wide values apply again through the fallback.
            settings.remove(QStringLiteral("address"));
            settings.remove(QStringLiteral("port"));
            settings.remove(QStringLiteral("ssl"));
        } else {
            settings.setValue(QStringLiteral("address"), serverAddress);
            settings.setValue(QStringLiteral("port"), serverPort);
            settings.setValue(QStringLiteral("ssl"), serverSsl);
        }
    }
    settings.setValue(QStringLiteral("autocheck"), autoCheck->isEnabled() && autoCheck->isChecked());
    settings.endGroup();

    settings.beginGroup(QStringLiteral("ProxyServer"));
    settings.setValue(QStringLiteral("enabled"), enableProxyServer->isChecked());
    settings.setValue(QStringLiteral("useIEConnectionSettings"), useIESettings->isChecked());
    settings.setValue(QStringLiteral("address"), proxyAddressEdit->text());
    settings.setValue(QStringLiteral("port"), proxyPortBox->spinBox()->value());
    settings.setValue(QStringLiteral("username"), proxyUserEdit->text());
    settings.setValue(QStringLiteral("password"),
                      qt::encryptString(proxyPasswordEdit->text(), storeKey()));
    settings.setValue(QStringLiteral("timeout"), proxyTimeoutEdit->text());
    settings.endGroup();
}

} // namespace zel::update::gui::option
