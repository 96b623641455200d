#pragma once

#include <QObject>
#include <QString>

class QStatusBar;

namespace zel::update {

/// Puts the cause of a failure into a status bar's tool tip and accessible
/// description while the message about that failure shows, and takes it
/// away as soon as another message (or none) replaces it. The message
/// itself stays what it is.
class StatusCause : public QObject
{
public:
    /// Watches `statusBar`; owned by it.
    explicit StatusCause(QStatusBar* statusBar);

    /// Shows `message` for `timeout` ms with `cause` beside it.
    void showMessage(const QString& message, const QString& cause, int timeout);

private:
    void messageChanged(const QString& message);

    QStatusBar* statusBar_;
    QString message_;
};

} // namespace zel::update
