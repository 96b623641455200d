#pragma once

#include <zel/core/memory/ByteArray.h>
#include <zel/mivex/client/CheckStep.h>
#include <zel/mivex/client/Export.h>
#include <zel/mivex/client/Failure.h>

#include <boost/function.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zel::mivex::client {

/// Where and how to reach the Mivex service. Filled by the caller and copied
/// by `Mivex::connect`.
struct ZEL_MIVEX_CLIENT_EXPORT ConnectionParameters
{
    /// "http://host:port" or "https://host:port"; every request goes there.
    std::string url;
    /// Account of the session; empty opens an anonymous session.
    std::string user;
    /// Password of `user` (UTF-8); used only when `user` is not empty.
    std::string password;
    /// Use the desktop's proxy configuration instead of the fields below.
    ///
    /// The choice is one setting of the whole process, not of one `Mivex`:
    /// every `connect` that builds a connection writes it (the latest one
    /// wins) and every request reads it. With two `Mivex` objects A (false)
    /// and B (true), once B has connected A's requests take the desktop's
    /// route as well, its own proxy fields no longer applying; when A then
    /// connects again, B's requests go back to the library's own transport
    /// except on connections already set up for the desktop's route, which
    /// keep it until a failed exchange resets them. Give every `Mivex` of a
    /// process the same value.
    bool useSystemConnectionSettings = false;
    /// HTTP proxy; used only when the host is not empty and the port not 0.
    std::string proxyHost;
    std::uint16_t proxyPort = 0;
    /// Proxy account; applied only when the proxy is used and it is set.
    std::string proxyUser;
    std::string proxyPassword;

    bool operator==(const ConnectionParameters& other) const;
    bool operator!=(const ConnectionParameters& other) const { return !(*this == other); }
};

/// Client of the Mivex repository service.
///
/// `connect` opens a session, which a thread of the library keeps alive until
/// `disconnect`, destruction or the loss of the service. Every repository
/// operation returns -1 when there is no open session or the exchange failed,
/// and otherwise the service's status: 0 is "MIVEX-SUCCESS", 1 to 7 the
/// service's error codes (any other number a service sends is passed on).
/// Outputs are written only on 0, except by `getRevisionsOwnersSizes`.
///
/// No exception leaves this class: failures of the network, the service and
/// the machine (no memory, no thread) give false or -1. Repository
/// operations may run on several threads at once; `connect`, `disconnect`,
/// `setConnectionClosedCb` and destruction must not overlap any other call
/// except `cancel`, which may come from any thread at any time before
/// destruction.
/// `getContent`, `getPreview` and `getModel` must not overlap each other.
/// The library's layers, threads and reply memory: mivex_client/README.md.
class ZEL_MIVEX_CLIENT_EXPORT Mivex
{
public:
    Mivex();
    ~Mivex();
    Mivex(const Mivex&) = delete;
    Mivex& operator=(const Mivex&) = delete;

    /// Opens a session; true when one is open afterwards. An unchanged call
    /// on an open session returns true at once without any traffic.
    bool connect(const ConnectionParameters& parameters);
    /// The same, with each step of the way to the session (address, name
    /// resolution, TCP, proxy, TLS, HTTP, devices, device, session) handed
    /// to `onStep` on the calling thread as `ConnectionCheck` reports it,
    /// up to the first that fails. An open session of the same parameters
    /// is kept, and then no step is reported.
    bool connect(const ConnectionParameters& parameters,
                 const std::function<void(const CheckStep&)>& onStep);
    /// Closes the session (if open) and forgets the connection.
    void disconnect();
    bool isConnected() const;
    /// Stores the function that is called, on the closing thread, each time an
    /// open session is closed. Refused (false) while a connection exists.
    bool setConnectionClosedCb(boost::function<void()> callback);

    /// Why the latest `connect` or repository operation that the calling
    /// thread made on this object failed: after `connect` returned false or
    /// an operation returned -1. Kind None when that call succeeded (an
    /// operation answered with a service status counts as a success of the
    /// exchange) or when this thread has made no call yet. Each thread sees
    /// its own calls, so it may be asked from any thread that uses the
    /// object, also while other threads run operations. Failures of the
    /// keep-alive thread are not reported here.
    Failure lastFailure() const;

    /// Abandons the calls on this object that other threads are running
    /// now (`connect`, `disconnect` and the repository operations): each
    /// returns soon after with false or -1, and `lastFailure` of its thread
    /// gives Kind::Cancelled; a call whose reply had arrived keeps its
    /// result. A wait for the peer is cut at once; a connection still being
    /// set up ends within the connect time-out, and the steps after it do
    /// not start. Calls made after `cancel` has returned are not affected,
    /// and the object stays usable: a cancelled `connect` leaves no
    /// session, a cancelled operation leaves the session as it was.
    void cancel();

    int getVersionInfo2(const std::string& id, int* major, int* minor, int* patch, int* build,
                        std::string* link, std::string* password, std::string* changes);
    int setVersionInfo2(const std::string& id, int major, int minor, int patch, int build,
                        const std::string& link, const std::string& password,
                        const std::string& changes);
    int getContent(const std::string& identifier, core::memory::ByteArray* data);
    int setContent(const std::string& identifier, const std::string& content);
    int getPreview(const std::string& identifier, core::memory::ByteArray* data, int* rev,
                   unsigned int* size, std::string* owner);
    int getRevisionsOwnersSizes(std::vector<std::string>* ids, std::vector<int>* revs,
                                std::vector<std::string>* owners, std::vector<unsigned int>* sizes);
    int getModel(const std::string& identifier, core::memory::ByteArray* data, std::string* owner,
                 int* rev);
    int addModel(const std::string& identifier, const core::memory::ByteArray& data,
                 const std::vector<std::string>& path, bool doit);
    int modifyModel(const std::string& identifier, const core::memory::ByteArray& data, bool doit);
    int removeModel(const std::string& identifier);
    int moveModel(const std::string& identifier, const std::vector<std::string>& newParent);
    int addDirectory(const std::vector<std::string>& parent, const std::string& en,
                     const std::string& de, const std::string& fr, const std::string& es);
    int removeDirectory(const std::vector<std::string>& path);
    int modifyDirectory(const std::vector<std::string>& path, const std::string& en,
                        const std::string& de, const std::string& fr, const std::string& es);
    int moveDirectory(const std::vector<std::string>& path,
                      const std::vector<std::string>& newParent);
    int getUserList(std::vector<std::string>* userIds);
    int getUser(const std::string& userId, int* role, std::string* first, std::string* last,
                std::string* email, std::string* homepage, std::string* country, std::string* zip,
                std::string* city, std::string* address, std::string* phone,
                std::string* cellphone);
    int addUser(const std::string& userId, const std::string& passwd, int role,
                const std::string& first, const std::string& last, const std::string& email,
                const std::string& homepage, const std::string& country, const std::string& zip,
                const std::string& city, const std::string& address, const std::string& phone,
                const std::string& cellphone);
    int modifyUser(const std::string& userId, int role, const std::string& first,
                   const std::string& last, const std::string& email, const std::string& homepage,
                   const std::string& country, const std::string& zip, const std::string& city,
                   const std::string& address, const std::string& phone,
                   const std::string& cellphone);
    int setUserPassword(const std::string& userId, const std::string& ownPassword,
                        const std::string& newPassword);
    int removeUser(const std::string& userId);
    int setTranslation(const std::string& key, const std::string& language,
                       const std::string& data);
    int setDocumentationSource(const std::string& index, const std::string& name,
                               const std::string& flags);
    int setPelkoItem(const std::string& id, const std::string& partnumber);
    int setPelkoDocu(const std::string& id, const std::string& sourceindex,
                     const std::string& linklanguage, const std::string& link);

private:
    struct Connection;

    /// The second half of `connect`, on a fresh connection record: finds
    /// the repository device and opens a session on it. Throws.
    bool openSession();
    /// Runs a repository operation on the device of the open session; -1
    /// without any traffic when there is none.
    template <typename Operation>
    int withOpenSession(Operation&& operation);

    std::unique_ptr<Connection> connection_;
    boost::function<void()> connectionClosed_;
};

} // namespace zel::mivex::client
