#pragma once

#include <QDialog>

class QCheckBox;
class QDialogButtonBox;

namespace zel::qt::gui::widgets {
class LabeledLineEdit;
class LabeledSpinBox;
} // namespace zel::qt::gui::widgets

namespace zel::update::gui::option {

/// Edits the update server's address, port and SSL flag, or chooses the
/// system-wide values. OK is taken only with a valid address and port (or
/// with the system values chosen). Reads and writes no settings: the caller
/// hands the values in and takes them back after an accepted run.
class AdvancedSettings : public QDialog
{
    Q_OBJECT

public:
    AdvancedSettings(bool useSystem, const QString& address, int port, bool ssl, QWidget* parent);

    bool systemSettingsChosen() const;
    QString address() const;
    int port() const;
    bool ssl() const;

private slots:
    void on_buttons_accepted();

    /// What is wrong with `address` as the server's address, for people:
    /// a scheme, a path or a port pasted into it, or nothing entered.
    static QString problemWith(const QString& address);

private:
    QCheckBox* useSystemSettings;
    qt::gui::widgets::LabeledLineEdit* serverAddressEdit;
    qt::gui::widgets::LabeledSpinBox* serverPortBox;
    QCheckBox* secureConnection;
    QDialogButtonBox* buttons;
};

} // namespace zel::update::gui::option
