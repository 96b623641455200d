/*
 * Runs the remote operations of a device as SOAP calls and maps their replies to plain C++
 * outputs. A public operation fills a request record if it needs one, then passes a call lambda,
 * and where there are outputs a deliver lambda, to request(), listing() or download(). These three
 * differ in the reply size they ask for and in whether binary data is expected, and all end in
 * exchange(), which leases a context, performs the call and returns either the reply's status or a
 * Failure. Downloads share one malloc'ed buffer owned by the device, whose bytes last until the
 * next download or until the buffer is freed.
 */
#include "zel/mivex/client/MivexDevice.h"

#include "zel/mivex/client/PeerText.h"

#include "zel/core/FaultInjection.h"
#include "zel/webservice/WebServiceException.h"
#include "zel/webservice/client/SoapLease.h"

#include "BinaryTarget.h"

#include "soapH.h"

#include <boost/make_shared.hpp>

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace zel::mivex::client {

using webservice::client::SoapLease;

namespace {

/// Writes an output argument; a caller may pass null for one it ignores.
template <typename T, typename V>
void assign(T* output, const V& value)
{
    // The output and value types are separate template parameters, so a reply field may convert
    // implicitly to the caller's type.
    if (output)
        *output = value;
}

/// Hands a reply's container to an output argument without copying it: the
/// reply record's containers hold their entries in memory of their own,
/// not of the context, and the record is discarded after the call.
template <typename T>
void handOver(T* output, T& value)
{
    // With a null output nothing is moved and the entries go away with the reply record. After a
    // move the source may not be read for its old content.
    if (output)
        *output = std::move(value);
}

// The strings of a reply come from the runtime as UTF-8; callers get them by
// the wire's rule, one byte per character, "?" beyond U+00FF.
void assign(std::string* output, const std::string& value)
{
    // Being no template, this overload wins over the generic assign() for a std::string without
    // any mark at the call site. If it were removed, the code would still compile and callers
    // would silently get the unconverted text.
    if (output)
        *output = PeerText::fromWire(value);
}

// Converting copy for a list of strings, used where the reply is const. It too is preferred to the
// generic assign(), which would copy the entries unconverted.
void assign(std::vector<std::string>* output, const std::vector<std::string>& value)
{
    if (!output)
        return;
    // Entries left from an earlier use of the caller's vector go first, so the result holds just
    // the reply's entries, and an empty reply gives an empty vector.
    output->clear();
    output->reserve(value.size());
    for (const std::string& entry : value)
        output->push_back(PeerText::fromWire(entry));
}

// The counterpart for a reply that may be changed: the entries are converted in place and the
// whole vector is then moved, so no second vector is built. A null output returns before the
// conversion work.
void handOver(std::vector<std::string>* output, std::vector<std::string>& value)
{
    if (!output)
        return;
    for (std::string& entry : value)
        entry = PeerText::fromWire(entry);
    *output = std::move(value);
}

/// The binary request field for a caller's bytes: an empty array has a null
/// pointer, which leaves the element out of the request. The bytes are only
/// read (encoded while the request is sent), so they are taken through
/// constData(), never copied.
xsd__base64Binary binaryOf(const ByteArray& bytes)
{
    // The record only borrows the caller's memory, so the array must stay alive and unchanged
    // until the operation returns. The operations below meet this by sending before they return.
    xsd__base64Binary binary;
    binary.__ptr = const_cast<unsigned char*>(bytes.constData());
    binary.__size = static_cast<int>(bytes.size());
    return binary;
}

} // namespace

MivexDevice::MivexDevice(const webservice::Descriptor& descriptor,
                         webservice::client::SoapCache* cache)
    : Device(descriptor, cache)
{
}

// The work is done in the destructor body because the members, connectionClosed_ among them, still
// exist there; they are destroyed after it.
MivexDevice::~MivexDevice()
{
    freeDownloadBuffer();
    close();
}

bool MivexDevice::setConnectionClosedCb(boost::function<void()> callback)
{
    // A refused call leaves the earlier function in place. The caller has to close the device
    // first and then set the function again.
    if (isOpen())
        return false;
    // A keep-alive thread that has just closed the session may still be
    // reading the old function in its hook; let it finish first.
    stop();
    // Passing an empty function removes the callback, since closed() tests for that.
    connectionClosed_ = std::move(callback);
    return true;
}

// Sets the state that stands for "no buffer": null pointer, size 0, capacity 0. It does not free
// anything, so it belongs at a moment when no buffer is held; freeDownloadBuffer() reaches the
// same state from a held one.
void MivexDevice::initialize()
{
    downloadSize_ = 0;
    downloadCapacity_ = 0;
    downloadBuffer_ = nullptr;
}

void MivexDevice::closed()
{
    // A copy: the function may end the owner of this device.
    boost::function<void()> callback = connectionClosed_;
    // Calling an empty boost::function throws, so an unset callback is skipped. No member is
    // touched after the call, because the object may be gone by then.
    if (callback)
        callback();
}

// Does the same two steps as the destructor, so the buffer is released twice in a normal life; the
// second time finds a null pointer.
void MivexDevice::shutdown()
{
    freeDownloadBuffer();
    close();
}

void MivexDevice::freeDownloadBuffer()
{
    // free() ignores a null pointer, which makes repeated calls harmless. The three fields are
    // reset together: a capacity left above 0 would make Download::reserve() return the null
    // pointer as if it were a large enough block.
    std::free(downloadBuffer_);
    downloadBuffer_ = nullptr;
    downloadSize_ = 0;
    downloadCapacity_ = 0;
}

/// One download in progress, alive for the whole operation: it is the
/// target that the reply's binary value is decoded into, straight into the
/// device's buffer (no block of the context, no copy from it). A reply that
/// is not delivered (a failed exchange, a status other than 0) frees what it
/// made the buffer grow, so that a huge or hostile reply does not hold its
/// memory for the life of the device.
class MivexDevice::Download final : public protocol::BinaryTarget
{
public:
    // Records the capacity before the exchange starts, as the mark against which the destructor
    // measures growth. It must therefore be constructed before any byte is decoded.
    explicit Download(MivexDevice& device)
        : device_(device), capacityBefore_(device.downloadCapacity_)
    {
    }
    ~Download()
    {
        // Growth is undone by freeing the whole block, not by shrinking it. With 1000 bytes before
        // the call, an undelivered reply that grew the buffer to 5000 leaves capacity 0, while one
        // that fitted into the 1000 leaves the block for the next download.
        if (!delivered_ && device_.downloadCapacity_ > capacityBefore_)
            device_.freeDownloadBuffer();
    }
    Download(const Download&) = delete;
    Download& operator=(const Download&) = delete;

    /// The download buffer as the block the bytes are decoded into.
    unsigned char* reserve(std::size_t size, std::size_t) override
    {
        // The buffer never shrinks here. With a capacity of 4096, a request for 3000 returns the
        // present block, while one for 10000 grows it to exactly 10000.
        if (size <= device_.downloadCapacity_)
            return device_.downloadBuffer_;
        // realloc keeps what was decoded so far; large blocks grow by remapping.
        auto* grown = static_cast<unsigned char*>(std::realloc(device_.downloadBuffer_, size));
        // A failed realloc leaves the old block allocated, so the device's pointer and capacity
        // stay as they were and still match. Assigning the result straight to downloadBuffer_
        // would lose that block.
        if (!grown)
            return nullptr;
        // The old address may be invalid now, so pointer and capacity are updated together before
        // the decoder gets the new block.
        device_.downloadBuffer_ = grown;
        device_.downloadCapacity_ = static_cast<unsigned int>(size);
        return grown;
    }

    /// Keeps the reply's bytes in the buffer (copying them there unless they
    /// were decoded in place) and hands them to the caller's array.
    void deliver(const xsd__base64Binary& bytes, ByteArray* output)
    {
        // A size of zero or below counts as an empty value, which keeps a negative number from
        // turning into a huge unsigned one.
        const unsigned int n = bytes.__size > 0 ? static_cast<unsigned int>(bytes.__size) : 0;
        // Set before the copying, so from here on the destructor leaves the buffer alone, even if
        // an allocation below throws.
        delivered_ = true;
        // Bytes that already lie in the buffer must be neither freed nor copied onto themselves.
        // The test for a non-null buffer keeps an empty value with a null pointer from matching a
        // device that has no buffer yet.
        const bool decodedInPlace =
            device_.downloadBuffer_ && bytes.__ptr == device_.downloadBuffer_;
        // Example with a capacity of 100: a value of 300 bytes frees the block and allocates 300,
        // while one of 40 bytes is copied into the present block, leaving capacity 100 and size
        // 40.
        if (!decodedInPlace) {
            // Freed with its capacity: should the allocation below fail, no
            // later download may take a stale capacity for a buffer.
            if (n > device_.downloadCapacity_)
                device_.freeDownloadBuffer();
            if (!device_.downloadBuffer_) {
                // malloc(0) may return null, which would look like a failure, so an empty value
                // gets one byte. The capacity is still recorded as 0.
                device_.downloadBuffer_ = static_cast<unsigned char*>(std::malloc(n ? n : 1));
                // This exception is not a WebServiceException, so exchange() does not turn it into
                // an Outcome and it reaches the caller of the operation.
                if (!device_.downloadBuffer_)
                    throw std::bad_alloc();
                device_.downloadCapacity_ = n;
            }
            // The source of an empty value may be a null pointer, which memcpy does not accept
            // even for a length of 0.
            if (n)
                std::memcpy(device_.downloadBuffer_, bytes.__ptr, n);
        }
        // Size is the length of the current value and capacity that of the block; after a short
        // value that follows a long one they differ.
        device_.downloadSize_ = n;
        if (output) {
            // Copy assignment: the caller's array owns its bytes, so it stays
            // valid when the buffer is overwritten by the next download.
            const ByteArray temporary =
                ByteArray::fromRawData(device_.downloadBuffer_, device_.downloadSize_);
            *output = temporary;
        }
    }

private:
    MivexDevice& device_;
    const unsigned int capacityBefore_;
    bool delivered_ = false;
};

// The common shape of every operation: lease a context, send into a reply
// record, turn a failed exchange into -1, and on status 0 copy the reply to
// the outputs while the lease still holds the reply's memory.
template <typename Reply, typename Call, typename Deliver>
Outcome MivexDevice::exchange(CancelHandle cancel, Call& call, Deliver& deliver, Download* download,
                              webservice::client::ReplySize replySize)
{
    try {
        // The lease is asked to throw on failure, so both a failed lease and a failed call end in
        // the catch block below.
        SoapLease lease(cache(), webservice::client::OnFailure::Throw, replySize, cancel);
        // The target has to be set before the call, because the bytes are decoded while the reply
        // is being read.
        if (download)
            lease.decodeBinaryInto(*download);
        // Declared after the lease and so destroyed before it: the record never outlives the
        // context that may hold part of its data.
        Reply reply;
        call(lease.soap(), lease.endpoint(), reply);
        // The status means something only if a reply was received, so the exchange is checked
        // before the field is read.
        lease.throwIfFailed();
        const int status = static_cast<int>(reply.status);
        // With any other status the deliver lambda does not run. The outputs it would set keep
        // their old values and the caller learns of the refusal from the returned status alone.
        if (status == 0) {
            // It stands ahead of deliver, so an exception from this point leaves the deliver
            // outputs untouched and a download counts as not delivered, which frees its growth.
            core::faults::at(core::faults::Point::Delivery);
            deliver(static_cast<const Reply&>(reply));
        }
        // Comes after deliver, which still reads reply data. An exception on the way skips this
        // line and leaves the lease to its destructor.
        lease.release();
        return status;
    } catch (const webservice::WebServiceException& e) {
        // The exception's own failure is passed on where it has one. Otherwise a Failure of kind
        // Other is built from the message, so an exception cannot end up as an outcome without a
        // failure.
        if (e.failure().isFailure())
            return e.failure();
        return webservice::Failure(webservice::Failure::Kind::Other, e.what());
    }
}

template <typename Reply, typename Call, typename Deliver>
Outcome MivexDevice::request(CancelHandle cancel, Call call, Deliver deliver)
{
    // The lambdas were taken by value and are handed on as references, so they live in this frame
    // until the exchange has ended. The null target means that binary data is not redirected to
    // the device's buffer.
    return exchange<Reply>(cancel, call, deliver, nullptr, webservice::client::ReplySize::Small);
}

template <typename Reply, typename Call, typename Deliver>
Outcome MivexDevice::listing(CancelHandle cancel, Call call, Deliver deliver)
{
    // Differs from request() only in asking for a large reply, for results that grow with the
    // number of entries on the server.
    return exchange<Reply>(cancel, call, deliver, nullptr, webservice::client::ReplySize::Large);
}

template <typename Reply, typename Call, typename Deliver>
Outcome MivexDevice::download(CancelHandle cancel, ByteArray* data, Call call,
                              Deliver deliverOthers)
{
    // Lives across the whole exchange: it receives the bytes while the reply
    // is read, and takes back the buffer's growth if they are not delivered.
    Download incoming(*this);
    // The bytes go first: if storing them throws, the other outputs remain unchanged. A null data
    // pointer still leaves the bytes in the device's buffer.
    auto deliver = [&](const Reply& reply) {
        incoming.deliver(reply.data, data);
        deliverOthers(reply);
    };
    return exchange<Reply>(cancel, call, deliver, &incoming, webservice::client::ReplySize::Large);
}

Outcome MivexDevice::getVersionInfo2(CancelHandle cancel, const std::string& id, int* major,
                                     int* minor, int* patch, int* build, std::string* link,
                                     std::string* password, std::string* changes)
{
    using Reply = tolvar__getVersionInfo2Response;
    // Capturing by reference is sound here and in the operations below because the exchange is
    // synchronous: both lambdas have finished before the parameters go out of scope.
    return request<Reply>(
        cancel,
        [&](soap* s, const char* endpoint, Reply& reply) {
            // The return value of the generated function is not used; exchange() detects a failed
            // call through lease.throwIfFailed(). token() is evaluated inside the lambda, so its
            // value is read after the context was leased.
            soap_call_tolvar__getVersionInfo2(s, endpoint, "", token(), id, reply);
        },
        [&](const Reply& reply) {
            assign(major, reply.major);
            assign(minor, reply.minor);
            assign(patch, reply.patch);
            assign(build, reply.build);
            assign(link, reply.link);
            assign(password, reply.password);
            assign(changes, reply.changes);
        });
}

Outcome MivexDevice::setVersionInfo2(CancelHandle cancel, const std::string& id, int major,
                                     int minor, int patch, int build, const std::string& link,
                                     const std::string& password, const std::string& changes)
{
    tolvar__setVersionInfo2Data data;
    data.major = major;
    data.minor = minor;
    data.patch = patch;
    data.build = build;
    data.link = link;
    data.password = password;
    data.changes = changes;
    using Reply = tolvar__setVersionInfoResponse;
    // The reply type carries no "2" although the call does. It has to be the type that the
    // generated function takes as its last argument. No output is copied, so the status is the
    // whole result.
    return request<Reply>(cancel, [&](soap* s, const char* endpoint, Reply& reply) {
        soap_call_tolvar__setVersionInfo2(s, endpoint, "", token(), id, data, reply);
    });
}

Outcome MivexDevice::getContent(CancelHandle cancel, const std::string& identifier, ByteArray* data)
{
    using Reply = tolvar__getContentResponse;
    // The reply has no further outputs, so only the call lambda is given and the bytes are stored
    // by download() itself.
    return download<Reply>(cancel, data, [&](soap* s, const char* endpoint, Reply& reply) {
        soap_call_tolvar__getContent(s, endpoint, "", token(), identifier, reply);
    });
}

Outcome MivexDevice::setContent(CancelHandle cancel, const std::string& identifier,
                                const std::string& content)
{
    // The content is taken as a std::string, unlike the binary value that getContent() returns, so
    // it does not go through binaryOf().
    tolvar__setContentData data;
    data.content = content;
    using Reply = tolvar__setContentResponse;
    return request<Reply>(cancel, [&](soap* s, const char* endpoint, Reply& reply) {
        soap_call_tolvar__setContent(s, endpoint, "", token(), identifier, data, reply);
    });
}

Outcome MivexDevice::getPreview(CancelHandle cancel, const std::string& identifier, ByteArray* data,
                                int* rev, unsigned int* size, std::string* owner)
{
    using Reply = tolvar__getPreviewResponse;
    return download<Reply>(
        cancel, data,
        [&](soap* s, const char* endpoint, Reply& reply) {
            soap_call_tolvar__getPreview(s, endpoint, "", token(), identifier, reply);
        },
        [&](const Reply& reply) {
            assign(rev, reply.rev);
            // This is the size field of the reply. It is not compared with the number of bytes
            // delivered, which the caller finds in the data array.
            assign(size, reply.size);
            assign(owner, reply.owner);
        });
}

Outcome MivexDevice::getRevisionsOwnersSizes(CancelHandle cancel, std::vector<std::string>* ids,
                                             std::vector<int>* revs,
                                             std::vector<std::string>* owners,
                                             std::vector<unsigned int>* sizes)
{
    using Reply = tolvar__getRevisionsOwnersSizesResponse;
    // The outputs are filled in the call lambda because only there is the reply not const, which
    // moving requires. They are overwritten even on a failed exchange or a nonzero status, so
    // callers must look at the Outcome before they use the contents.
    return listing<Reply>(cancel, [&](soap* s, const char* endpoint, Reply& reply) {
        soap_call_tolvar__getRevisionsOwnersSizes(s, endpoint, "", token(), reply);
        // The four vectors are replaced whatever the outcome, by what was
        // read, so here and not on status 0 only.
        handOver(ids, reply.ids);
        // Numbers are moved as they are by the generic handOver(); ids and owners take the string
        // overload, which converts each entry first.
        handOver(revs, reply.revs);
        handOver(owners, reply.owners);
        handOver(sizes, reply.sizes);
    });
}

Outcome MivexDevice::getModel(CancelHandle cancel, const std::string& identifier, ByteArray* data,
                              std::string* owner, int* rev)
{
    using Reply = tolvar__getModelResponse;
    return download<Reply>(
        cancel, data,
        [&](soap* s, const char* endpoint, Reply& reply) {
            soap_call_tolvar__getModel(s, endpoint, "", token(), identifier, reply);
        },
        [&](const Reply& reply) {
            assign(owner, reply.owner);
            assign(rev, reply.rev);
        });
}

Outcome MivexDevice::addModel(CancelHandle cancel, const std::string& identifier,
                              const ByteArray& bytes, const std::vector<std::string>& path,
                              bool doit)
{
    tolvar__addModelData data;
    // Only pointer and length are stored, so a large model is not duplicated in the record. The
    // caller's array must not change during the call.
    data.data = binaryOf(bytes);
    data.path = path;
    // The flag is merely passed on; no branch on this side depends on it.
    data.doit = doit;
    using Reply = tolvar__addModelResponse;
    return request<Reply>(cancel, [&](soap* s, const char* endpoint, Reply& reply) {
        soap_call_tolvar__addModel(s, endpoint, "", token(), identifier, data, reply);
    });
}

// Unlike addModel() this sends no path, so a change of place needs moveModel().
Outcome MivexDevice::modifyModel(CancelHandle cancel, const std::string& identifier,
                                 const ByteArray& bytes, bool doit)
{
    tolvar__modifyModelData data;
    data.data = binaryOf(bytes);
    data.doit = doit;
    using Reply = tolvar__modifyModelResponse;
    return request<Reply>(cancel, [&](soap* s, const char* endpoint, Reply& reply) {
        soap_call_tolvar__modifyModel(s, endpoint, "", token(), identifier, data, reply);
    });
}

Outcome MivexDevice::removeModel(CancelHandle cancel, const std::string& identifier)
{
    using Reply = tolvar__removeModelResponse;
    return request<Reply>(cancel, [&](soap* s, const char* endpoint, Reply& reply) {
        soap_call_tolvar__removeModel(s, endpoint, "", token(), identifier, reply);
    });
}

Outcome MivexDevice::moveModel(CancelHandle cancel, const std::string& identifier,
                               const std::vector<std::string>& newParent)
{
    tolvar__moveModelData data;
    // Names the new parent only; the model itself is named by the identifier, which travels
    // outside the record.
    data.newParent = newParent;
    using Reply = tolvar__moveModelResponse;
    return request<Reply>(cancel, [&](soap* s, const char* endpoint, Reply& reply) {
        soap_call_tolvar__moveModel(s, endpoint, "", token(), identifier, data, reply);
    });
}

Outcome MivexDevice::addDirectory(CancelHandle cancel, const std::vector<std::string>& parent,
                                  const std::string& en, const std::string& de,
                                  const std::string& fr, const std::string& es)
{
    tolvar__addDirectoryData data;
    data.parent = parent;
    // The four texts have the same type, so the compiler cannot notice a swapped pair; callers
    // must keep the order en, de, fr, es.
    data.en = en;
    data.de = de;
    data.fr = fr;
    data.es = es;
    using Reply = tolvar__addDirectoryResponse;
    return request<Reply>(cancel, [&](soap* s, const char* endpoint, Reply& reply) {
        soap_call_tolvar__addDirectory(s, endpoint, "", token(), data, reply);
    });
}

Outcome MivexDevice::removeDirectory(CancelHandle cancel, const std::vector<std::string>& path)
{
    // Directories are addressed by their path inside the record, whereas the model operations pass
    // an identifier as an argument of its own.
    tolvar__removeDirectoryData data;
    data.path = path;
    using Reply = tolvar__removeDirectoryResponse;
    return request<Reply>(cancel, [&](soap* s, const char* endpoint, Reply& reply) {
        soap_call_tolvar__removeDirectory(s, endpoint, "", token(), data, reply);
    });
}

Outcome MivexDevice::modifyDirectory(CancelHandle cancel, const std::vector<std::string>& path,
                                     const std::string& en, const std::string& de,
                                     const std::string& fr, const std::string& es)
{
    tolvar__modifyDirectoryData data;
    data.path = path;
    // All four texts are assigned on every call and an empty one is not treated as "unchanged"
    // here, so a caller who alters one should supply the others as well.
    data.en = en;
    data.de = de;
    data.fr = fr;
    data.es = es;
    using Reply = tolvar__modifyDirectoryResponse;
    return request<Reply>(cancel, [&](soap* s, const char* endpoint, Reply& reply) {
        soap_call_tolvar__modifyDirectory(s, endpoint, "", token(), data, reply);
    });
}

Outcome MivexDevice::moveDirectory(CancelHandle cancel, const std::vector<std::string>& path,
                                   const std::vector<std::string>& newParent)
{
    tolvar__moveDirectoryData data;
    // Both vectors have the same type: the first names the directory to move, the second its new
    // parent. Swapped arguments would compile.
    data.path = path;
    data.newParent = newParent;
    using Reply = tolvar__moveDirectoryResponse;
    return request<Reply>(cancel, [&](soap* s, const char* endpoint, Reply& reply) {
        soap_call_tolvar__moveDirectory(s, endpoint, "", token(), data, reply);
    });
}

Outcome MivexDevice::getUserList(CancelHandle cancel, std::vector<std::string>* userIds)
{
    using Reply = tolvar__getUserListResponse;
    // The list is copied on status 0 only, so a failed call leaves userIds as it was, in contrast
    // to getRevisionsOwnersSizes().
    return listing<Reply>(
        cancel,
        [&](soap* s, const char* endpoint, Reply& reply) {
            soap_call_tolvar__getUserList(s, endpoint, "", token(), reply);
        },
        [&](const Reply& reply) { assign(userIds, reply.user_ids); });
}

Outcome MivexDevice::getUser(CancelHandle cancel, const std::string& userId, int* role,
                             std::string* first, std::string* last, std::string* email,
                             std::string* homepage, std::string* country, std::string* zip,
                             std::string* city, std::string* address, std::string* phone,
                             std::string* cellphone)
{
    using Reply = tolvar__getUserResponse;
    return request<Reply>(
        cancel,
        [&](soap* s, const char* endpoint, Reply& reply) {
            soap_call_tolvar__getUser(s, endpoint, "", token(), userId, reply);
        },
        [&](const Reply& reply) {
            // Any of these pointers may be null, so a caller can ask for a single field. The
            // strings share one type, which makes the argument order the only guard against mixing
            // them up.
            assign(role, reply.role);
            assign(first, reply.first);
            assign(last, reply.last);
            assign(email, reply.email);
            assign(homepage, reply.homepage);
            assign(country, reply.country);
            assign(zip, reply.zip);
            assign(city, reply.city);
            assign(address, reply.address);
            assign(phone, reply.phone);
            assign(cellphone, reply.cellphone);
        });
}

namespace {

/// Fills the personal fields shared by the add and modify records.
template <typename Record>
void fillUserFields(Record& data, int role, const std::string& first, const std::string& last,
                    const std::string& email, const std::string& homepage,
                    const std::string& country, const std::string& zip, const std::string& city,
                    const std::string& address, const std::string& phone,
                    const std::string& cellphone)
{
    // The two record types are unrelated and match by field names alone, hence the template. A
    // field added here must exist in both records.
    data.role = role;
    data.first = first;
    data.last = last;
    data.email = email;
    data.homepage = homepage;
    data.country = country;
    data.zip = zip;
    data.city = city;
    data.address = address;
    data.phone = phone;
    data.cellphone = cellphone;
}

} // namespace

Outcome MivexDevice::addUser(CancelHandle cancel, const std::string& userId,
                             const std::string& passwd, int role, const std::string& first,
                             const std::string& last, const std::string& email,
                             const std::string& homepage, const std::string& country,
                             const std::string& zip, const std::string& city,
                             const std::string& address, const std::string& phone,
                             const std::string& cellphone)
{
    tolvar__addUserData data;
    // Set outside fillUserFields() because the shared fields contain no password.
    data.passwd = passwd;
    fillUserFields(data, role, first, last, email, homepage, country, zip, city, address, phone,
                   cellphone);
    using Reply = tolvar__addUserResponse;
    return request<Reply>(cancel, [&](soap* s, const char* endpoint, Reply& reply) {
        soap_call_tolvar__addUser(s, endpoint, "", token(), userId, data, reply);
    });
}

Outcome MivexDevice::modifyUser(CancelHandle cancel, const std::string& userId, int role,
                                const std::string& first, const std::string& last,
                                const std::string& email, const std::string& homepage,
                                const std::string& country, const std::string& zip,
                                const std::string& city, const std::string& address,
                                const std::string& phone, const std::string& cellphone)
{
    tolvar__modifyUserData data;
    // All shared fields are overwritten in the record, so a caller changing one value should pass
    // the current ones for the rest, for instance from getUser(). The password is not part of this
    // request; setUserPassword() handles it.
    fillUserFields(data, role, first, last, email, homepage, country, zip, city, address, phone,
                   cellphone);
    using Reply = tolvar__modifyUserResponse;
    return request<Reply>(cancel, [&](soap* s, const char* endpoint, Reply& reply) {
        soap_call_tolvar__modifyUser(s, endpoint, "", token(), userId, data, reply);
    });
}

Outcome MivexDevice::setUserPassword(CancelHandle cancel, const std::string& userId,
                                     const std::string& ownPassword, const std::string& newPassword)
{
    tolvar__setUserPasswordData data;
    // Both passwords are plain strings of the same type, so their order in the argument list
    // matters: own first, then new.
    data.own_password = ownPassword;
    data.new_password = newPassword;
    using Reply = tolvar__setUserPasswordResponse;
    return request<Reply>(cancel, [&](soap* s, const char* endpoint, Reply& reply) {
        soap_call_tolvar__setUserPassword(s, endpoint, "", token(), userId, data, reply);
    });
}

Outcome MivexDevice::removeUser(CancelHandle cancel, const std::string& userId)
{
    using Reply = tolvar__removeUserResponse;
    return request<Reply>(cancel, [&](soap* s, const char* endpoint, Reply& reply) {
        soap_call_tolvar__removeUser(s, endpoint, "", token(), userId, reply);
    });
}

Outcome MivexDevice::setTranslation(CancelHandle cancel, const std::string& key,
                                    const std::string& language, const std::string& text)
{
    tolvar__setTranslationData data;
    data.language = language;
    // The text travels in the field called data, while the key is passed as an argument of the
    // call and not in the record.
    data.data = text;
    using Reply = tolvar__setTranslationResponse;
    return request<Reply>(cancel, [&](soap* s, const char* endpoint, Reply& reply) {
        soap_call_tolvar__setTranslation(s, endpoint, "", token(), key, data, reply);
    });
}

Outcome MivexDevice::setDocumentationSource(CancelHandle cancel, const std::string& index,
                                            const std::string& name, const std::string& flags)
{
    tolvar__setDocumentationSourceData data;
    data.name = name;
    data.flags = flags;
    using Reply = tolvar__setDocumentationSourceResponse;
    return request<Reply>(cancel, [&](soap* s, const char* endpoint, Reply& reply) {
        // The index is a string and goes beside the record, which carries just the name and the
        // flags.
        soap_call_tolvar__setDocumentationSource(s, endpoint, "", token(), index, data, reply);
    });
}

Outcome MivexDevice::setPelkoItem(CancelHandle cancel, const std::string& id,
                                  const std::string& partnumber)
{
    tolvar__setPelkoItemData data;
    data.partnumber = partnumber;
    using Reply = tolvar__setPelkoItemResponse;
    return request<Reply>(cancel, [&](soap* s, const char* endpoint, Reply& reply) {
        soap_call_tolvar__setPelkoItem(s, endpoint, "", token(), id, data, reply);
    });
}

Outcome MivexDevice::setPelkoDocu(CancelHandle cancel, const std::string& id,
                                  const std::string& sourceindex, const std::string& linklanguage,
                                  const std::string& link)
{
    tolvar__setPelkoDocuData data;
    // Three strings of one type follow the id, so their order has to match the declaration: source
    // index, link language, link.
    data.sourceindex = sourceindex;
    data.linklanguage = linklanguage;
    data.link = link;
    using Reply = tolvar__setPelkoDocuResponse;
    return request<Reply>(cancel, [&](soap* s, const char* endpoint, Reply& reply) {
        soap_call_tolvar__setPelkoDocu(s, endpoint, "", token(), id, data, reply);
    });
}

boost::shared_ptr<webservice::client::Device>
createMivexDevice(const webservice::Descriptor* descriptor, webservice::client::SoapCache& cache)
{
    // The descriptor is dereferenced at once and so must not be null. The cache is passed on by
    // address and not copied, so it has to outlive the device. The result is returned as the base
    // type Device.
    return boost::make_shared<MivexDevice>(*descriptor, &cache);
}

} // namespace zel::mivex::client
