#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QStatusBar;

namespace tessamix::update::manager {

/// The update manager's window: installed and latest version, the check
/// for an update, the options, and a status bar.
class MainWindow : public QWidget
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void on_server_connectionEstablished();
    void on_server_connectionRefused();
    void on_server_connectionClosed();
    void on_checkForUpdateBtn_clicked();
    void on_optionsBtn_clicked();

private:
    /// Shows `text` and paints it at once, so that it is seen during the
    /// blocking call that follows.
    void showBusyMessage(const QString& text);

    QLabel* latestVersionLabel;
    QStatusBar* statusBar;
    QPushButton* checkForUpdateBtn;
    QPushButton* optionsBtn;
};

} // namespace tessamix::update::manager
