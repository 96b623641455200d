#pragma once

#include "StoredSettings.h"

#include <zel/qt/gui/option/Page.h>

class QCheckBox;
class QGroupBox;
class QPushButton;

namespace zel::qt::gui::widgets {
class LabeledLineEdit;
class LabeledSpinBox;
} // namespace zel::qt::gui::widgets

namespace zel::update::gui::option {

/// Options page for the update server and the HTTP proxy. Shows the proxy
/// settings directly and keeps the server address behind "Advanced...".
/// Nothing is written before `save()`.
class Settings : public qt::gui::option::Page
{
    Q_OBJECT

public:
    /// `autoCheckEnabled`: whether the check at start-up is offered.
    explicit Settings(bool autoCheckEnabled);

    void save() override;

    /// The server values that the advanced dialog starts from.
    bool usesSystemServerSettings() const { return useSystemSettings; }
    QString heldServerAddress() const { return serverAddress; }
    int heldServerPort() const { return serverPort; }
    bool heldServerSsl() const { return serverSsl; }

private slots:
    void translate();
    void on_enableProxyServer_toggled(bool checked);
    void on_useIESettings_toggled(bool checked);
    void on_advancedSettings_clicked();
    void on_testConnection_clicked();

private:
    /// Shows what the store holds now.
    void load(bool autoCheckEnabled);
    /// The proxy as the page shows it now, without its password.
    settings::Proxy proxyOnPage() const;

    QGroupBox* serverGroup;
    QCheckBox* autoCheck;
    QCheckBox* enableProxyServer;
    QCheckBox* useIESettings;
    QGroupBox* proxyGroup;
    qt::gui::widgets::LabeledLineEdit* proxyAddressEdit;
    qt::gui::widgets::LabeledSpinBox* proxyPortBox;
    qt::gui::widgets::LabeledLineEdit* proxyUserEdit;
    qt::gui::widgets::LabeledLineEdit* proxyPasswordEdit;
    qt::gui::widgets::LabeledLineEdit* proxyTimeoutEdit;
    QPushButton* advancedSettings;
    /// Runs the connection check on the values of the page, saved or not.
    QPushButton* testConnection;
    QString serverAddress;
    int serverPort = 0;
    bool serverSsl = false;
    bool advancedChanged = false;
    bool useSystemSettings = true;
};

} // namespace zel::update::gui::option
