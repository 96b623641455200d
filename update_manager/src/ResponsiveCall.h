#pragma once

#include <QObject>
#include <QPointer>
#include <QVector>

#include <functional>

class QWidget;

namespace zel::update {

/// Runs one blocking piece of work on a thread of its own and returns when
/// it has ended, while the GUI thread waits in a local event loop, so that
/// the windows keep painting and resizing and timers keep running.
///
/// Meanwhile user input (mouse, keyboard, wheel, touch, shortcuts, drops) is
/// discarded, not queued: a click made while the program is busy must not
/// be replayed as a second request afterwards. A request to close a window
/// is refused for the moment and made again from the event loop once the
/// work has ended, so it is honoured as soon as nothing is running.
///
/// The work must not touch widgets; whatever it shares with the GUI thread
/// is left alone by the GUI thread until `run` returns.
class ResponsiveCall : public QObject
{
public:
    static void run(const std::function<void()>& work);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ResponsiveCall() = default;
    void askToCloseAgain();

    QVector<QPointer<QWidget>> closeRequests_;
};

} // namespace zel::update
