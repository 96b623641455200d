#pragma once

#include "Release.h"

#include <QDialog>

class QPushButton;

namespace zel::qt {

/// Offers a newer release: names the installed and the offered version,
/// where it comes from, and its change text (shown as plain text, never
/// interpreted as markup). Accepted means "Download", rejected "Later".
class UpdateDialog : public QDialog
{
    Q_OBJECT

public:
    UpdateDialog(const QString& product, const QString& installed, const Release& offered,
                 const QString& link, const QString& changes, QWidget* parent);

    QPushButton* downloadButton() const { return downloadButton_; }
    QPushButton* laterButton() const { return laterButton_; }

private:
    QPushButton* downloadButton_;
    QPushButton* laterButton_;
};

} // namespace zel::qt
