/*
 * Decides whether an offered release is worth showing, asks the user, and carries out the choice.
 * `invoke` compares the offer with the installed version and the remembered skip, then opens the
 * dialog; a download runs with its own progress dialog and ends in a report or a warning. Outcomes
 * also go to the status bar if one is set. The dialogs are modal and run nested event loops, so
 * `invoke` returns only after the user has finished with them.
 */
#include <zel/qt/UpdateManager.h>

#include "Download.h"
#include "DownloadProgressDialog.h"
#include "Release.h"
#include "UpdateDialog.h"

#include <QDesktopServices>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>
#include <QUrl>

namespace zel::qt {
namespace {
constexpr int defaultDownloadTimeout = 60;

/// A warning whose text may hold a server's words (a reason phrase, a
/// link): shown as it is, never as rich text.
void warn(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// The release the user chose to skip, in a group of the update component's
// own in the application's settings store.
constexpr char skippedKey[] = "UpdateManager/skippedRelease";

QString releaseKey(const Release& release)
{
    // The stored form that a later offer is compared with, for example "1.0.2.20090714". Changing
    // it would make releases skipped earlier appear again.
    return QStringLiteral("%1.%2.%3.%4")
        .arg(release.majorVersion)
        .arg(release.minorVersion)
        .arg(release.patchVersion)
        .arg(release.build);
}

} // namespace

UpdateManager& UpdateManager::singleton()
{
    // Created on the first call and shared by all callers, so its public settings apply to the
    // whole program.
    static UpdateManager manager;
    return manager;
}

void UpdateManager::invoke(int major, int minor, int patch, int build, const QString& link,
                           const QString& changes, bool force)
{
    // The build number comes from its own setting; one written in the version text is not read.
    const Release installed = Release::fromVersionText(currentVersion, currentBuild);
    const Release offered{major, minor, patch, build};
    // Each outcome replaces whatever busy text the caller left there, and
    // stays until the next action: it remains true whatever the user does.
    if (!(installed < offered) && !force) {
        // `quiet` silences this message alone; the skipped and available notes appear regardless.
        if (!quiet)
            showStatus(upToDateText(offered.toString()));
        return;
    }
    // The match is exact, so skipping 1.2.0 does not hide 1.2.1. A forced call ignores the stored
    // skip, and also offers a release that is not newer.
    if (!force && QSettings().value(skippedKey).toString() == releaseKey(offered)) {
        showStatus(skippedText(offered.toString()));
        return;
    }

    showStatus(availableText(offered.toString()));
    UpdateDialog dialog(productName, currentVersion, offered, link, changes, proxy_, parentWidget);
    switch (dialog.exec()) {
    case UpdateDialog::Download:
        download(link);
        break;
    case UpdateDialog::Skip:
        QSettings().setValue(skippedKey, releaseKey(offered));
        showStatus(skippedText(offered.toString()));
        break;
    // Later stores nothing: the note about the available release stays, and the next call offers
    // it again.
    default:
        break;
    }
}

QString UpdateManager::skippedText(const QString& offered) const
{
    return tr("%1 %2 is available (skipped).").arg(productName, offered);
}

QString UpdateManager::failedText()
{
    return tr("The download failed.");
}

QString UpdateManager::upToDateText(const QString& offered) const
{
    Q_UNUSED(offered) // not newer: what counts is what is installed
    return tr("%1 %2 is up to date.").arg(productName, currentVersion);
}

QString UpdateManager::availableText(const QString& offered) const
{
    return tr("%1 %2 is available.").arg(productName, offered);
}

QString UpdateManager::cancelledText()
{
    return tr("The download was cancelled.");
}

QStringList UpdateManager::statusTexts() const
{
    // No offer is known here, so the installed release fills its place. The texts have their real
    // form, but not the number of an actual offer.
    const QString offered = Release::fromVersionText(currentVersion, currentBuild).toString();
    return {upToDateText(offered), availableText(offered), skippedText(offered), cancelledText(),
            failedText()};
}

void UpdateManager::showStatus(const QString& text) const
{
    // Without a time-out, the message stays until another one replaces it or it is cleared.
    if (statusBar)
        statusBar->showMessage(text);
}

QString UpdateManager::targetDirectory() const
{
    if (!downloadDirectory.isEmpty())
        return downloadDirectory;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // The home directory is the fallback if the platform names no download folder.
    return folder.isEmpty() ? QDir::homePath() : folder;
}

void UpdateManager::download(const QString& link)
{
    // Lives to the end of this method: the progress dialog refers to it, and its path and error
    // text are read after that dialog is gone.
    Download download(proxy_);
    // The setting is in seconds and the call takes milliseconds: 0 or a negative value selects 60,
    // passed on as 60000.
    download.setStallTimeout((downloadTimeout > 0 ? downloadTimeout : defaultDownloadTimeout)
                             * 1000);
    const QString title = tr("%1 update").arg(productName);
    // A failed start is reported at once, before any progress dialog appears.
    if (!download.start(QUrl(link, QUrl::StrictMode), targetDirectory(),
                        productName + QStringLiteral("-update"))) {
        showStatus(failedText());
        warn(parentWidget, title, download.errorString());
        return;
    }

    bool ok = false;
    {
        DownloadProgressDialog progress(download, title, download.fileName(), parentWidget);
        ok = progress.run();
    } // the progress dialog is gone before any outcome is reported

    // Tested before the general failure, since a cancelled download also ends with a false result
    // and would otherwise raise a warning.
    if (!ok && download.wasCancelled()) {
        // The user's own choice: no warning, a plain note.
        showStatus(cancelledText());
        return;
    }
    if (!ok) {
        showStatus(failedText());
        warn(parentWidget, title, download.errorString());
        return;
    }

    // Native separators are for display only; the folder link below is built from the path as the
    // download gives it.
    const QString path = QDir::toNativeSeparators(download.filePath());
    // A reused file is tested first, because nothing was saved this time. For a fresh one, the
    // text depends on whether its size could be compared with the server's figure.
    const QString report =
        download.reusedExistingFile()
            ? tr("The new version was downloaded before and is still complete:\n%1\n\nIt is not "
                 "started automatically; install it when it suits you.")
        : download.sizeChecked()
            ? tr("The new version was saved as\n%1\n\nIt is not started "
                 "automatically; install it when it suits you.")
            : tr("The new version was saved as\n%1\n\nThe server did not say how large "
                 "the file is, so its size could not be checked. It is not started "
                 "automatically; install it when it suits you.");
    QMessageBox done(QMessageBox::Information, title, report.arg(path), QMessageBox::Close,
                     parentWidget);
    // The path may hold characters that look like markup.
    done.setTextFormat(Qt::PlainText);
    QPushButton* openFolder = done.addButton(tr("&Open folder"), QMessageBox::ActionRole);
    // Return closes the report; opening the folder is the choice to make.
    done.setDefaultButton(QMessageBox::Close);
    done.exec();
    // Opens the folder that contains the file, not the file itself, in line with the promise that
    // nothing is started automatically.
    if (done.clickedButton() == openFolder)
        QDesktopServices::openUrl(
            QUrl::fromLocalFile(QFileInfo(download.filePath()).absolutePath()));
}

} // namespace zel::qt
