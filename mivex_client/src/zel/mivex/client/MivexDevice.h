#pragma once

#include "zel/webservice/Outcome.h"
#include "zel/webservice/client/Device.h"
#include "zel/webservice/client/DeviceManager.h"
#include "zel/webservice/client/ReplyLimits.h"

#include <zel/core/memory/ByteArray.h>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

namespace zel::mivex::client {

using core::memory::ByteArray;
using webservice::Outcome;
using webservice::client::CancelHandle;

/// A session on the service's repository device: the 25 repository
/// operations, each one request carrying the session token, its exchange
/// under the token of the operation's `cancel`.
///
/// Results: -1 for a failed exchange, with its failure, otherwise the
/// reply's status (0 is "MIVEX-SUCCESS"); an Outcome reads as that int. Outputs are written only on 0, except by
/// `getRevisionsOwnersSizes`, which always replaces its four vectors. The
/// download buffer, the threads and how to add an operation: see
/// mivex_client/README.md.
class MivexDevice : public webservice::client::Device
{
public:
    MivexDevice(const webservice::Descriptor& descriptor, webservice::client::SoapCache* cache);
    ~MivexDevice() override;

    /// Stores the function called when an open session closes; refused
    /// (false) while the session is open.
    bool setConnectionClosedCb(boost::function<void()> callback);

    Outcome getVersionInfo2(CancelHandle cancel, const std::string& id, int* major, int* minor,
                            int* patch, int* build, std::string* link, std::string* password,
                            std::string* changes);
    Outcome setVersionInfo2(CancelHandle cancel, const std::string& id, int major, int minor,
                            int patch, int build, const std::string& link,
                            const std::string& password, const std::string& changes);
    Outcome getContent(CancelHandle cancel, const std::string& identifier, ByteArray* data);
    Outcome setContent(CancelHandle cancel, const std::string& identifier,
                       const std::string& content);
    Outcome getPreview(CancelHandle cancel, const std::string& identifier, ByteArray* data,
                       int* rev, unsigned int* size, std::string* owner);
    Outcome getRevisionsOwnersSizes(CancelHandle cancel, std::vector<std::string>* ids,
                                    std::vector<int>* revs, std::vector<std::string>* owners,
                                    std::vector<unsigned int>* sizes);
    Outcome getModel(CancelHandle cancel, const std::string& identifier, ByteArray* data,
                     std::string* owner, int* rev);
    /// The bytes are encoded straight from `data` while the request is sent.
    Outcome addModel(CancelHandle cancel, const std::string& identifier, const ByteArray& data,
                     const std::vector<std::string>& path, bool doit);
    Outcome modifyModel(CancelHandle cancel, const std::string& identifier, const ByteArray& data,
                        bool doit);
    Outcome removeModel(CancelHandle cancel, const std::string& identifier);
    Outcome moveModel(CancelHandle cancel, const std::string& identifier,
                      const std::vector<std::string>& newParent);
    Outcome addDirectory(CancelHandle cancel, const std::vector<std::string>& parent,
                         const std::string& en, const std::string& de, const std::string& fr,
                         const std::string& es);
    Outcome removeDirectory(CancelHandle cancel, const std::vector<std::string>& path);
    Outcome modifyDirectory(CancelHandle cancel, const std::vector<std::string>& path,
                            const std::string& en, const std::string& de, const std::string& fr,
                            const std::string& es);
    Outcome moveDirectory(CancelHandle cancel, const std::vector<std::string>& path,
                          const std::vector<std::string>& newParent);
    Outcome getUserList(CancelHandle cancel, std::vector<std::string>* userIds);
    Outcome getUser(CancelHandle cancel, const std::string& userId, int* role, std::string* first,
                    std::string* last, std::string* email, std::string* homepage,
                    std::string* country, std::string* zip, std::string* city, std::string* address,
                    std::string* phone, std::string* cellphone);
    Outcome addUser(CancelHandle cancel, const std::string& userId, const std::string& passwd,
                    int role, const std::string& first, const std::string& last,
                    const std::string& email, const std::string& homepage,
                    const std::string& country, const std::string& zip, const std::string& city,
                    const std::string& address, const std::string& phone,
                    const std::string& cellphone);
    Outcome modifyUser(CancelHandle cancel, const std::string& userId, int role,
                       const std::string& first, const std::string& last, const std::string& email,
                       const std::string& homepage, const std::string& country,
                       const std::string& zip, const std::string& city, const std::string& address,
                       const std::string& phone, const std::string& cellphone);
    Outcome setUserPassword(CancelHandle cancel, const std::string& userId,
                            const std::string& ownPassword, const std::string& newPassword);
    Outcome removeUser(CancelHandle cancel, const std::string& userId);
    Outcome setTranslation(CancelHandle cancel, const std::string& key, const std::string& language,
                           const std::string& data);
    Outcome setDocumentationSource(CancelHandle cancel, const std::string& index,
                                   const std::string& name, const std::string& flags);
    Outcome setPelkoItem(CancelHandle cancel, const std::string& id, const std::string& partnumber);
    Outcome setPelkoDocu(CancelHandle cancel, const std::string& id, const std::string& sourceindex,
                         const std::string& linklanguage, const std::string& link);

    /// Size of the block behind the download buffer (tests and diagnostics).
    unsigned int downloadCapacity() const { return downloadCapacity_; }

protected:
    void initialize() override;
    void closed() override;
    void shutdown() override;

private:
    class Download;

    /// What an operation without outputs delivers: nothing.
    struct NoOutputs
    {
        template <typename Reply>
        void operator()(const Reply&) const
        {
        }
    };

    /// One operation: `call` sends the request into a reply record, and on
    /// status 0 `deliver` copies the reply to the outputs. Its reply is a
    /// small record (ReplyLimits.h).
    template <typename Reply, typename Call, typename Deliver = NoOutputs>
    Outcome request(CancelHandle cancel, Call call, Deliver deliver = {});
    /// As `request`, for a reply that lists the whole repository.
    template <typename Reply, typename Call, typename Deliver = NoOutputs>
    Outcome listing(CancelHandle cancel, Call call, Deliver deliver = {});
    /// A download: as `request`, with the reply's bytes going to `data`
    /// through the download buffer before `deliverOthers` runs.
    template <typename Reply, typename Call, typename Deliver = NoOutputs>
    Outcome download(CancelHandle cancel, ByteArray* data, Call call, Deliver deliverOthers = {});
    template <typename Reply, typename Call, typename Deliver>
    Outcome exchange(CancelHandle cancel, Call& call, Deliver& deliver, Download* download,
                     webservice::client::ReplySize replySize);
    void freeDownloadBuffer();

    boost::function<void()> connectionClosed_;
    unsigned int downloadSize_ = 0;
    unsigned int downloadCapacity_ = 0;
    unsigned char* downloadBuffer_ = nullptr; // malloc'd, so that it can grow in place
};

/// The type under which the device manager lists the repository device.
inline constexpr const char* kMivexDeviceType = "Mivex";

/// The factory registered for devices of type kMivexDeviceType.
boost::shared_ptr<webservice::client::Device>
createMivexDevice(const webservice::Descriptor* descriptor, webservice::client::SoapCache& cache);

} // namespace zel::mivex::client
