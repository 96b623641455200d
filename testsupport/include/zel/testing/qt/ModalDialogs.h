#pragma once

#include <QApplication>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace zel::testing::qt {

/// Drives modal dialogs from outside, for tests: `onNext<T>(action)` runs
/// `action` once the active modal window is a `T`, once. Watches that have
/// not fired end with the watcher, so declare it after the variables that
/// its actions use.
class ModalWatcher
{
public:
    template <typename T>
    void onNext(std::function<void(T*)> action)
    {
        auto* timer = new QTimer(&owner_);
        timer->setInterval(5);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, action]() {
            if (auto* window = qobject_cast<T*>(QApplication::activeModalWidget())) {
                timer->stop();
                timer->deleteLater();
                action(window);
            }
        });
        timer->start();
    }

private:
    QObject owner_;
};

} // namespace zel::testing::qt
