#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

namespace zel::update {

/// One running copy of the program per user: the first to start answers
/// under a local socket name of its user; a later one finds it there,
/// asks it to show its window, and ends.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    /// `name` tells programs apart; the user's login goes with it.
    explicit SingleInstance(const QString& name, QObject* parent = nullptr);

    /// False when another copy runs: it has been asked to come forward.
    bool isFirst() const { return first_; }

signals:
    /// A later copy started: bring the window to the front.
    void activationRequested();

private:
    QLocalServer server_;
    bool first_ = true;
};

} // namespace zel::update
