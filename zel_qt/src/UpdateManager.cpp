#include <zel/qt/UpdateManager.h>

#include "Download.h"
#include "Release.h"
#include "UpdateDialog.h"

#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QStandardPaths>
#include <QStatusBar>
#include <QUrl>

namespace zel::qt {
namespace {
constexpr int statusTimeout = 5000;
constexpr int defaultDownloadTimeout = 60;
} // namespace

UpdateManager& UpdateManager::singleton()
{
    static UpdateManager manager;
    return manager;
}

void UpdateManager::invoke(int major, int minor, int patch, int build, const QString& link,
                           const QString& changes, bool force)
{
    const Release installed = Release::fromVersionText(currentVersion, currentBuild);
    const Release offered{major, minor, patch, build};
    if (!(installed < offered) && !force) {
        if (statusBar && !quiet)
            statusBar->showMessage(tr("%1 is up to date: %2 is installed, %3 is available.")
                                       .arg(productName, currentVersion, offered.toString()),
                                   statusTimeout);
        return;
    }

    UpdateDialog dialog(productName, currentVersion, offered, link, changes, parentWidget);
    if (dialog.exec() == QDialog::Accepted)
        download(link);
}

QString UpdateManager::targetDirectory() const
{
    if (!downloadDirectory.isEmpty())
        return downloadDirectory;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return folder.isEmpty() ? QDir::homePath() : folder;
}

void UpdateManager::download(const QString& link)
{
    Download download(proxy_);
    download.setStallTimeout((downloadTimeout > 0 ? downloadTimeout : defaultDownloadTimeout)
                             * 1000);
    const QString title = tr("%1 update").arg(productName);
    if (!download.start(QUrl(link, QUrl::StrictMode), targetDirectory(),
                        productName + QStringLiteral("-update"))) {
        QMessageBox::warning(parentWidget, title, download.errorString());
        return;
    }

    QProgressDialog progress(tr("Downloading %1...").arg(QFileInfo(download.filePath()).fileName()),
                             tr("Cancel"), 0, 0, parentWidget);
    progress.setWindowTitle(title);
    progress.setWindowModality(Qt::ApplicationModal);
    progress.setMinimumDuration(0);
    progress.setAutoReset(false);
    progress.setAutoClose(false);
    QObject::connect(&progress, &QProgressDialog::canceled, &download, &Download::cancel);
    QObject::connect(&download, &Download::progress, &progress,
                     [&progress](qint64 received, qint64 total) {
                         // The dialog counts in int; show kilobytes.
                         progress.setMaximum(total > 0 ? int(total / 1024) + 1 : 0);
                         progress.setValue(int(received / 1024));
                     });
    bool ok = false;
    QEventLoop loop;
    QObject::connect(&download, &Download::finished, &loop, [&](bool result) {
        ok = result;
        loop.quit();
    });
    progress.show();
    loop.exec();
    progress.hide();

    if (!ok) {
        QMessageBox::warning(parentWidget, title, download.errorString());
        return;
    }

    const QString path = QDir::toNativeSeparators(download.filePath());
    QMessageBox done(QMessageBox::Information, title,
                     tr("The new version was saved as\n%1\n\nIt is not started "
                        "automatically; install it when it suits you.")
                         .arg(path),
                     QMessageBox::Close, parentWidget);
    done.setTextFormat(Qt::PlainText);
    QPushButton* openFolder = done.addButton(tr("Open folder"), QMessageBox::ActionRole);
    done.exec();
    if (done.clickedButton() == openFolder)
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(download.filePath()).absolutePath()));
}

} // namespace zel::qt
