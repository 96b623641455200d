/*
 * Makes connecting, disconnecting and version queries into exchanges that run one at a time, and
 * turns their results into signals, return values and failure texts. Each of the three hands its
 * client call to runExchange, which marks the object busy and waits in ResponsiveCall until the
 * work has ended. That wait runs an event loop, so timers and handlers can call back into this
 * object; the busy flag decides what such a nested call, isConnected and a session-closed event do
 * meanwhile. A connection attempt or query leaves its outcome in lastFailure_, a query also in
 * lastError, and the texts are made from these two.
 */
#include "Server.h"

#include "ConnectionSettings.h"
#include "FailureText.h"
#include "ServerAddress.h"
#include "ResponsiveCall.h"

#include <zel/mivex/client/Mivex.h>

#include <QCoreApplication>
#include <QSettings>

#include <boost/bind/bind.hpp>
#include <boost/function.hpp>

namespace zel::update {

using mivex::client::ConnectionParameters;
using mivex::client::Mivex;

Server* Server::instance_ = nullptr;

namespace {

/// Why a call made while another exchange runs fails at once.
mivex::client::Failure exchangeUnderWay()
{
    // The kind is Other, so lastCallCancelled does not take a refused call for an abandoned one.
    return mivex::client::Failure(mivex::client::Failure::Kind::Other,
                                  "another exchange with the service is still under way");
}

} // namespace

Server* Server::createInstance()
{
    if (!instance_)
        instance_ = new Server;
    return instance_;
}

// Null before createInstance and again after destroyInstance.
Server* Server::instance()
{
    return instance_;
}

void Server::destroyInstance()
{
    delete instance_;
    // Without this reset a later createInstance would hand out the deleted object.
    instance_ = nullptr;
}

Server::Server()
    : QObject(nullptr),
      client_(std::make_unique<Mivex>()),
      parameters_(std::make_unique<ConnectionParameters>()),
      cancelRepeater_(new QTimer(this))
{
    // The timer fires from the local event loop in which the GUI thread waits, so it can reach the
    // client while the exchange's thread is blocked in it.
    cancelRepeater_->setInterval(20);
    connect(cancelRepeater_, &QTimer::timeout, this, [this]() { client_->cancel(); });
    // Accepted always: the client has no connection yet.
    client_->setConnectionClosedCb(
        boost::function<void()>(boost::bind(&Server::onConnectionClosed, this)));
}

Server::~Server()
{
    // Called directly rather than through runExchange, so no local event loop turns while this
    // object is being destroyed.
    client_->disconnect();
}

bool Server::runExchange(const std::function<void()>& exchange)
{
    // A nested call arrives on the GUI thread from inside the wait below, so a plain flag is
    // enough to refuse it.
    if (exchanging_)
        return false;
    // Must be read before the work starts, while no other thread uses the client.
    connectedBeforeExchange_ = client_->isConnected();
    exchanging_ = true;
    // Whatever way the exchange ends, the notices held back during it are
    // delivered from the event loop, after this call has returned.
    struct EndOfExchange
    {
        Server& server;
        ~EndOfExchange()
        {
            server.exchanging_ = false;
            server.cancelRepeater_->stop();
            // Two notices held back give two events. If a new exchange has begun by the time they
            // are delivered, customEvent holds them again.
            for (; server.heldClosedNotices_ > 0; --server.heldClosedNotices_)
                QCoreApplication::postEvent(&server, new DisconnectEvent);
        }
    } end{*this};
    // A cancel made earlier still holds: the work is started all the same, and the timer cancels
    // it from the event loop, first after about 20 ms.
    if (cancelled_)
        cancelRepeater_->start();
    // A request to close a window counts as a cancel, so later exchanges are abandoned too until
    // clearCancel.
    ResponsiveCall::run(exchange, [this]() { cancel(); });
    return true;
}

void Server::cancel()
{
    // Set even when nothing runs, so that the next exchange finds it.
    cancelled_ = true;
    if (!exchanging_)
        return;
    client_->cancel();
    cancelRepeater_->start();
}

bool Server::lastCallCancelled() const
{
    // Disconnecting records no failure, so an abandoned disconnection does not show here.
    return lastFailure_.kind() == mivex::client::Failure::Kind::Cancelled;
}

bool Server::connectToServer(const QString& user, const QString& password)
{
    bool connected = false;
    // Stands as the reason when the block below is skipped; otherwise the exchange replaces it.
    lastFailure_ = exchangeUnderWay();
    // Tested before the parameters are read, so that a nested attempt leaves those of the running
    // one as they are.
    if (!exchanging_) {
        *parameters_ = readConnectionParameters(user, password);
        const settings::Server stored = settings::Server::readFrom(QSettings());
        hadServer_ = isValidServerAddress(stored.address, stored.port);
        const ConnectionParameters parameters = *parameters_;
        runExchange([&]() {
            connected = client_->connect(parameters);
            lastFailure_ = client_->lastFailure();
        });
    }
    // The exchange is over by now, so a slot of either signal may start the next one, such as a
    // version query.
    if (connected) {
        emit connectionEstablished();
        return true;
    }
    emit connectionRefused();
    return false;
}

void Server::disconnectFromServer()
{
    runExchange([this]() { client_->disconnect(); });
}

bool Server::isConnected() const
{
    // While an exchange runs the client belongs to its thread and is not asked.
    return exchanging_ ? connectedBeforeExchange_ : client_->isConnected();
}

bool Server::retrieveVersionInfo(const QString& product, int* major, int* minor, int* patch,
                                 int* build, QString* link, QString* password, QString* changes)
{
    lastError = 0;
    // Preset for the early return below; an exchange that runs overwrites it.
    lastFailure_ = mivex::client::Failure(mivex::client::Failure::Kind::NotConnected,
                                          "no session is open: connect first");
    if (!isConnected())
        return false;
    // The outputs are the caller's, who waits in this call until the
    // exchange has ended.
    const std::string productText = product.toStdString();
    std::string linkText, passwordText, changesText;
    std::int32_t result = -1;
    if (!runExchange([&]() {
            result = client_->getVersionInfo2(productText, major, minor, patch, build, &linkText,
                                              &passwordText, &changesText);
            lastFailure_ = client_->lastFailure();
        })) {
        // Refused while another exchange runs, connected or not: say so,
        // not that no session is open.
        lastFailure_ = exchangeUnderWay();
        return false;
    }
    // Only result 0 is a success, and only then are the strings converted for the caller.
    lastError = result;
    if (lastError != 0)
        return false;
    *link = QString::fromStdString(linkText);
    *password = QString::fromStdString(passwordText);
    *changes = QString::fromStdString(changesText);
    return true;
}

QString Server::errorString() const
{
    return errorText(lastError);
}

// Zero has no case of its own and gets the default text, so ask only after a query has failed.
QString Server::errorText(std::int32_t code)
{
    using zel::protocol::numberOf;
    using zel::protocol::Status;
    switch (code) {
    case numberOf(Status::DatabaseError):
        return tr("A database error occurred.");
    case numberOf(Status::AccessDenied):
        return tr("Access denied!");
    default:
        return tr("Unknown Error! Perhaps your connection was lost.");
    }
}

QString Server::failureCause() const
{
    // A failure reported by the client goes before the service's status. With no such failure,
    // lastError 5 gives "status 5", while 0 or a negative code gives an empty text.
    if (lastFailure_.isFailure())
        return QString::fromStdString(lastFailure_.text());
    if (lastError > 0)
        return tr("The service answered with status %1.").arg(lastError);
    return {};
}

QString Server::failureSentence() const
{
    if (lastFailure_.isFailure())
        return hadServer_ ? FailureText::sentence(lastFailure_, *parameters_)
                          : FailureText::noServer();
    if (lastError > 0)
        return FailureText::serviceStatus(lastError);
    return {};
}

qt::NetworkProxyChoice Server::networkProxy() const
{
    // Worked out from the parameters read at the last attempt, so changed settings count only
    // after the next connectToServer.
    return networkProxyFor(*parameters_);
}

void Server::onConnectionClosed()
{
    // May run on the library's thread: touch nothing, only post.
    QCoreApplication::postEvent(this, new DisconnectEvent);
}

void Server::customEvent(QEvent* event)
{
    if (event->type() != DisconnectEvent::eventType)
        return;
    if (exchanging_) {
        ++heldClosedNotices_; // posted again when the exchange has ended
        return;
    }
    emit connectionClosed();
}

} // namespace zel::update
