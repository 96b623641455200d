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
/// be replayed as a second request afterwards. Only the widgets that an
/// `InputAllowed` names (a "Cancel" button) still take input.
///
/// A request to close a window calls the `closeRequested` function given to
/// `run` (which cancels the work) and is made again from the event loop
/// once the work has ended, so the window closes as soon as nothing runs.
///
/// The work must not touch widgets; whatever it shares with the GUI thread
/// is left alone by the GUI thread until `run` returns.
class ResponsiveCall : public QObject
{
public:
    static void run(const std::function<void()>& work,
                    const std::function<void()>& closeRequested = {});

    /// While it lives, `widget` and its children take user input during
    /// every `run`.
    class InputAllowed
    {
    public:
        explicit InputAllowed(QWidget* widget);
        ~InputAllowed();
        InputAllowed(const InputAllowed&) = delete;
        InputAllowed& operator=(const InputAllowed&) = delete;

    private:
        QPointer<QWidget> widget_;
    };

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit ResponsiveCall(std::function<void()> closeRequested)
        : closeRequested_(std::move(closeRequested))
    {
    }
    void askToCloseAgain();
    static bool takesInput(QObject* watched);

    std::function<void()> closeRequested_;
    QVector<QPointer<QWidget>> closeRequests_;
};

} // namespace zel::update
