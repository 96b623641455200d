#include "UpdateDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace zel::qt {
namespace {

// Texts from the server or the settings are shown as they are, never as
// rich text.
QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

UpdateDialog::UpdateDialog(const QString& product, const QString& installed, const Release& offered,
                           const QString& link, const QString& changes, QWidget* parent)
    : QDialog(parent)
{
    // Object names let programs that only see a QDialog (tests, the
    // screenshot tool) find the dialog and its buttons.
    setObjectName(QStringLiteral("updateDialog"));
    setWindowTitle(tr("%1 update").arg(product));

    auto* headline = plainLabel(tr("A new version of %1 is available.").arg(product), this);
    auto* versions = new QFormLayout;
    auto* installedLabel = plainLabel(installed, this);
    installedLabel->setObjectName(QStringLiteral("installedVersion"));
    auto* offeredLabel = plainLabel(offered.toString(), this);
    offeredLabel->setObjectName(QStringLiteral("offeredVersion"));
    auto* linkLabel = plainLabel(link, this);
    linkLabel->setObjectName(QStringLiteral("link"));
    linkLabel->setWordWrap(true);
    versions->addRow(tr("Installed version:"), installedLabel);
    versions->addRow(tr("New version:"), offeredLabel);
    versions->addRow(tr("Download from:"), linkLabel);

    auto* changesView = new QPlainTextEdit(this);
    changesView->setObjectName(QStringLiteral("changes"));
    changesView->setReadOnly(true);
    changesView->setPlainText(changes);

    auto* buttons = new QDialogButtonBox(this);
    downloadButton_ = buttons->addButton(tr("Download"), QDialogButtonBox::AcceptRole);
    laterButton_ = buttons->addButton(tr("Later"), QDialogButtonBox::RejectRole);
    downloadButton_->setObjectName(QStringLiteral("downloadButton"));
    laterButton_->setObjectName(QStringLiteral("laterButton"));
    downloadButton_->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(headline);
    layout->addLayout(versions);
    layout->addWidget(new QLabel(tr("Changes:"), this));
    layout->addWidget(changesView, 1);
    layout->addWidget(buttons);
    resize(460, 340);
}

} // namespace zel::qt
