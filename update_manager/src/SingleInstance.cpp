/*
 * Settles in the constructor whether this process is the user's first copy: it either reaches a
 * listening copy and notifies it, or starts listening itself.
 */
#include "SingleInstance.h"

#include <QLocalSocket>

#include <unistd.h>

namespace zel::update {
namespace {
// Limits each wait separately, so a later copy may block for up to two of them.
constexpr int waitMs = 1000;
} // namespace

SingleInstance::SingleInstance(const QString& name, QObject* parent) : QObject(parent)
{
    const QString socketName = QStringLiteral("%1-%2").arg(name).arg(::getuid());
    QLocalSocket other;
    other.connectToServer(socketName);
    if (other.waitForConnected(waitMs)) {
        first_ = false;
        other.write("activate\n");
        other.waitForBytesWritten(waitMs);
        other.disconnectFromServer();
        return;
    }
    // Nobody answers: a name left by a copy that crashed is taken over.
    QLocalServer::removeServer(socketName);
    // Has to be set before listen, which creates the socket with these access rights.
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    server_.listen(socketName);
    connect(&server_, &QLocalServer::newConnection, this, [this]() {
        // One signal may stand for several waiting connections. The connection itself is the
        // request; the bytes sent are not read.
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            emit activationRequested();
        }
    });
}

} // namespace zel::update
