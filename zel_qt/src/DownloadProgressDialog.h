#pragma once

#include <QDialog>
#include <QElapsedTimer>

class QLabel;
class QProgressBar;
class QPushButton;

namespace zel::qt {

class Download;

/// The progress of one running download: the file, the size received of
/// the total (or received so far while the total is unknown), the speed and
/// the time left, and a button that cancels. `run` shows it application-modal
/// until the download has ended and closes it before it returns, so that
/// whatever reports the outcome is never covered by it.
class DownloadProgressDialog : public QDialog
{
    Q_OBJECT

public:
    DownloadProgressDialog(Download& download, const QString& title, const QString& fileName,
                           QWidget* parent);

    /// Returns when the download has ended, with its result.
    bool run();

    /// The figures line as it is shown now.
    QString figures() const;

    /// "700 KB of 1.4 MB (350 KB/s, 2 s left)", or "700 KB received (350
    /// KB/s)" while `total` is unknown (negative); `elapsedMs` is the time
    /// the download has run.
    static QString describe(qint64 received, qint64 total, qint64 elapsedMs);

public slots:
    /// Escape and the window's close button cancel the download; the dialog
    /// goes when the download has ended.
    void reject() override;

private:
    void showProgress(qint64 received, qint64 total);

    Download& download_;
    QLabel* figures_;
    QProgressBar* bar_;
    QPushButton* cancelButton_;
    QElapsedTimer clock_;
};

} // namespace zel::qt
