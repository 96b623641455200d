/*
 * Builds the dialog that presents an offered release and lets the user download, skip or postpone
 * it. The constructor does all the work: it fills the labels, starts a size query that may answer
 * later, and ties each button to a result code. The caller gets that code from `exec`; nothing is
 * downloaded or stored here. Texts passed in go through plain-text widgets, since a label would
 * otherwise guess whether they are markup.
 */
#include "UpdateDialog.h"

#include <zel/qt/gui/PlainText.h>

#include "DataSize.h"
#include "DownloadSize.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace zel::qt {
namespace {

// Texts from the server or the settings are shown as they are, never as
// rich text.
QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    // Lets the user copy a version or the source from the dialog.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

QString UpdateDialog::shownSource(const QString& link)
{
    const QUrl url(link, QUrl::StrictMode);
    // The path is decoded before the name is cut off, so "/files/setup%201.2.exe" shows as "setup
    // 1.2.exe". A path that ends in a slash has no file name.
    const QString file = QFileInfo(url.path(QUrl::FullyDecoded)).fileName();
    // The raw link is shown if any part is missing, so the user still sees what was offered.
    if (!url.isValid() || url.host().isEmpty() || file.isEmpty())
        return link;
    return tr("%1 from %2").arg(file, url.host());
}

UpdateDialog::UpdateDialog(const QString& product, const QString& installed, const Release& offered,
                           const QString& link, const QString& changes,
                           const NetworkProxyChoice& proxy, QWidget* parent)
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
    auto* linkLabel = plainLabel(shownSource(link), this);
    linkLabel->setObjectName(QStringLiteral("link"));
    linkLabel->setToolTip(gui::plainToolTip(link)); // the server's words, never rich text
    linkLabel->setWordWrap(true);
    // This text stays for good if the query below never reports a size.
    size_ = plainLabel(tr("unknown"), this);
    size_->setObjectName(QStringLiteral("downloadSize"));
    versions->addRow(tr("Installed version:"), installedLabel);
    versions->addRow(tr("New version:"), offeredLabel);
    versions->addRow(tr("Download from:"), linkLabel);
    versions->addRow(tr("Size:"), size_);
    // As a child of the dialog, the query is destroyed with it, which aborts a request that is
    // still running.
    auto* sizeQuery = new DownloadSize(proxy, this);
    connect(sizeQuery, &DownloadSize::known, size_,
            [this](qint64 bytes) { size_->setText(dataSize(bytes)); });
    // Started after the connection is made, so no answer can be missed. The dialog does not wait
    // for it.
    sizeQuery->query(QUrl(link, QUrl::StrictMode));

    auto* changesView = new QPlainTextEdit(this);
    changesView->setObjectName(QStringLiteral("changes"));
    changesView->setReadOnly(true);
    changesView->setPlainText(changes);

    auto* buttons = new QDialogButtonBox(this);
    downloadButton_ = buttons->addButton(tr("&Download"), QDialogButtonBox::AcceptRole);
    // The button box emits neither `accepted` nor `rejected` for this role, so the button needs
    // its own connection to end the dialog.
    skipButton_ = buttons->addButton(tr("&Skip this version"), QDialogButtonBox::DestructiveRole);
    laterButton_ = buttons->addButton(tr("&Later"), QDialogButtonBox::RejectRole);
    downloadButton_->setObjectName(QStringLiteral("downloadButton"));
    skipButton_->setObjectName(QStringLiteral("skipButton"));
    laterButton_->setObjectName(QStringLiteral("laterButton"));
    // Makes `exec` return 2, which is distinct from the accepted (1) and rejected (0) results used
    // by the other two buttons.
    connect(skipButton_, &QPushButton::clicked, this, [this]() { done(Skip); });
    // Return starts the download.
    downloadButton_->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    // Escape and the window's close button also end in `reject`, so they count as Later.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(headline);
    layout->addLayout(versions);
    layout->addWidget(new QLabel(tr("Changes:"), this));
    // The stretch factor gives extra height to the change text when the window grows.
    layout->addWidget(changesView, 1);
    layout->addWidget(buttons);
    resize(460, 340);
}

} // namespace zel::qt
