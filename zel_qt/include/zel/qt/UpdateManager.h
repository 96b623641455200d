#pragma once

#include <zel/qt/NetworkProxyChoice.h>

#include <QCoreApplication>
#include <QString>
#include <QStringList>

class QStatusBar;
class QWidget;

namespace zel::qt {

/// The update component: compares an offered release with the installed one
/// and, when it is newer, offers to download it. A download is saved into
/// the user's download folder and never started; the user is told where it
/// is and may open its folder.
class UpdateManager
{
    Q_DECLARE_TR_FUNCTIONS(zel::qt::UpdateManager)

public:
    static UpdateManager& singleton();

    /// Parent of the dialogs.
    QWidget* parentWidget = nullptr;
    /// Product name shown to the user.
    QString productName;
    /// Installed version text, starting with "major.minor.patch".
    QString currentVersion;
    /// Installed build number.
    int currentBuild = 0;
    /// Where the outcome is reported (may be null), until the next action:
    /// a newer release as available, skipped by the user's choice or not
    /// newer, a cancelled or failed download.
    QStatusBar* statusBar = nullptr;
    /// True: say nothing when the offered release is not newer (for checks
    /// that the user did not ask for).
    bool quiet = false;
    /// Seconds without data after which a download fails; 0 means 60.
    int downloadTimeout = 0;

    /// Folder that downloads go to; empty means the user's download folder.
    QString downloadDirectory;

    /// The network route of downloads; set it to the connection's choice.
    void setNetworkProxy(const NetworkProxyChoice& choice) { proxy_ = choice; }
    NetworkProxyChoice networkProxy() const { return proxy_; }

    /// Offers the release (major, minor, patch, build) found at `link` with
    /// the change text `changes`, if it is newer than the installed one and
    /// not the one the user chose to skip ("Skip this version", kept in the
    /// settings store), or `force` is true. Runs its dialogs modally and
    /// returns when done.
    void invoke(int major, int minor, int patch, int build, const QString& link,
                const QString& changes, bool force);

    /// The texts that `invoke` may leave in the status bar, with the
    /// installed version for the offered one: what a window must have room
    /// for.
    QStringList statusTexts() const;

private:
    UpdateManager() = default;
    QString upToDateText(const QString& offered) const;
    QString availableText(const QString& offered) const;
    QString skippedText(const QString& offered) const;
    static QString cancelledText();
    static QString failedText();
    void download(const QString& link);
    void showStatus(const QString& text) const;
    QString targetDirectory() const;

    NetworkProxyChoice proxy_;
};

} // namespace zel::qt
