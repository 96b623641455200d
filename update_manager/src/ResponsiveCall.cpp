#include "ResponsiveCall.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QInputEvent>
#include <QWidget>

#include <exception>
#include <thread>

namespace zel::update {
namespace {

bool isUserInput(const QEvent* event)
{
    // Mouse, hover, key, wheel, touch, tablet, context menu and gestures
    // of the pointing devices are all input events.
    if (dynamic_cast<const QInputEvent*>(event))
        return true;
    switch (event->type()) {
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
    case QEvent::InputMethod:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

/// The widgets of the living `InputAllowed`s.
QVector<QPointer<QWidget>>& inputAllowed()
{
    static QVector<QPointer<QWidget>> widgets;
    return widgets;
}

} // namespace

ResponsiveCall::InputAllowed::InputAllowed(QWidget* widget) : widget_(widget)
{
    inputAllowed().append(widget_);
}

ResponsiveCall::InputAllowed::~InputAllowed()
{
    inputAllowed().removeOne(widget_);
    inputAllowed().removeAll(QPointer<QWidget>());
}

bool ResponsiveCall::takesInput(QObject* watched)
{
    if (!watched->isWidgetType())
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    for (const QPointer<QWidget>& allowed : inputAllowed())
        if (allowed && (allowed == widget || allowed->isAncestorOf(widget)))
            return true;
    return false;
}

void ResponsiveCall::run(const std::function<void()>& work,
                         const std::function<void()>& closeRequested)
{
    ResponsiveCall guard(closeRequested);
    QCoreApplication::instance()->installEventFilter(&guard);

    QEventLoop loop;
    std::exception_ptr failure;
    std::thread worker([&]() {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        // Queued: the loop may not have started yet, and it must be quit
        // from its own thread.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();

    QCoreApplication::instance()->removeEventFilter(&guard);
    guard.askToCloseAgain();
    if (failure)
        std::rethrow_exception(failure);
}

bool ResponsiveCall::eventFilter(QObject* watched, QEvent* event)
{
    if (isUserInput(event))
        return !takesInput(watched);
    if (event->type() == QEvent::Close && watched->isWidgetType()
        && static_cast<QWidget*>(watched)->isWindow()) {
        auto* widget = static_cast<QWidget*>(watched);
        event->ignore(); // closed for real once the work has ended
        if (!closeRequests_.contains(widget))
            closeRequests_.append(widget);
        if (closeRequested_)
            closeRequested_();
        return true;
    }
    return false;
}

void ResponsiveCall::askToCloseAgain()
{
    // From the event loop: a close that arrives in the middle of several
    // calls made in a row is refused again by the next one, and honoured
    // once none runs.
    for (const QPointer<QWidget>& widget : closeRequests_)
        if (widget)
            QMetaObject::invokeMethod(
                widget, [widget]() { widget->close(); }, Qt::QueuedConnection);
}

} // namespace zel::update
