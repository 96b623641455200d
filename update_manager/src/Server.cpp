#include "Server.h"

#include "ConnectionSettings.h"

#include <zel/mivex/client/Mivex.h>

#include <QCoreApplication>

#include <boost/bind/bind.hpp>
#include <boost/function.hpp>

namespace zel::update {

using mivex::client::ConnectionParameters;
using mivex::client::Mivex;

Server* Server::instance_ = nullptr;

Server* Server::createInstance()
{
    if (!instance_)
        instance_ = new Server;
    return instance_;
}

Server* Server::instance()
{
    return instance_;
}

void Server::destroyInstance()
{
    delete instance_;
    instance_ = nullptr;
}

Server::Server()
    : QObject(nullptr)
    , client_(std::make_unique<Mivex>())
    , parameters_(std::make_unique<ConnectionParameters>())
{
    // Accepted always: the client has no connection yet.
    client_->setConnectionClosedCb(boost::function<void()>(boost::bind(&Server::onConnectionClosed, this)));
}

Server::~Server()
{
    client_->disconnect();
}

bool Server::connectToServer(const QString& user, const QString& password)
{
    *parameters_ = readConnectionParameters(user, password);
    if (client_->connect(*parameters_)) {
        emit connectionEstablished();
        return true;
    }
    emit connectionRefused();
    return false;
}

void Server::disconnectFromServer()
{
    client_->disconnect();
}

bool Server::isConnected() const
{
    return client_->isConnected();
}

bool Server::retrieveVersionInfo(const QString& product, int* major, int* minor, int* patch,
                                 int* build, QString* link, QString* password, QString* changes)
{
    lastError = 0;
    if (!client_->isConnected())
        return false;
    std::string linkText, passwordText, changesText;
    lastError = client_->getVersionInfo2(product.toStdString(), major, minor, patch, build,
                                         &linkText, &passwordText, &changesText);
    if (lastError != 0)
        return false;
    *link = QString::fromStdString(linkText);
    *password = QString::fromStdString(passwordText);
    *changes = QString::fromStdString(changesText);
    return true;
}

QString Server::errorString() const
{
    switch (lastError) {
    case 1:
        return tr("A database error occurred.");
    case 5:
        return tr("Access denied!");
    default:
        return tr("Unknown Error! Perhaps your connection was lost.");
    }
}

qt::NetworkProxyChoice Server::networkProxy() const
{
    return networkProxyFor(*parameters_);
}

void Server::onConnectionClosed()
{
    // May run on the library's thread: touch nothing, only post.
    QCoreApplication::postEvent(this, new DisconnectEvent);
}

void Server::customEvent(QEvent* event)
{
    if (event->type() == DisconnectEvent::eventType)
        emit connectionClosed();
}

} // namespace zel::update

