/*
 * Implements the Mivex object, which holds one session with the service and forwards the
 * repository operations to the device behind it. connect() builds a Connection, and openSession()
 * runs the connect sequence on it. Every operation then passes through withOpenSession(), which
 * checks the session, makes the call cancellable, stops exceptions and records the outcome. Causes
 * of failure go to FailureBoard, from which lastFailure() reads them. RunningCalls lists the
 * tokens of the calls in progress, so that cancel() on one thread reaches calls running on others.
 */
#include <zel/mivex/client/Mivex.h>

#include "zel/core/FaultInjection.h"
#include "zel/mivex/client/ConnectSequence.h"
#include "zel/mivex/client/ConnectSteps.h"
#include "zel/mivex/client/FailureReport.h"
#include "zel/mivex/client/MivexDevice.h"
#include "zel/webservice/client/DeviceManager.h"

#include <optional>
#include "zel/webservice/client/ExchangeCancel.h"

#include <map>
#include <mutex>
#include <utility>

namespace zel::mivex::client {

using webservice::client::CancelHandle;
using webservice::client::CancelToken;
using webservice::client::ExchangeCancel;

namespace {

/// The calls that run on each `Mivex` object, so that `cancel` finds them
/// from another thread; kept beside the objects, so that the exported class
/// keeps its layout.
class RunningCalls
{
public:
    // Several calls may run on one object at a time, each with its own token, hence a multimap.
    // The table does not own the token: whoever adds one must remove it before it dies.
    static void add(const Mivex* owner, CancelToken* token) noexcept
    {
        std::lock_guard<std::mutex> lock(mutex());
        try {
            calls().emplace(owner, token);
        } catch (...) {
            // No memory for the entry: this call cannot be cancelled.
        }
    }

    static void remove(const Mivex* owner, CancelToken* token) noexcept
    {
        std::lock_guard<std::mutex> lock(mutex());
        auto [first, last] = calls().equal_range(owner);
        // Looks for the very token among those of the owner, so parallel calls on the same object
        // stay listed. A token that add() had no memory for is not found, and nothing happens.
        for (auto it = first; it != last; ++it)
            if (it->second == token) {
                calls().erase(it);
                // The erase has invalidated the iterator, so the loop must not go on.
                return;
            }
    }

    static void cancel(const Mivex* owner) noexcept
    {
        // Held while the tokens are used: a call leaves only afterwards.
        std::lock_guard<std::mutex> lock(mutex());
        // Reaches each call listed for the owner at this moment: with getModel on one thread and
        // getContent on another, both are cancelled. A call that starts later has a fresh token
        // and is not affected.
        auto [first, last] = calls().equal_range(owner);
        for (auto it = first; it != last; ++it)
            ExchangeCancel::cancel(*it->second);
    }

private:
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::multimap<const Mivex*, CancelToken*>& calls()
    {
        static auto* running = new std::multimap<const Mivex*, CancelToken*>; // used until exit
        return *running;
    }
};

/// One call of the façade that `cancel` may abandon: its exchanges run
/// under a token of its own, which `handle()` hands down to them.
class CancellableCall
{
public:
    explicit CancellableCall(const Mivex* owner) : owner_(owner)
    {
        // The table keeps the address of token_, which is fully constructed by the time this body
        // runs.
        RunningCalls::add(owner_, &token_);
    }
    // The body runs before token_ is destroyed, and remove() waits for the lock that cancel()
    // holds, so the table is not left with a pointer to a dead token.
    ~CancellableCall() { RunningCalls::remove(owner_, &token_); }
    // A copy would have a token at another address that was never listed, and so could not be
    // cancelled.
    CancellableCall(const CancellableCall&) = delete;
    CancellableCall& operator=(const CancellableCall&) = delete;

    // Still tells after the exchanges have ended, which lets the callers distinguish a cancelled
    // call from one that failed by itself.
    bool cancelled() const { return token_.isCancelled(); }
    CancelHandle handle() { return CancelHandle(token_); }

private:
    const Mivex* owner_;
    CancelToken token_;
};

} // namespace

// Decides in connect() whether the open session may be kept. A parameter left out here could
// change without effect, because connect() would go on using the old session.
bool ConnectionParameters::operator==(const ConnectionParameters& o) const
{
    return url == o.url && user == o.user && password == o.password
           && useSystemConnectionSettings == o.useSystemConnectionSettings
           && proxyHost == o.proxyHost && proxyPort == o.proxyPort && proxyUser == o.proxyUser
           && proxyPassword == o.proxyPassword;
}

/// One connection: the parameters it was made with, its device manager and
/// the repository device. Members are destroyed in reverse order, so the
/// device (closing its session) goes before the manager whose pool it uses.
struct Mivex::Connection
{
    explicit Connection(const ConnectionParameters& p)
        : parameters(p),
          manager(p.url, webservice::client::HttpConnections::KeepAlive, systemSettingsOf(p),
                  p.proxyHost, p.proxyPort, p.proxyUser, p.proxyPassword)
    {
    }

    // A copy, so the session does not depend on the caller's object. It is declared first and thus
    // outlives the device; OperationOutcome points to it during each operation.
    ConnectionParameters parameters;
    webservice::client::DeviceManager manager;
    // Null until the connect sequence fills it, so it is tested before each use.
    boost::shared_ptr<MivexDevice> device;
    /// The cancel of the connect that opens the session, handed from
    /// `connect` to `openSession`, which takes it.
    CancelHandle connecting;
    /// Who is shown the steps of that connect, likewise handed on; empty
    /// for a connect that shows none.
    std::function<void(const CheckStep&)> showing;
};

Mivex::Mivex() = default;

Mivex::~Mivex()
{
    // Closing comes first and forget() last, so that no entry under this address outlives the
    // object, whichever thread made it.
    disconnect();
    FailureBoard::forget(this);
}

Failure Mivex::lastFailure() const
{
    return FailureBoard::get(this);
}

bool Mivex::connect(const ConnectionParameters& parameters)
{
    // An empty function stands for a connect that shows no steps.
    return connect(parameters, {});
}

bool Mivex::connect(const ConnectionParameters& parameters,
                    const std::function<void(const CheckStep&)>& onStep)
{
    // Nothing leaves the façade: a failure of any kind, the network's or the
    // machine's (no memory, no thread), is a failed connect. A session that
    // the service opened before the failure has been closed there again by
    // the device (Device::open).
    FailureBoard::clear(this);
    // Listed before any work begins, so that cancel() can reach the attempt from the start; it
    // leaves the list when connect() returns.
    CancellableCall call(this);
    const bool connected = [&]() {
        try {
            // An open session with equal parameters is kept: the call succeeds without a new
            // exchange, and onStep is not called.
            if (connection_ && connection_->device && connection_->device->isOpen()
                && parameters == connection_->parameters)
                return true;
            // Other parameters mean that the old session is closed properly first. With equal
            // parameters but a session no longer open, the reset below merely drops the old
            // Connection.
            if (connection_ && parameters != connection_->parameters)
                disconnect();
            connection_.reset();
            core::faults::at(core::faults::Point::ConnectionSetUp);
            connection_ = std::make_unique<Connection>(parameters);
            // Has to come before openSession(), which looks for a device of this type through the
            // manager.
            connection_->manager.registerDeviceType(kMivexDeviceType, createMivexDevice);
            connection_->connecting = call.handle();
            connection_->showing = onStep;
            return openSession();
        } catch (...) {
            // openSession() may have noted a more precise cause before it let the exception
            // through; noteUnexpected() leaves that one in place.
            FailureBoard::noteUnexpected(this, "the connection could not be set up on this "
                                               "machine (no memory or no thread)");
            return false;
        }
    }();
    // Replaces the cause that the broken exchange left, as the caller asked for the end. A cancel
    // that comes too late to stop the attempt changes nothing: the session is open and the result
    // stays true.
    if (!connected && call.cancelled())
        FailureBoard::set(
            this, Failure(Failure::Kind::Cancelled, "the connection attempt was cancelled"));
    return connected;
}

// Takes its input from connection_, which connect() has just filled, and leaves the result on the
// FailureBoard as well as in the return value.
bool Mivex::openSession()
{
    if (!connection_)
        return false;
    Connection& c = *connection_;
    // The handle and the callback belong to one connect attempt. Exchanging them for empty ones
    // keeps them from staying in the Connection after that attempt is over.
    const CancelHandle cancel = std::exchange(c.connecting, CancelHandle());
    const std::function<void(const CheckStep&)> onStep = std::exchange(c.showing, {});
    // Declared after onStep because the Walk inside holds a reference to it; in this order the
    // observer is destroyed first.
    std::optional<ConnectSteps> steps;
    if (onStep)
        steps.emplace(c.parameters, onStep);
    // A null observer lets the sequence run without showing steps.
    ConnectSequence sequence(c.parameters, c.manager, steps ? &*steps : nullptr);
    bool opened = false;
    try {
        opened =
            sequence.run(c.device, webservice::client::KeepAlive::On, connectionClosed_, cancel);
    } catch (...) {
        // The sequence is gone once the exception leaves this function, so its cause is saved
        // here. Should it be None, noteUnexpected() in connect() fills in a general one.
        FailureBoard::set(this, sequence.failure());
        throw;
    }
    if (opened)
        FailureBoard::clear(this);
    else
        FailureBoard::set(this, sequence.failure());
    return opened;
}

// Uses the object as a key and does not touch connection_, so it can run while another thread is
// inside a call. It does not wait for that call to end; the call notes Cancelled on its own
// thread.
void Mivex::cancel()
{
    RunningCalls::cancel(this);
}

void Mivex::disconnect()
{
    // Closing has a token too, so that cancel() can also abandon a close that hangs. Within
    // connect() both calls are listed, and one cancel() reaches both.
    CancellableCall call(this);
    // Closing throws nothing of its own; only the connection-closed function
    // could, and it does not get past the façade either.
    try {
        if (connection_ && connection_->device)
            connection_->device->close(call.handle());
    } catch (...) {
    }
    // Outside the try block, so the object ends up disconnected even if the close threw. Without a
    // connection the whole function does nothing.
    connection_.reset();
}

bool Mivex::isConnected() const
{
    return connection_ && connection_->device && connection_->device->isOpen();
}

bool Mivex::setConnectionClosedCb(boost::function<void()> callback)
{
    // The callback is handed over when a session is opened, so a change after that would not reach
    // it. A Connection left by a failed connect counts as well; disconnect() removes it.
    if (connection_)
        return false;
    connectionClosed_ = std::move(callback);
    return true;
}

// The common frame of the repository operations: the operation gets the open device and a cancel
// handle and gives back the outcome of its exchange. The caller receives the status, or -1 with
// the cause on the FailureBoard. The device and the parameters of connection_ are in use
// throughout, so the connection must not be replaced meanwhile.
template <typename Operation>
int Mivex::withOpenSession(Operation&& operation)
{
    CancellableCall call(this);
    OperationOutcome outcome(this, connection_ ? &connection_->parameters : nullptr);
    // Without an open session the operation is not called at all, which is why the lambdas below
    // can take the device by reference.
    if (!isConnected())
        return outcome.notConnected();
    int result;
    try {
        result = outcome.result(operation(*connection_->device, call.handle()));
    } catch (...) {
        // The device turns failed exchanges into -1 itself; what is left is
        // the machine's (no memory for a reply, a vector too long), and it
        // does not leave the façade either.
        result = outcome.unexpected();
    }
    // Comes after the outcome was recorded, because the later entry overwrites the earlier. A
    // status other than -1 stands even if the cancel arrived meanwhile, as the service has already
    // answered.
    if (result == -1 && call.cancelled())
        FailureBoard::set(this, Failure(Failure::Kind::Cancelled, "the operation was cancelled"));
    return result;
}

int Mivex::getVersionInfo2(const std::string& id, int* major, int* minor, int* patch, int* build,
                           std::string* link, std::string* password, std::string* changes)
{
    // Capturing by reference is enough here and in the operations below, as the lambda runs before
    // withOpenSession() returns.
    return withOpenSession([&](MivexDevice& device, CancelHandle cancel) {
        return device.getVersionInfo2(cancel, id, major, minor, patch, build, link, password,
                                      changes);
    });
}

int Mivex::setVersionInfo2(const std::string& id, int major, int minor, int patch, int build,
                           const std::string& link, const std::string& password,
                           const std::string& changes)
{
    // The four numbers share one type, so a swapped pair would compile. The order is major, minor,
    // patch, build, the same as in getVersionInfo2().
    return withOpenSession([&](MivexDevice& device, CancelHandle cancel) {
        return device.setVersionInfo2(cancel, id, major, minor, patch, build, link, password,
                                      changes);
    });
}

int Mivex::getContent(const std::string& identifier, core::memory::ByteArray* data)
{
    return withOpenSession([&](MivexDevice& device, CancelHandle cancel) {
        return device.getContent(cancel, identifier, data);
    });
}

int Mivex::setContent(const std::string& identifier, const std::string& content)
{
    return withOpenSession([&](MivexDevice& device, CancelHandle cancel) {
        return device.setContent(cancel, identifier, content);
    });
}

int Mivex::getPreview(const std::string& identifier, core::memory::ByteArray* data, int* rev,
                      unsigned int* size, std::string* owner)
{
    return withOpenSession([&](MivexDevice& device, CancelHandle cancel) {
        return device.getPreview(cancel, identifier, data, rev, size, owner);
    });
}

int Mivex::getRevisionsOwnersSizes(std::vector<std::string>* ids, std::vector<int>* revs,
                                   std::vector<std::string>* owners,
                                   std::vector<unsigned int>* sizes)
{
    return withOpenSession([&](MivexDevice& device, CancelHandle cancel) {
        return device.getRevisionsOwnersSizes(cancel, ids, revs, owners, sizes);
    });
}

int Mivex::getModel(const std::string& identifier, core::memory::ByteArray* data,
                    std::string* owner, int* rev)
{
    return withOpenSession([&](MivexDevice& device, CancelHandle cancel) {
        return device.getModel(cancel, identifier, data, owner, rev);
    });
}

int Mivex::addModel(const std::string& identifier, const core::memory::ByteArray& data,
                    const std::vector<std::string>& path, bool doit)
{
    // The caller's bytes are encoded as they are while the request is sent,
    // without a copy: the caller holds them for the whole call, and a copy
    // of an array that only wraps raw data would copy every byte.
    return withOpenSession([&](MivexDevice& device, CancelHandle cancel) {
        return device.addModel(cancel, identifier, data, path, doit);
    });
}

int Mivex::modifyModel(const std::string& identifier, const core::memory::ByteArray& data,
                       bool doit)
{
    // As in addModel, the bytes go on by reference, so the caller must leave the array alone until
    // the call returns.
    return withOpenSession([&](MivexDevice& device, CancelHandle cancel) {
        return device.modifyModel(cancel, identifier, data, doit);
    });
}

int Mivex::removeModel(const std::string& identifier)
{
    return withOpenSession([&](MivexDevice& device, CancelHandle cancel) {
        return device.removeModel(cancel, identifier);
    });
}

int Mivex::moveModel(const std::string& identifier, const std::vector<std::string>& newParent)
{
    return withOpenSession([&](MivexDevice& device, CancelHandle cancel) {
        return device.moveModel(cancel, identifier, newParent);
    });
}

int Mivex::addDirectory(const std::vector<std::string>& parent, const std::string& en,
                        const std::string& de, const std::string& fr, const std::string& es)
{
    // The parent comes first, then the four texts in the order en, de, fr, es; modifyDirectory()
    // keeps the same order.
    return withOpenSession([&](MivexDevice& device, CancelHandle cancel) {
        return device.addDirectory(cancel, parent, en, de, fr, es);
    });
}

int Mivex::removeDirectory(const std::vector<std::string>& path)
{
    return withOpenSession([&](MivexDevice& device, CancelHandle cancel) {
        return device.removeDirectory(cancel, path);
    });
}

int Mivex::modifyDirectory(const std::vector<std::string>& path, const std::string& en,
                           const std::string& de, const std::string& fr, const std::string& es)
{
    return withOpenSession([&](MivexDevice& device, CancelHandle cancel) {
        return device.modifyDirectory(cancel, path, en, de, fr, es);
    });
}

int Mivex::moveDirectory(const std::vector<std::string>& path,
                         const std::vector<std::string>& newParent)
{
    // Both paths have the same type, so the compiler cannot notice a swap: first the directory to
    // move, then its new parent.
    return withOpenSession([&](MivexDevice& device, CancelHandle cancel) {
        return device.moveDirectory(cancel, path, newParent);
    });
}

int Mivex::getUserList(std::vector<std::string>* userIds)
{
    return withOpenSession([&](MivexDevice& device, CancelHandle cancel) {
        return device.getUserList(cancel, userIds);
    });
}

int Mivex::getUser(const std::string& userId, int* role, std::string* first, std::string* last,
                   std::string* email, std::string* homepage, std::string* country,
                   std::string* zip, std::string* city, std::string* address, std::string* phone,
                   std::string* cellphone)
{
    // The ten pointers from first to cellphone are alike in type, so their order must match the
    // device's parameters exactly; a slip would fill the wrong fields without an error.
    return withOpenSession([&](MivexDevice& device, CancelHandle cancel) {
        return device.getUser(cancel, userId, role, first, last, email, homepage, country, zip,
                              city, address, phone, cellphone);
    });
}

int Mivex::addUser(const std::string& userId, const std::string& passwd, int role,
                   const std::string& first, const std::string& last, const std::string& email,
                   const std::string& homepage, const std::string& country, const std::string& zip,
                   const std::string& city, const std::string& address, const std::string& phone,
                   const std::string& cellphone)
{
    // The password stands between the user id and the role. The ten strings after the role follow
    // the same order as in getUser().
    return withOpenSession([&](MivexDevice& device, CancelHandle cancel) {
        return device.addUser(cancel, userId, passwd, role, first, last, email, homepage, country,
                              zip, city, address, phone, cellphone);
    });
}

int Mivex::modifyUser(const std::string& userId, int role, const std::string& first,
                      const std::string& last, const std::string& email,
                      const std::string& homepage, const std::string& country,
                      const std::string& zip, const std::string& city, const std::string& address,
                      const std::string& phone, const std::string& cellphone)
{
    // Takes no password; that has a call of its own, setUserPassword().
    return withOpenSession([&](MivexDevice& device, CancelHandle cancel) {
        return device.modifyUser(cancel, userId, role, first, last, email, homepage, country, zip,
                                 city, address, phone, cellphone);
    });
}

int Mivex::setUserPassword(const std::string& userId, const std::string& ownPassword,
                           const std::string& newPassword)
{
    // The caller's own password goes before the new one. Both are plain strings, so nothing but
    // this order tells them apart.
    return withOpenSession([&](MivexDevice& device, CancelHandle cancel) {
        return device.setUserPassword(cancel, userId, ownPassword, newPassword);
    });
}

int Mivex::removeUser(const std::string& userId)
{
    return withOpenSession([&](MivexDevice& device, CancelHandle cancel) {
        return device.removeUser(cancel, userId);
    });
}

int Mivex::setTranslation(const std::string& key, const std::string& language,
                          const std::string& data)
{
    return withOpenSession([&](MivexDevice& device, CancelHandle cancel) {
        return device.setTranslation(cancel, key, language, data);
    });
}

int Mivex::setDocumentationSource(const std::string& index, const std::string& name,
                                  const std::string& flags)
{
    return withOpenSession([&](MivexDevice& device, CancelHandle cancel) {
        return device.setDocumentationSource(cancel, index, name, flags);
    });
}

int Mivex::setPelkoItem(const std::string& id, const std::string& partnumber)
{
    return withOpenSession([&](MivexDevice& device, CancelHandle cancel) {
        return device.setPelkoItem(cancel, id, partnumber);
    });
}

int Mivex::setPelkoDocu(const std::string& id, const std::string& sourceindex,
                        const std::string& linklanguage, const std::string& link)
{
    // Four strings in a row: the id, the source index, the link language and last the link itself.
    return withOpenSession([&](MivexDevice& device, CancelHandle cancel) {
        return device.setPelkoDocu(cancel, id, sourceindex, linklanguage, link);
    });
}

} // namespace zel::mivex::client
