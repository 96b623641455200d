#pragma once

#include "ResponsiveCall.h"

#include <QWidget>

#include <memory>

class QLabel;
class QPushButton;
class QStatusBar;

namespace zel::update {
class Server;
class StatusCause;
} // namespace zel::update

namespace tessamix::update::manager {

/// The update manager's window: installed and latest version, the check
/// for an update, the options, and a status bar.
class MainWindow : public QWidget
{
    Q_OBJECT

public:
    /// A window on the program's one connection (`Server::instance()`).
    explicit MainWindow(QWidget* parent = nullptr);
    /// A window on `server`, which must outlive it.
    explicit MainWindow(zel::update::Server& server, QWidget* parent = nullptr);

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void on_server_connectionEstablished();
    void on_server_connectionRefused();
    void on_server_connectionClosed();
    void on_checkForUpdateBtn_clicked();
    void on_optionsBtn_clicked();

private:
    /// What the status bar says, besides the update component's outcomes.
    enum class Status { Connecting, Retrieving, Refused };
    static QString statusText(Status status);
    static QString errorText(const QString& reason);
    /// A first size in which every status text fits.
    void fitToStatusTexts();

    /// Shows `text` and paints it at once, so that it is seen during the
    /// blocking call that follows.
    void showBusyMessage(const QString& text);

    /// A check runs from the click until its outcome is known: the check
    /// button offers "Cancel" (the one control that takes input meanwhile)
    /// and the cursor says that the program is busy.
    void beginCheck();
    void endCheck();
    void cancelCheck();
    void showCancelled();

    /// Beside the status bar's message, the cause of the last failure stays
    /// on screen until the next check, with the one step that helps: the
    /// server settings when no server is set, else "Test connection...".
    void showFailure(const QString& message);
    void clearFailure();
    void on_causeBtn_clicked();

    zel::update::Server& server;
    QLabel* latestVersionLabel;
    QStatusBar* statusBar;
    QPushButton* checkForUpdateBtn;
    QPushButton* optionsBtn;
    QLabel* causeLabel;
    QPushButton* causeBtn;
    /// The check button had the focus when a check disabled it: it gets it
    /// back when the check has ended.
    bool refocusCheckButton = false;
    /// The cause of a failure beside its message, in the status bar's tool tip.
    zel::update::StatusCause* statusCause;
    bool checking_ = false;
    std::unique_ptr<zel::update::ResponsiveCall::InputAllowed> cancelInput_;
};

} // namespace tessamix::update::manager
