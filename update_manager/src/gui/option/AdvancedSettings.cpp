/*
 * Lets the user choose between the system-wide server settings and an address, port and SSL switch
 * of their own. The constructor fills the fields from its arguments, and the caller reads the
 * choice back through the getters after the dialog was accepted; nothing is stored here. OK goes
 * through a check that keeps the dialog open on an unusable address and explains what is wrong
 * with it.
 */
#include "AdvancedSettings.h"

#include "ServerAddress.h"

#include <zel/qt/gui/WindowSize.h>
#include <zel/qt/gui/widgets/LabeledLineEdit.h>
#include <zel/qt/gui/widgets/LabeledSpinBox.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QSpinBox>

namespace zel::update::gui::option {

using qt::gui::widgets::LabeledLineEdit;
using qt::gui::widgets::LabeledSpinBox;

AdvancedSettings::AdvancedSettings(bool useSystem, const QString& address, int port, bool ssl,
                                   QWidget* parent)
    : QDialog(parent),
      useSystemSettings(new QCheckBox(tr("&Use system settings"), this)),
      serverAddressEdit(new LabeledLineEdit(tr("Server &address"), this)),
      serverPortBox(new LabeledSpinBox(tr("&Port"), this)),
      secureConnection(new QCheckBox(tr("&Secure connection (SSL)"), this)),
      buttons(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal,
                                   this))
{
    useSystemSettings->setObjectName(QStringLiteral("useSystemSettings"));
    serverAddressEdit->setObjectName(QStringLiteral("serverAddressEdit"));
    serverPortBox->setObjectName(QStringLiteral("serverPortBox"));
    secureConnection->setObjectName(QStringLiteral("secureConnection"));
    buttons->setObjectName(QStringLiteral("buttons"));
    setWindowTitle(tr("Advanced server settings"));

    useSystemSettings->setChecked(useSystem);
    // The range has to come before setValue below: a spin box clamps to its current range, and
    // with QSpinBox's default upper end of 99 a port of 8080 would become 99.
    serverPortBox->spinBox()->setRange(0, 65535);
    // The toggled connections are made further down, after the box was set, so the initial state
    // of the fields is applied by hand.
    if (useSystem) {
        serverAddressEdit->setEnabled(false);
        serverPortBox->setEnabled(false);
        secureConnection->setEnabled(false);
    }
    secureConnection->setChecked(ssl);
    serverAddressEdit->lineEdit()->setText(address);
    serverPortBox->spinBox()->setValue(port);

    auto* layout = new QGridLayout(this);
    layout->addWidget(useSystemSettings, 0, 0);
    layout->addWidget(serverAddressEdit, 1, 0);
    layout->addWidget(serverPortBox, 1, 1);
    layout->addWidget(secureConnection, 2, 0);
    // Spans both columns, under the address and the port.
    layout->addWidget(buttons, 3, 0, 1, 2);

    // The checked state is passed on directly as the disabled state, so ticking the box locks the
    // three fields and clearing it frees them. Their contents stay in either case.
    connect(useSystemSettings, &QCheckBox::toggled, secureConnection, &QWidget::setDisabled);
    connect(useSystemSettings, &QCheckBox::toggled, serverAddressEdit, &QWidget::setDisabled);
    connect(useSystemSettings, &QCheckBox::toggled, serverPortBox, &QWidget::setDisabled);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Goes to the check instead of straight to accept, so OK alone does not close the dialog.
    connect(buttons, &QDialogButtonBox::accepted, this, &AdvancedSettings::on_buttons_accepted);
    qt::gui::fitInitialSize(*this);
}

bool AdvancedSettings::systemSettingsChosen() const
{
    return useSystemSettings->isChecked();
}

QString AdvancedSettings::address() const
{
    return serverAddressEdit->text();
}

int AdvancedSettings::port() const
{
    return serverPortBox->spinBox()->value();
}

bool AdvancedSettings::ssl() const
{
    return secureConnection->isChecked();
}

void AdvancedSettings::on_buttons_accepted()
{
    // With system settings chosen the fields do not count, so even an empty address passes.
    // Otherwise only the address can fail, as the spin box keeps the port within 0 to 65535.
    if (useSystemSettings->isChecked() || isValidServerAddress(address(), port())) {
        accept();
        return;
    }
    QMessageBox warning(QMessageBox::Warning, tr("Invalid server data"),
                        tr("The URL you entered is not valid!"), QMessageBox::Ok, this);
    // The informative text can quote what was typed, and markup in it must show as typed instead
    // of being rendered.
    warning.setTextFormat(Qt::PlainText);
    warning.setInformativeText(problemWith(address()));
    warning.exec();
}

// Meant for an address that has already failed the check. The tests run from the most specific to
// the general, and the first that fits gives the text.
QString AdvancedSettings::problemWith(const QString& entered)
{
    const QString address = entered.trimmed();
    if (address.isEmpty())
        return tr("No server address is entered.");
    const qsizetype scheme = address.indexOf(QLatin1String("://"));
    if (scheme >= 0)
        return tr("Enter only the server's name or IP address, without \"%1\": the port and "
                  "the secure connection have fields of their own.")
            .arg(address.left(scheme + 3));
    if (address.contains(QLatin1Char('/')))
        return tr("A server address has no path: enter only the server's name or IP address.");
    const qsizetype colon = address.lastIndexOf(QLatin1Char(':'));
    bool numeric = false;
    // First and last colon being the same means there is just one. "myhost:8080" has it at 6 and
    // "8080" is a number, so the port hint follows; an IPv6 address with several colons, or
    // "myhost:abc", falls through to the general text.
    if (colon > 0 && address.indexOf(QLatin1Char(':')) == colon)
        address.mid(colon + 1).toInt(&numeric);
    if (numeric)
        return tr("Enter the port in the port field, not after the address.");
    return tr("\"%1\" is not a valid host name or IP address.").arg(address);
}

} // namespace zel::update::gui::option
