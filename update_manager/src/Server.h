#pragma once

#include <zel/mivex/client/Failure.h>
#include <zel/qt/NetworkProxyChoice.h>

#include "ReplyStatus.h"

#include <QEvent>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>

namespace zel::mivex::client {
class Mivex;
struct ConnectionParameters;
} // namespace zel::mivex::client

namespace zel::update {

/// The program's one connection to the update service. Fills the
/// connection parameters from the settings store at every attempt, reports
/// the attempt and the end of a session as signals, and asks for version
/// records. The library's session-closed notice, which may come from the
/// library's own thread, reaches the GUI thread as a posted event.
///
/// Every exchange with the service runs on a thread of its own while the
/// GUI thread waits in a local event loop (`ResponsiveCall`): the calls keep
/// their blocking contract and emit their signals before they return, but
/// the windows keep painting meanwhile, user input is discarded and a close
/// request waits until the exchange has ended. A session-closed notice
/// that arrives during an exchange is held back and posted again after it,
/// so `connectionClosed()` is never emitted inside one of these calls.
class Server : public QObject
{
    Q_OBJECT

public:
    /// Posted when a session has been closed; carries nothing.
    class DisconnectEvent : public QEvent
    {
    public:
        static constexpr QEvent::Type eventType = QEvent::User;
        DisconnectEvent() : QEvent(eventType) {}
    };

    static Server* createInstance();
    static Server* instance();
    static void destroyInstance();

    ~Server() override;

    /// Connects with the stored settings; emits `connectionEstablished()` or
    /// `connectionRefused()` before it returns.
    ///
    /// This call, `disconnectFromServer` and `retrieveVersionInfo`, made
    /// while another of them still waits for the service (from a timer,
    /// say), do nothing and fail at once: a refused connection, no
    /// disconnection, a failed query. `isConnected` then tells the state
    /// from before the running exchange.
    bool connectToServer(const QString& user, const QString& password);
    void disconnectFromServer();
    bool isConnected() const;

    /// Asks for the version record of `product`. On false the outputs are
    /// untouched and `errorString` says why.
    bool retrieveVersionInfo(const QString& product, int* major, int* minor, int* patch, int* build,
                             QString* link, QString* password, QString* changes);
    QString errorString() const;
    /// The text that `errorString` gives for a result code; every code
    /// without a text of its own gives that of -1.
    static QString errorText(std::int32_t code);
    /// The result codes that have a text of their own, and -1.
    static QList<std::int32_t> explainedResults()
    {
        return {protocol::numberOf(protocol::Status::DatabaseError),
                protocol::numberOf(protocol::Status::AccessDenied), -1};
    }
    /// Why the last connection attempt or version query failed, in one line
    /// that names the detail (the library's English text, or the service's
    /// status); empty after a success. For tool tips beside the status-bar
    /// texts, which stay as they are.
    QString failureCause() const;
    /// The same as one sentence in the user's language, made from the kind
    /// of the failure and the server and proxy it names (FailureText); when
    /// no update server is set, says so. Empty after a success.
    QString failureSentence() const;
    /// The last connection attempt had a valid server address to go to
    /// (not the fallback of an empty or invalid one).
    bool hadServer() const { return hadServer_; }

    /// Abandons the exchange that runs now (asked from an event handler
    /// while one of the calls above waits for the service) and every one
    /// started until `clearCancel`: each fails soon after, whatever the
    /// service does, and `lastCallCancelled` says so. A session whose close
    /// is abandoned is forgotten here and left to time out at the service.
    void cancel();
    void clearCancel() { cancelled_ = false; }
    bool isCancelled() const { return cancelled_; }
    /// The last connection attempt or version query was abandoned by `cancel`.
    bool lastCallCancelled() const;
    /// How the last connection attempt or version query failed.
    const mivex::client::Failure& lastFailure() const { return lastFailure_; }

    /// The parameters of the last connection attempt.
    const mivex::client::ConnectionParameters& parameters() const { return *parameters_; }
    /// The network route of the last connection attempt, for downloads that
    /// must take the same way.
    qt::NetworkProxyChoice networkProxy() const;

    /// Bound as the library's connection-closed function; callable from any
    /// thread.
    void onConnectionClosed();

signals:
    void connectionEstablished();
    void connectionClosed();
    void connectionRefused();

protected:
    void customEvent(QEvent* event) override;

private:
    Server();

    std::unique_ptr<mivex::client::Mivex> client_;
    std::unique_ptr<mivex::client::ConnectionParameters> parameters_;
    std::int32_t lastError = 0;
    bool hadServer_ = true;
    /// Read on the exchange's thread, right after the call it explains.
    mivex::client::Failure lastFailure_;

    /// Runs `exchange`, which uses the client, off the GUI thread and
    /// returns when it has ended. False, without running it, when an
    /// exchange is already under way: the client is never used from two
    /// threads at once.
    bool runExchange(const std::function<void()>& exchange);
    bool exchanging_ = false;
    bool cancelled_ = false;
    /// Repeats the client's cancel while a cancelled exchange runs: one
    /// asked for just before the exchange reached the client finds it so.
    QTimer* cancelRepeater_;
    /// What `isConnected` says while an exchange runs: the client's state
    /// before it.
    bool connectedBeforeExchange_ = false;
    int heldClosedNotices_ = 0;

    static Server* instance_;
};

} // namespace zel::update
