/*
 * Feeds a byte string to the gSOAP receive function of a chosen operation, as if a server had sent
 * it. A table pairs each operation's name with a reader of one common signature, and a kind is an
 * index into it, taken modulo its length. readReply builds a fresh context for each call, applies
 * the client's limits and HTTP policy, puts the in-memory source under the reply guard and then
 * runs the chosen reader. Nothing is kept from one call to the next, so a result depends on the
 * kind and the bytes alone.
 */
#include "ReplyReader.h"

#include "zel/webservice/client/ReplyGuard.h"
#include "zel/webservice/client/ReplyLimits.h"
#include "zel/webservice/client/SoapLease.h"
#include "zel/webservice/client/Transport.h"

#include "soapH.h"

#include <cstring>
#include <memory>

namespace zel::fuzz {

namespace {

/// The answer being read, handed to the context's receive hook.
struct InMemoryInput
{
    // A view, not a copy: the caller's buffer has to live until the reading is over.
    std::string_view bytes;
    std::size_t offset = 0;
};

// Copies as much as fits and moves the offset on, so a long reply is delivered over several calls.
// The offset never passes the size, which keeps the subtraction from wrapping.
std::size_t receiveFromMemory(soap* context, char* buffer, std::size_t capacity)
{
    auto* input = static_cast<InMemoryInput*>(context->user);
    const std::size_t n = std::min(capacity, input->bytes.size() - input->offset);
    std::memcpy(buffer, input->bytes.data() + input->offset, n);
    input->offset += n;
    return n; // 0 is the end of the stream
}

struct ReplyKind
{
    const char* name;
    // Takes just the context; the response type is hidden inside the function, which is what lets
    // one table hold every operation.
    int (*read)(soap*);
};

// Binds a response type and its receive function at compile time, giving a plain function that
// fits the table. The response is a local that is dropped on return, so the status is all that
// comes out.
template <typename Reply, int (*Receive)(soap*, Reply&)>
int readInto(soap* context)
{
    Reply reply;
    return Receive(context, reply);
}

// The same for receive functions that take the response by pointer.
template <typename Reply, int (*Receive)(soap*, Reply*)>
int readIntoOptional(soap* context)
{
    Reply reply;
    return Receive(context, &reply);
}

// The position of a row is its kind. A row added anywhere but at the end changes which operation a
// saved input selects, and so does the new length, through the modulo. The names are also looked
// up by the reply generator.
const ReplyKind kKinds[] = {
    {"list", readInto<zdev__listResponse, soap_recv_zdev__list>},
    {"open", readInto<int, soap_recv_zdev__open>},
    {"openAuthenticated", readInto<int, soap_recv_zdev__openAuthenticated>},
    {"keepAlive", readIntoOptional<zdev__keepAliveResponse, soap_recv_zdev__keepAlive>},
    {"close", readIntoOptional<zdev__closeResponse, soap_recv_zdev__close>},
    {"getVersionInfo2",
     readInto<tolvar__getVersionInfo2Response, soap_recv_tolvar__getVersionInfo2>},
    {"setVersionInfo2",
     readInto<tolvar__setVersionInfoResponse, soap_recv_tolvar__setVersionInfo2>},
    {"getContent", readInto<tolvar__getContentResponse, soap_recv_tolvar__getContent>},
    {"setContent", readInto<tolvar__setContentResponse, soap_recv_tolvar__setContent>},
    {"getPreview", readInto<tolvar__getPreviewResponse, soap_recv_tolvar__getPreview>},
    {"getModel", readInto<tolvar__getModelResponse, soap_recv_tolvar__getModel>},
    {"addModel", readInto<tolvar__addModelResponse, soap_recv_tolvar__addModel>},
    {"modifyModel", readInto<tolvar__modifyModelResponse, soap_recv_tolvar__modifyModel>},
    {"moveModel", readInto<tolvar__moveModelResponse, soap_recv_tolvar__moveModel>},
    {"removeModel", readInto<tolvar__removeModelResponse, soap_recv_tolvar__removeModel>},
    {"getRevisionsOwnersSizes",
     readInto<tolvar__getRevisionsOwnersSizesResponse, soap_recv_tolvar__getRevisionsOwnersSizes>},
    {"getVersionInfo", readInto<tolvar__getVersionInfoResponse, soap_recv_tolvar__getVersionInfo>},
    {"getVersionInfoById",
     readInto<tolvar__getVersionInfoResponse, soap_recv_tolvar__getVersionInfoById>},
    {"setVersionInfo", readInto<tolvar__setVersionInfoResponse, soap_recv_tolvar__setVersionInfo>},
    {"setVersionInfoById",
     readInto<tolvar__setVersionInfoResponse, soap_recv_tolvar__setVersionInfoById>},
    {"getUserList", readInto<tolvar__getUserListResponse, soap_recv_tolvar__getUserList>},
    {"getUser", readInto<tolvar__getUserResponse, soap_recv_tolvar__getUser>},
    {"addUser", readInto<tolvar__addUserResponse, soap_recv_tolvar__addUser>},
    {"modifyUser", readInto<tolvar__modifyUserResponse, soap_recv_tolvar__modifyUser>},
    {"setUserPassword",
     readInto<tolvar__setUserPasswordResponse, soap_recv_tolvar__setUserPassword>},
    {"removeUser", readInto<tolvar__removeUserResponse, soap_recv_tolvar__removeUser>},
    {"addDirectory", readInto<tolvar__addDirectoryResponse, soap_recv_tolvar__addDirectory>},
    {"removeDirectory",
     readInto<tolvar__removeDirectoryResponse, soap_recv_tolvar__removeDirectory>},
    {"moveDirectory", readInto<tolvar__moveDirectoryResponse, soap_recv_tolvar__moveDirectory>},
    {"modifyDirectory",
     readInto<tolvar__modifyDirectoryResponse, soap_recv_tolvar__modifyDirectory>},
    {"setTranslation", readInto<tolvar__setTranslationResponse, soap_recv_tolvar__setTranslation>},
    {"setDocumentationSource",
     readInto<tolvar__setDocumentationSourceResponse, soap_recv_tolvar__setDocumentationSource>},
    {"setPelkoItem", readInto<tolvar__setPelkoItemResponse, soap_recv_tolvar__setPelkoItem>},
    {"setPelkoDocu", readInto<tolvar__setPelkoDocuResponse, soap_recv_tolvar__setPelkoDocu>},
};

constexpr std::size_t kKindCount = sizeof kKinds / sizeof kKinds[0];

// Lets unique_ptr release the context on every way out of readReply.
struct ContextDeleter
{
    void operator()(soap* context) const
    {
        // The order matters: the managed C++ objects go first, then the remaining data of the
        // context, and the context itself last, since both earlier calls still need it.
        soap_destroy(context);
        soap_end(context);
        soap_free(context);
    }
};

} // namespace

std::size_t replyKindCount()
{
    return kKindCount;
}

const char* replyKindName(std::size_t kind)
{
    return kKinds[kind % kKindCount].name;
}

int readReply(std::size_t kind, std::string_view bytes)
{
    std::unique_ptr<soap, ContextDeleter> context(soap_new2(SOAP_IO_KEEPALIVE, SOAP_IO_KEEPALIVE));
    // Limits and policy have to be in place before the first byte is read, or the reply would be
    // read under other rules than a client's.
    webservice::client::ReplyLimits::applyTo(context.get());
    webservice::client::transport::installHttpPolicy(context.get());
    InMemoryInput input{bytes};
    // The receive hook gets nothing but the context, so this pointer is how it finds the bytes.
    context->user = &input;
    // The bytes pass the library's reply reader, as they would from a socket.
    webservice::client::ReplyGuard::of(context.get())->readFrom(receiveFromMemory);
    // What a client call does between sending and receiving.
    soap_begin(context.get());
    // With the 34 rows above, kind 36 becomes 2 and reads an openAuthenticated reply.
    const int status = kKinds[kind % kKindCount].read(context.get());
    // The fault text is thrown away; composing it runs that code on malformed replies as well.
    if (status != SOAP_OK)
        (void)webservice::client::completeAndDescribeFault(context.get());
    return status;
}

int readFuzzInput(const unsigned char* data, std::size_t size)
{
    // An empty input has no byte for the kind, and size - 1 below would wrap to a huge length.
    if (size == 0)
        return SOAP_EOF;
    return readReply(data[0], std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
}

} // namespace zel::fuzz
