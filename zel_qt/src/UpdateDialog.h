#pragma once

#include "Release.h"

#include <zel/qt/NetworkProxyChoice.h>

#include <QDialog>

class QLabel;
class QPushButton;

namespace zel::qt {

/// Offers a newer release: names the installed and the offered version,
/// the size of the download (asked of its server, shown once known), where
/// it comes from (host and file name; the whole link as tool tip), and its
/// change text (shown as plain text, never interpreted as markup). Its
/// result is a `Choice`.
class UpdateDialog : public QDialog
{
    Q_OBJECT

public:
    enum Choice { Later = QDialog::Rejected, Download = QDialog::Accepted, Skip = 2 };

    UpdateDialog(const QString& product, const QString& installed, const Release& offered,
                 const QString& link, const QString& changes, const NetworkProxyChoice& proxy,
                 QWidget* parent);

    QPushButton* downloadButton() const { return downloadButton_; }
    QPushButton* laterButton() const { return laterButton_; }
    QPushButton* skipButton() const { return skipButton_; }

    /// "file name from host" for a link, or the link itself when it has
    /// neither.
    static QString shownSource(const QString& link);

private:
    QPushButton* downloadButton_;
    QPushButton* laterButton_;
    QPushButton* skipButton_;
    QLabel* size_;
};

} // namespace zel::qt
