/*
 * Ties a tool tip and accessible description to one status-bar message: showMessage sets all
 * three, and the bar's own change signal clears the cause once a different text shows.
 */
#include "StatusCause.h"

#include <zel/qt/gui/PlainText.h>

#include <QStatusBar>

namespace zel::update {

StatusCause::StatusCause(QStatusBar* statusBar) : QObject(statusBar), statusBar_(statusBar)
{
    connect(statusBar, &QStatusBar::messageChanged, this, &StatusCause::messageChanged);
}

void StatusCause::showMessage(const QString& message, const QString& cause, int timeout)
{
    // Set before the message, so that its change does not clear it again.
    message_ = message;
    statusBar_->setToolTip(zel::qt::gui::plainToolTip(cause));
    statusBar_->setAccessibleDescription(cause);
    statusBar_->showMessage(message, timeout);
}

void StatusCause::messageChanged(const QString& message)
{
    // An empty text means that the message timed out or was cleared, so it takes the cause away
    // even when message_ is empty too.
    if (message == message_ && !message.isEmpty())
        return;
    message_.clear();
    statusBar_->setToolTip(QString());
    statusBar_->setAccessibleDescription(QString());
}

} // namespace zel::update
