// The operations of the service definition, as the generated dispatcher
// calls them: each one turns the request record into plain values, lets the
// device manager or the repository do the work, and fills the reply record.
// Replies of repository operations carry a status; the device manager
// answers a refusal with a SOAP fault.

#include "BinaryTarget.h"
#include "Database.h"
#include "DeviceManager.h"
#include "Repository.h"
#include "ServiceContext.h"

#include "soapH.h"

#include <cstdio>
#include <cstring>
#include <limits>

namespace zel::mivexd {
namespace {

// The user pointer must hold a ConnectionState before an operation is dispatched; the cast is
// unchecked, so anything else there would be read as one.
ConnectionState& state(soap* s)
{
    return *static_cast<ConnectionState*>(s->user);
}

Repository& repository(soap* s)
{
    return state(s).services.repository;
}

/// The token of a request, once its source may use tokens: a token that
/// names no session costs the client's address, and while that address
/// guesses too often, every token from it names nothing (0 never does).
Token checked(soap* s, Token token)
{
    auto& services = state(s).services;
    const std::string& peer = state(s).peer;
    // Tested before the session lookup, so while an address is refused its tokens are not looked
    // up and add no further penalties here.
    if (services.penalties.refusesTokensFrom(peer))
        return 0;
    if (!services.repository.hasSession(token))
        services.penalties.wrongToken(peer);
    // An unknown token goes back unchanged: this function only counts the miss, and the refusal
    // itself is left to the operation that gets the token. Calling it twice in one request would
    // count the same miss twice.
    return token;
}

/// Puts the status into the reply and notes it for the request log.
template <class Reply>
int reply(soap* s, const char* operation, Status status, Reply& result)
{
    // The status is sent whatever it is, and SOAP_OK is returned even for a failure: at the SOAP
    // level the call succeeded, and the client reads the outcome from the reply record.
    result.status = static_cast<int>(status);
    // The log names the status as the wire does, from the serializer's table.
    state(s).request.set(operation, soap_tolvar__errorCode2s(s, result.status));
    return SOAP_OK;
}

/// Like reply, for an operation that changes stored data: the log also names
/// the account of the session (or "anonymous") that makes the change. It is
/// looked up before `change` runs, which may end that session (an account
/// removing itself).
template <class Change, class Reply>
int replyToChange(soap* s, Token token, const char* operation, Change&& change, Reply& result)
{
    // This lookup takes the token as it came, without checked, which runs once, inside change.
    // Without a name the account in the record stays as it was.
    if (auto name = state(s).services.repository.accountNameOf(token))
        state(s).request.account = *name;
    return reply(s, operation, change(), result);
}

/// Bytes for a reply, copied into the context's memory. Empty bytes still get
/// a pointer, so that an empty element is written rather than none.
xsd__base64Binary binary(soap* s, const Bytes& bytes)
{
    xsd__base64Binary value;
    // The memory belongs to the context and lives until the context is cleaned up, so the caller
    // must not free it; one byte is asked for when there are none to copy.
    value.__ptr = static_cast<unsigned char*>(soap_malloc(s, bytes.empty() ? 1 : bytes.size()));
    if (!value.__ptr)
        return value;
    if (!bytes.empty())
        std::memcpy(value.__ptr, bytes.data(), bytes.size());
    value.__size = static_cast<int>(bytes.size());
    return value;
}

/// A stored model's bytes for the reply in `place`: their text goes out from
/// the database while the reply is sent, when the endpoint can take it, and
/// is otherwise read into the context's memory.
xsd__base64Binary storedBinary(soap* s, const std::shared_ptr<BlobReader>& blob,
                               const xsd__base64Binary* place)
{
    static unsigned char unread = 0; // never read: the text comes from the blob
    xsd__base64Binary value;
    // The size test comes first, so that no reply is deferred whose length the int __size could
    // not hold.
    if (blob->size() <= static_cast<std::uint64_t>(std::numeric_limits<int>::max())
        && protocol::deferBinary(s, place)) {
        // The shared pointer in the connection state keeps the reader alive after the operation
        // has returned, while the reply is being sent.
        state(s).streamedBlob = blob;
        value.__ptr = &unread;
        // Only one byte stands behind the pointer although the size names the whole blob; code
        // that touched the bytes before sending would run past it.
        value.__size = static_cast<int>(blob->size());
        return value;
    }
    Bytes bytes(blob->size());
    blob->read(0, bytes.data(), bytes.size());
    return binary(s, bytes);
}

/// Bytes of a request; an absent value is empty.
Bytes bytesOf(const xsd__base64Binary& value)
{
    // A size of 0 or less is caught before the pointer arithmetic below, which would otherwise
    // build a backward range from a negative one.
    if (!value.__ptr || value.__size <= 0)
        return {};
    return Bytes(value.__ptr, value.__ptr + value.__size);
}

// Works for any request record with these field names. The values are matched to UserProfile by
// position, so a change in the order of its fields must be made here too; a swap of two text
// fields would still compile.
template <class Fields>
UserProfile profileOf(const Fields& f)
{
    return {f.role, f.first, f.last,    f.email, f.homepage, f.country,
            f.zip,  f.city,  f.address, f.phone, f.cellphone};
}

// The counterpart of profileOf, matched by name instead of position; a field added to the profile
// has to be added in both.
template <class Fields>
void putProfile(const UserProfile& p, Fields& f)
{
    f.role = p.role;
    f.first = p.first;
    f.last = p.last;
    f.email = p.email;
    f.homepage = p.homepage;
    f.country = p.country;
    f.zip = p.zip;
    f.city = p.city;
    f.address = p.address;
    f.phone = p.phone;
    f.cellphone = p.cellphone;
}

/// The older version records have neither patch number nor change text.
VersionRecord olderVersionRecord(const tolvar__setVersionInfoData& d)
{
    // The third value is the patch number and the last the change text, so version 2.5 build 7 is
    // passed on as 2, 5, 0, 7, the link, the password and no text.
    return {d.major, d.minor, 0, d.build, d.link, d.password, ""};
}

/// The record that the older operations without an identifier read and write.
const std::string kDefaultVersionId;

// Shared by the older read operations with and without an identifier. The patch number and the
// change text of the record are dropped, as this reply has no fields for them.
int getOlderVersionInfo(soap* s, const char* operation, Token token, const std::string& id,
                        tolvar__getVersionInfoResponse& r)
{
    VersionRecord v;
    Status status = repository(s).getVersionInfo(checked(s, token), id, v);
    if (status == Status::Success) {
        r.major = v.major;
        r.minor = v.minor;
        r.build = v.build;
        r.link = v.link;
        r.password = v.password;
    }
    return reply(s, operation, status, r);
}

/// Runs a device-manager operation; a refusal becomes a SOAP fault.
template <class Work>
int deviceCall(soap* s, const char* operation, Work&& work)
{
    // Work reports trouble by throwing. The handlers decide what the client learns: the text of a
    // Refused is sent to it, while the text of another exception goes to the log only and the
    // client gets a fixed sentence.
    try {
        work(state(s).services.devices);
        state(s).request.set(operation, "ok");
        return SOAP_OK;
    } catch (const Refused& e) {
        state(s).request.set(operation, std::string("refused: ") + e.what());
        // A sender fault tells the client that its request was the cause, a receiver fault below
        // that the service was.
        return soap_sender_fault(s, e.what(), nullptr);
    } catch (const std::exception& e) {
        logLine(std::string("mivexd: ") + operation + " failed: " + e.what());
        state(s).request.set(operation, "failed");
        return soap_receiver_fault(s, "the service failed", nullptr);
    }
}

} // namespace
} // namespace zel::mivexd

using namespace zel::mivexd;

// ---------------------------------------------------------------------------
// Device manager

int zdev__list(soap* s, zdev__listResponse& result)
{
    return deviceCall(s, "zdev:list", [&](DeviceManager& devices) {
        result.devices = soap_new_DescriptorList(s);
        // The exception leads to the general handler in deviceCall, so a failed allocation becomes
        // a receiver fault.
        if (!result.devices)
            throw std::bad_alloc();
        for (const auto& d : devices.list()) {
            zdev__Descriptor descriptor;
            descriptor.id = d.id;
            descriptor.vendor = d.vendor;
            descriptor.type = d.type;
            descriptor.description = d.description;
            descriptor.versionMajor = d.versionMajor;
            descriptor.versionMinor = d.versionMinor;
            descriptor.maxTimeout = d.maxTimeout;
            descriptor.status = d.status;
            result.devices->push_back(descriptor);
        }
    });
}

int zdev__open(soap* s, int id, int accessMode, int& token)
{
    // There is no session yet, so nothing goes through checked; the token is assigned only when
    // open returns, and a refusal leaves it untouched.
    return deviceCall(s, "zdev:open",
                      [&](DeviceManager& devices) { token = devices.open(id, accessMode); });
}

int zdev__openAuthenticated(soap* s, int id, zdev__Credentials credentials, int accessMode,
                            int& token)
{
    // The result is kept rather than returned at once, because the account has to follow the
    // outcome that deviceCall notes, whether that is ok, refused or failed.
    int result = deviceCall(s, "zdev:openAuthenticated", [&](DeviceManager& devices) {
        token = devices.openAuthenticated(id, credentials.user_id, credentials.user_password,
                                          accessMode, state(s).peer);
    });
    // The log names the account tried (never the password), so that
    // guessing shows; the address is on the line already.
    state(s).request.outcome += " (account " + clientField(credentials.user_id) + ")";
    return result;
}

int zdev__keepAlive(soap* s, int token, zdev__keepAliveResponse*)
{
    // checked runs inside the work, so a standard exception from it becomes a fault as well. From
    // an address under penalty the device manager gets token 0.
    return deviceCall(s, "zdev:keepAlive",
                      [&](DeviceManager& devices) { devices.keepAlive(checked(s, token)); });
}

int zdev__close(soap* s, int token, zdev__closeResponse*)
{
    return deviceCall(s, "zdev:close",
                      [&](DeviceManager& devices) { devices.close(checked(s, token)); });
}

// ---------------------------------------------------------------------------
// Versions, contents, previews, models and revisions

int tolvar__getVersionInfo2(soap* s, int token, std::string id, tolvar__getVersionInfo2Response& r)
{
    VersionRecord v;
    Status status = repository(s).getVersionInfo(checked(s, token), id, v);
    // The record is copied only on success; otherwise the reply carries the status and the fields
    // keep the values they came with.
    if (status == Status::Success) {
        r.major = v.major;
        r.minor = v.minor;
        r.patch = v.patch;
        r.build = v.build;
        r.link = v.link;
        r.password = v.password;
        r.changes = v.changes;
    }
    return reply(s, "tolvar:getVersionInfo2", status, r);
}

int tolvar__setVersionInfo2(soap* s, int token, std::string id, tolvar__setVersionInfo2Data d,
                            tolvar__setVersionInfoResponse& r)
{
    // Matched by position, in the order major, minor, patch, build, link, password, changes;
    // olderVersionRecord depends on the same order.
    VersionRecord record{d.major, d.minor, d.patch, d.build, d.link, d.password, d.changes};
    // The lambda may capture locals by reference because replyToChange runs it before returning.
    // checked belongs inside it, so that the account is looked up first.
    return replyToChange(
        s, token, "tolvar:setVersionInfo2",
        [&] { return repository(s).setVersionInfo(checked(s, token), id, record); }, r);
}

int tolvar__getVersionInfo(soap* s, int token, tolvar__getVersionInfoResponse& r)
{
    // Passes the fixed default identifier where the ById form passes the client's id; the rest is
    // the same.
    return getOlderVersionInfo(s, "tolvar:getVersionInfo", token, kDefaultVersionId, r);
}

int tolvar__getVersionInfoById(soap* s, int token, std::string id,
                               tolvar__getVersionInfoResponse& r)
{
    return getOlderVersionInfo(s, "tolvar:getVersionInfoById", token, id, r);
}

int tolvar__setVersionInfo(soap* s, int token, tolvar__setVersionInfoData d,
                           tolvar__setVersionInfoResponse& r)
{
    return replyToChange(
        s, token, "tolvar:setVersionInfo",
        [&] {
            return repository(s).setVersionInfo(checked(s, token), kDefaultVersionId,
                                                olderVersionRecord(d));
        },
        r);
}

int tolvar__setVersionInfoById(soap* s, int token, std::string id, tolvar__setVersionInfoData d,
                               tolvar__setVersionInfoResponse& r)
{
    return replyToChange(
        s, token, "tolvar:setVersionInfoById",
        [&] { return repository(s).setVersionInfo(checked(s, token), id, olderVersionRecord(d)); },
        r);
}

int tolvar__getContent(soap* s, int token, std::string identifier, tolvar__getContentResponse& r)
{
    Bytes content;
    Status status = repository(s).getContent(checked(s, token), identifier, content);
    // Through binary, content of zero bytes becomes an empty element, so the client can tell it
    // from a failed call, whose data is not set.
    if (status == Status::Success)
        r.data = binary(s, content);
    return reply(s, "tolvar:getContent", status, r);
}

int tolvar__setContent(soap* s, int token, std::string identifier, tolvar__setContentData d,
                       tolvar__setContentResponse& r)
{
    return replyToChange(
        s, token, "tolvar:setContent",
        [&] { return repository(s).setContent(checked(s, token), identifier, d.content); }, r);
}

int tolvar__getPreview(soap* s, int token, std::string identifier, tolvar__getPreviewResponse& r)
{
    Preview preview;
    Status status = repository(s).getPreview(checked(s, token), identifier, preview);
    if (status == Status::Success) {
        // A preview is copied into the context's memory; only getModel can defer its bytes. The
        // size comes from the preview's own field and is not computed from the data.
        r.data = binary(s, preview.data);
        r.rev = preview.revision;
        r.size = preview.size;
        r.owner = preview.owner;
    }
    return reply(s, "tolvar:getPreview", status, r);
}

int tolvar__getModel(soap* s, int token, std::string identifier, tolvar__getModelResponse& r)
{
    Model model;
    Status status = repository(s).getModel(checked(s, token), identifier, model);
    if (status == Status::Success) {
        // The address passed must be that of the field in the reply itself, not of a local copy,
        // since the deferral is tied to that place. Without a stored blob the bytes are taken from
        // model.data and copied.
        r.data = model.stored ? storedBinary(s, model.stored, &r.data) : binary(s, model.data);
        r.rev = model.revision;
        r.owner = model.owner;
    }
    return reply(s, "tolvar:getModel", status, r);
}

int tolvar__addModel(soap* s, int token, std::string identifier, tolvar__addModelData d,
                     tolvar__addModelResponse& r)
{
    return replyToChange(
        s, token, "tolvar:addModel",
        [&] {
            // Absent data reaches the repository as empty bytes; this layer does not turn it away.
            return repository(s).addModel(checked(s, token), identifier, bytesOf(d.data), d.path);
        },
        r);
}

int tolvar__modifyModel(soap* s, int token, std::string identifier, tolvar__modifyModelData d,
                        tolvar__modifyModelResponse& r)
{
    return replyToChange(
        s, token, "tolvar:modifyModel",
        [&] { return repository(s).modifyModel(checked(s, token), identifier, bytesOf(d.data)); },
        r);
}

int tolvar__moveModel(soap* s, int token, std::string identifier, tolvar__moveModelData d,
                      tolvar__moveModelResponse& r)
{
    return replyToChange(
        s, token, "tolvar:moveModel",
        [&] { return repository(s).moveModel(checked(s, token), identifier, d.newParent); }, r);
}

int tolvar__removeModel(soap* s, int token, std::string identifier, tolvar__removeModelResponse& r)
{
    return replyToChange(
        s, token, "tolvar:removeModel",
        [&] { return repository(s).removeModel(checked(s, token), identifier); }, r);
}

int tolvar__getRevisionsOwnersSizes(soap* s, int token, tolvar__getRevisionsOwnersSizesResponse& r)
{
    std::vector<ObjectSummary> objects;
    Status status = repository(s).getRevisionsOwnersSizes(checked(s, token), objects);
    // Four parallel arrays: the same index in each describes one object, so the four appends must
    // stay together. The loop runs whatever the status is; objects starts empty, so a call that
    // adds nothing yields empty arrays.
    for (const auto& o : objects) {
        r.ids.push_back(o.identifier);
        r.revs.push_back(o.revision);
        r.owners.push_back(o.owner);
        r.sizes.push_back(o.size);
    }
    return reply(s, "tolvar:getRevisionsOwnersSizes", status, r);
}

// ---------------------------------------------------------------------------
// Users

int tolvar__getUserList(soap* s, int token, tolvar__getUserListResponse& r)
{
    std::vector<std::string> ids;
    Status status = repository(s).getUserList(checked(s, token), ids);
    r.user_ids = std::move(ids);
    return reply(s, "tolvar:getUserList", status, r);
}

int tolvar__getUser(soap* s, int token, std::string userId, tolvar__getUserResponse& r)
{
    UserProfile profile;
    Status status = repository(s).getUser(checked(s, token), userId, profile);
    if (status == Status::Success)
        putProfile(profile, r);
    return reply(s, "tolvar:getUser", status, r);
}

int tolvar__addUser(soap* s, int token, std::string userId, tolvar__addUserData d,
                    tolvar__addUserResponse& r)
{
    // The password travels beside the profile, since profileOf does not read it.
    return replyToChange(
        s, token, "tolvar:addUser",
        [&] { return repository(s).addUser(checked(s, token), userId, d.passwd, profileOf(d)); },
        r);
}

int tolvar__modifyUser(soap* s, int token, std::string userId, tolvar__modifyUserData d,
                       tolvar__modifyUserResponse& r)
{
    // All eleven profile fields are passed, also the ones the client left unset; the password is
    // not among them and has setUserPassword.
    return replyToChange(
        s, token, "tolvar:modifyUser",
        [&] { return repository(s).modifyUser(checked(s, token), userId, profileOf(d)); }, r);
}

int tolvar__setUserPassword(soap* s, int token, std::string userId, tolvar__setUserPasswordData d,
                            tolvar__setUserPasswordResponse& r)
{
    return replyToChange(
        s, token, "tolvar:setUserPassword",
        [&] {
            // own_password comes before new_password, and the client's address goes along, as it
            // does in openAuthenticated.
            return repository(s).setUserPassword(checked(s, token), userId, d.own_password,
                                                 d.new_password, state(s).peer);
        },
        r);
}

int tolvar__removeUser(soap* s, int token, std::string userId, tolvar__removeUserResponse& r)
{
    return replyToChange(
        s, token, "tolvar:removeUser",
        [&] { return repository(s).removeUser(checked(s, token), userId); }, r);
}

// ---------------------------------------------------------------------------
// Directories

int tolvar__addDirectory(soap* s, int token, tolvar__addDirectoryData d,
                         tolvar__addDirectoryResponse& r)
{
    return replyToChange(
        s, token, "tolvar:addDirectory",
        [&] {
            // The four texts are matched by position, en, de, fr, es; modifyDirectory uses the
            // same order, and a swap would put a text under the wrong language.
            return repository(s).addDirectory(checked(s, token), d.parent,
                                              {d.en, d.de, d.fr, d.es});
        },
        r);
}

int tolvar__removeDirectory(soap* s, int token, tolvar__removeDirectoryData d,
                            tolvar__removeDirectoryResponse& r)
{
    return replyToChange(
        s, token, "tolvar:removeDirectory",
        [&] { return repository(s).removeDirectory(checked(s, token), d.path); }, r);
}

int tolvar__moveDirectory(soap* s, int token, tolvar__moveDirectoryData d,
                          tolvar__moveDirectoryResponse& r)
{
    return replyToChange(
        s, token, "tolvar:moveDirectory",
        [&] { return repository(s).moveDirectory(checked(s, token), d.path, d.newParent); }, r);
}

int tolvar__modifyDirectory(soap* s, int token, tolvar__modifyDirectoryData d,
                            tolvar__modifyDirectoryResponse& r)
{
    return replyToChange(
        s, token, "tolvar:modifyDirectory",
        [&] {
            return repository(s).modifyDirectory(checked(s, token), d.path,
                                                 {d.en, d.de, d.fr, d.es});
        },
        r);
}

// ---------------------------------------------------------------------------
// Translations, documentation sources, partner items

int tolvar__setTranslation(soap* s, int token, std::string key, tolvar__setTranslationData d,
                           tolvar__setTranslationResponse& r)
{
    // One call sets one language, so a key with texts in two languages takes two calls.
    return replyToChange(
        s, token, "tolvar:setTranslation",
        [&] { return repository(s).setTranslation(checked(s, token), key, d.language, d.data); },
        r);
}

int tolvar__setDocumentationSource(soap* s, int token, std::string index,
                                   tolvar__setDocumentationSourceData d,
                                   tolvar__setDocumentationSourceResponse& r)
{
    return replyToChange(
        s, token, "tolvar:setDocumentationSource",
        [&] {
            return repository(s).setDocumentationSource(checked(s, token), index, d.name, d.flags);
        },
        r);
}

int tolvar__setPelkoItem(soap* s, int token, std::string id, tolvar__setPelkoItemData d,
                         tolvar__setPelkoItemResponse& r)
{
    return replyToChange(
        s, token, "tolvar:setPelkoItem",
        [&] { return repository(s).setPelkoItem(checked(s, token), id, d.partnumber); }, r);
}

int tolvar__setPelkoDocu(soap* s, int token, std::string id, tolvar__setPelkoDocuData d,
                         tolvar__setPelkoDocuResponse& r)
{
    return replyToChange(
        s, token, "tolvar:setPelkoDocu",
        [&] {
            // The source index, the link language and the link are passed on in this order and are
            // not looked up or compared here.
            return repository(s).setPelkoDocu(checked(s, token), id, d.sourceindex, d.linklanguage,
                                              d.link);
        },
        r);
}
