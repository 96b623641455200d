#include <zel/mivex/client/Mivex.h>

#include "zel/mivex/client/FailureReport.h"
#include "zel/mivex/client/MivexDevice.h"
#include "zel/webservice/WebServiceException.h"
#include "zel/webservice/client/DeviceManager.h"

#include <boost/pointer_cast.hpp>

namespace zel::mivex::client {

namespace {
const char* const kDeviceType = "Mivex";
constexpr int kReadAccess = 1; // "SERVICE-READ"; also used for writing operations
} // namespace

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
          manager(p.url, true, p.useSystemConnectionSettings, p.proxyHost, p.proxyPort,
                  p.proxyUser, p.proxyPassword)
    {
    }

    ConnectionParameters parameters;
    webservice::client::DeviceManager manager;
    boost::shared_ptr<MivexDevice> device;
};

Mivex::Mivex() = default;

Mivex::~Mivex()
{
    connection_.reset();
    FailureBoard::forget(this);
}

Failure Mivex::lastFailure() const
{
    return FailureBoard::get(this);
}

bool Mivex::connect(const ConnectionParameters& parameters)
{
    FailureBoard::clear(this);
    if (connection_ && connection_->device && connection_->device->isOpen()
        && parameters == connection_->parameters)
        return true;
    if (connection_ && parameters != connection_->parameters)
        disconnect();
    connection_.reset();
    connection_ = std::make_unique<Connection>(parameters);
    connection_->manager.registerDeviceType(kDeviceType, createMivexDevice);
    return reconnect();
}

bool Mivex::reconnect()
{
    if (!connection_)
        return false;
    ConnectAttempt attempt(this, connection_->parameters, connection_->manager);
    try {
        Connection& c = *connection_;
        if (!c.manager.isServiceAvailable())
            return attempt.failed();
        attempt.reached(ConnectStage::DeviceList);
        c.device = boost::dynamic_pointer_cast<MivexDevice>(c.manager.createDevice(kDeviceType));
        if (!c.device)
            return attempt.noDevice(kDeviceType);
        c.device->setConnectionClosedCb(connectionClosed_);
        attempt.reached(ConnectStage::Open);
        if (c.parameters.user.empty())
            c.device->open(true, kReadAccess);
        else
            c.device->openAuthenticated(c.parameters.user, c.parameters.password, true, kReadAccess);
        return attempt.succeeded();
    } catch (const webservice::WebServiceException& e) {
        return attempt.failed(e.what());
    }
}

void Mivex::disconnect()
{
    if (connection_ && connection_->device)
        connection_->device->close();
    connection_.reset();
}

bool Mivex::isConnected() const
{
    return connection_ && connection_->device && connection_->device->isOpen();
}

bool Mivex::setConnectionClosedCb(boost::function<void()> callback)
{
    if (connection_)
        return false;
    connectionClosed_ = std::move(callback);
    return true;
}

// Forwarding: -1 without any traffic unless a session is open.
#define ZEL_MIVEX_FORWARD(call)                                                            \
    do {                                                                                   \
        OperationOutcome outcome(this, connection_ ? &connection_->parameters : nullptr);   \
        if (!isConnected())                                                                \
            return outcome.notConnected();                                                 \
        return outcome.result(connection_->device->call);                                  \
    } while (false)

int Mivex::getVersionInfo2(const std::string& id, int* major, int* minor, int* patch, int* build,
                           std::string* link, std::string* password, std::string* changes)
{
    ZEL_MIVEX_FORWARD(getVersionInfo2(id, major, minor, patch, build, link, password, changes));
}

int Mivex::setVersionInfo2(const std::string& id, int major, int minor, int patch, int build,
                           const std::string& link, const std::string& password,
                           const std::string& changes)
{
    ZEL_MIVEX_FORWARD(setVersionInfo2(id, major, minor, patch, build, link, password, changes));
}

int Mivex::getContent(const std::string& identifier, core::memory::ByteArray* data)
{
    ZEL_MIVEX_FORWARD(getContent(identifier, data));
}

int Mivex::setContent(const std::string& identifier, const std::string& content)
{
    ZEL_MIVEX_FORWARD(setContent(identifier, content));
}

int Mivex::getPreview(const std::string& identifier, core::memory::ByteArray* data, int* rev,
                      unsigned int* size, std::string* owner)
{
    ZEL_MIVEX_FORWARD(getPreview(identifier, data, rev, size, owner));
}

int Mivex::getRevisionsOwnersSizes(std::vector<std::string>* ids, std::vector<int>* revs,
                                   std::vector<std::string>* owners,
                                   std::vector<unsigned int>* sizes)
{
    ZEL_MIVEX_FORWARD(getRevisionsOwnersSizes(ids, revs, owners, sizes));
}

int Mivex::getModel(const std::string& identifier, core::memory::ByteArray* data,
                    std::string* owner, int* rev)
{
    ZEL_MIVEX_FORWARD(getModel(identifier, data, owner, rev));
}

int Mivex::addModel(const std::string& identifier, const core::memory::ByteArray& data,
                    const std::vector<std::string>& path, bool doit)
{
    // The device receives its own copy of the bytes.
    ZEL_MIVEX_FORWARD(addModel(identifier, core::memory::ByteArray(data), path, doit));
}

int Mivex::modifyModel(const std::string& identifier, const core::memory::ByteArray& data,
                       bool doit)
{
    ZEL_MIVEX_FORWARD(modifyModel(identifier, core::memory::ByteArray(data), doit));
}

int Mivex::removeModel(const std::string& identifier)
{
    ZEL_MIVEX_FORWARD(removeModel(identifier));
}

int Mivex::moveModel(const std::string& identifier, const std::vector<std::string>& newParent)
{
    ZEL_MIVEX_FORWARD(moveModel(identifier, newParent));
}

int Mivex::addDirectory(const std::vector<std::string>& parent, const std::string& en,
                        const std::string& de, const std::string& fr, const std::string& es)
{
    ZEL_MIVEX_FORWARD(addDirectory(parent, en, de, fr, es));
}

int Mivex::removeDirectory(const std::vector<std::string>& path)
{
    ZEL_MIVEX_FORWARD(removeDirectory(path));
}

int Mivex::modifyDirectory(const std::vector<std::string>& path, const std::string& en,
                           const std::string& de, const std::string& fr, const std::string& es)
{
    ZEL_MIVEX_FORWARD(modifyDirectory(path, en, de, fr, es));
}

int Mivex::moveDirectory(const std::vector<std::string>& path,
                         const std::vector<std::string>& newParent)
{
    ZEL_MIVEX_FORWARD(moveDirectory(path, newParent));
}

int Mivex::getUserList(std::vector<std::string>* userIds)
{
    ZEL_MIVEX_FORWARD(getUserList(userIds));
}

int Mivex::getUser(const std::string& userId, int* role, std::string* first, std::string* last,
                   std::string* email, std::string* homepage, std::string* country,
                   std::string* zip, std::string* city, std::string* address, std::string* phone,
                   std::string* cellphone)
{
    ZEL_MIVEX_FORWARD(getUser(userId, role, first, last, email, homepage, country, zip, city,
                              address, phone, cellphone));
}

int Mivex::addUser(const std::string& userId, const std::string& passwd, int role,
                   const std::string& first, const std::string& last, const std::string& email,
                   const std::string& homepage, const std::string& country,
                   const std::string& zip, const std::string& city, const std::string& address,
                   const std::string& phone, const std::string& cellphone)
{
    ZEL_MIVEX_FORWARD(addUser(userId, passwd, role, first, last, email, homepage, country, zip,
                              city, address, phone, cellphone));
}

int Mivex::modifyUser(const std::string& userId, int role, const std::string& first,
                      const std::string& last, const std::string& email,
                      const std::string& homepage, const std::string& country,
                      const std::string& zip, const std::string& city,
                      const std::string& address, const std::string& phone,
                      const std::string& cellphone)
{
    ZEL_MIVEX_FORWARD(modifyUser(userId, role, first, last, email, homepage, country, zip, city,
                                 address, phone, cellphone));
}

int Mivex::setUserPassword(const std::string& userId, const std::string& ownPassword,
                           const std::string& newPassword)
{
    ZEL_MIVEX_FORWARD(setUserPassword(userId, ownPassword, newPassword));
}

int Mivex::removeUser(const std::string& userId)
{
    ZEL_MIVEX_FORWARD(removeUser(userId));
}

int Mivex::setTranslation(const std::string& key, const std::string& language,
                          const std::string& data)
{
    ZEL_MIVEX_FORWARD(setTranslation(key, language, data));
}

int Mivex::setDocumentationSource(const std::string& index, const std::string& name,
                                  const std::string& flags)
{
    ZEL_MIVEX_FORWARD(setDocumentationSource(index, name, flags));
}

int Mivex::setPelkoItem(const std::string& id, const std::string& partnumber)
{
    ZEL_MIVEX_FORWARD(setPelkoItem(id, partnumber));
}

int Mivex::setPelkoDocu(const std::string& id, const std::string& sourceindex,
                        const std::string& linklanguage, const std::string& link)
{
    ZEL_MIVEX_FORWARD(setPelkoDocu(id, sourceindex, linklanguage, link));
}

} // namespace zel::mivex::client
