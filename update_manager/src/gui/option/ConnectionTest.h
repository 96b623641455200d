#pragma once

#include <zel/mivex/client/ConnectionCheck.h>

#include <QDialog>

class QLabel;
class QPushButton;
class QThread;
class QTreeWidget;
class QTreeWidgetItem;

namespace zel::update::gui::option {

/// "Test connection": runs the library's layered connection check on the
/// given parameters on a thread of its own, so that the window keeps
/// painting, and shows each step as it ends: what it found, how long it
/// took, and where the connection breaks. "Copy details" puts the same on
/// the clipboard; no password is part of it.
class ConnectionTest : public QDialog
{
    Q_OBJECT

public:
    ConnectionTest(const mivex::client::ConnectionParameters& parameters,
                   QWidget* parent = nullptr);
    /// Cancels a check that still runs and waits for its thread, which then
    /// ends at once (within the connect time-out while it connects).
    ~ConnectionTest() override;

    /// Closing the dialog cancels the check.
    void done(int result) override;

    bool isFinished() const { return finished_; }
    /// The steps and the outcome as plain text, as "Copy details" copies them.
    QString details() const;

signals:
    /// The check has ended; the dialog shows its outcome.
    void checkFinished();

private:
    void addStep(const mivex::client::CheckStep& step);
    void finish(const mivex::client::CheckReport& report);
    void copyDetails();
    static QString stepTitle(const std::string& name);

    mivex::client::ConnectionParameters parameters_;
    QString server_;
    /// The row of the step that failed, which `finish` words anew.
    QTreeWidgetItem* failedRow_ = nullptr;
    /// The check's own text of the failure, for the copied details.
    QString failureDetail_;
    QTreeWidget* steps_;
    QLabel* summary_;
    QPushButton* copy_;
    mivex::client::Cancellation cancellation_;
    QThread* thread_ = nullptr;
    bool finished_ = false;
};

} // namespace zel::update::gui::option
