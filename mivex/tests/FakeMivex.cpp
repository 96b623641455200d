/*
 * Stands in for the service that a client under test talks to and lets the test look back at what
 * was sent. Each request passes through answer(), which chooses by the namespace of the operation
 * element: repository operations go to the function held in repositoryReply_, device manager
 * operations get built-in replies steered by three flags, and other namespaces get a fault. The
 * look-back methods keep no record of their own but parse the requests held by service_ anew on
 * each call. A reply or flag affects only requests answered after it is set, so a test sets it
 * before it starts the client.
 */
#include "FakeMivex.h"

#include <zel/testing/Soap.h>
#include <zel/testing/SoapRequest.h>

#include <stdexcept>

namespace zel::mivex::cli::test {

namespace {

using zel::testing::Reply;
using zel::testing::soap11Envelope;
using zel::testing::textElement;

// Recursive: an element a with the leaf children b (text 1) and c (text 2) becomes "a(b=1;c=2)".
// Namespaces are dropped, as only local names are used.
std::string compact(pugi::xml_node node)
{
    const auto children = zel::testing::children(node);
    const std::string name = zel::testing::localName(node);
    if (children.empty())
        return name + "=" + zel::testing::text(node);
    std::string inner;
    // inner is empty only before the first child, since each compact child holds at least "=" or
    // "(", so the separator never leads or trails.
    for (const auto& child : children)
        inner += (inner.empty() ? "" : ";") + compact(child.node);
    return name + "(" + inner + ")";
}

/// The operation's children in compact form, or "" when it has none.
std::string compactChildren(pugi::xml_node operation)
{
    const std::string whole = compact(operation);
    const auto open = whole.find('(');
    // The first parenthesis is the operation's own, and 2 is taken off for the pair. For
    // "op(a=1)", size 7 and open 2 give substr(3, 3), which is "a=1".
    return open == std::string::npos ? "" : whole.substr(open + 1, whole.size() - open - 2);
}

std::string replyElementFor(const std::string& operation)
{
    // The one reply that is not named after its request.
    return operation == "setVersionInfo2" ? "setVersionInfoResponse" : operation + "Response";
}

// inner is finished markup whose tags already carry a prefix, so prefix has to be the same one, or
// those tags would not belong to namespaceUri.
Reply envelope(const std::string& prefix, const std::string& namespaceUri,
               const std::string& element, const std::string& inner)
{
    return Reply::ok(
        soap11Envelope(zel::testing::qualifiedElement(prefix, namespaceUri, element, inner)));
}

Reply deviceManagerReply(const std::string& element, const std::string& inner = {})
{
    return envelope("dm", zel::testing::deviceManagerNamespace(), element, inner);
}

} // namespace

namespace {

// The repository reply in force from construction until a test sets another: a status and nothing
// else.
Reply successReply(const std::string& operation)
{
    return envelope("r", zel::testing::ns::tolvar, replyElementFor(operation),
                    textElement("r", "status", "MIVEX-SUCCESS"));
}

} // namespace

// repositoryReply_ is declared before service_, so it is ready before the service exists that may
// call answer(), and it outlives that service on destruction. The handler holds this, so it stays
// tied to the object it was built in.
FakeMivex::FakeMivex()
    : repositoryReply_(successReply),
      service_([this](const zel::testing::Request& request) { return answer(request); })
{}

FakeMivex::FakeMivex(const zel::testing::TlsOptions& tls)
    : repositoryReply_(successReply),
      service_([this](const zel::testing::Request& request) { return answer(request); }, tls)
{}

void FakeMivex::answerRepository(std::vector<std::pair<std::string, std::string>> fields)
{
    // The children are joined once, here; only the enclosing element depends on the request. The
    // fields replace the default reply entirely, so a status is sent only if it is among them.
    std::string inner;
    for (const auto& [name, text] : fields)
        inner += textElement("r", name, text);
    // inner is captured by value because the function runs long after this call has returned.
    repositoryReply_ = [inner](const std::string& operation) {
        return envelope("r", zel::testing::ns::tolvar, replyElementFor(operation), inner);
    };
}

void FakeMivex::answerRepositoryWith(Reply reply)
{
    // The operation name is ignored, so the reply can be anything, an HTTP error included, and is
    // the same for each repository operation.
    repositoryReply_ = [reply](const std::string&) { return reply; };
}

Reply FakeMivex::answer(const zel::testing::Request& request)
{
    const auto message = zel::testing::SoapMessage::of(request);
    const auto operation = message.operationElement();
    // The namespace decides before any name is compared, so a repository operation could share a
    // name such as "open" with the device manager without being mistaken for it.
    if (operation.namespaceUri == zel::testing::ns::tolvar)
        return repositoryReply_(operation.localName);
    if (operation.namespaceUri != zel::testing::deviceManagerNamespace())
        return Reply::http(500, "Internal Server Error",
                             zel::testing::soap11Fault("Client", "unknown namespace"));

    const std::string& name = operation.localName;
    if (name == "list") {
        // The list holds one device in either case. Without an offer its type is "Printer", so the
        // client meets a list with no match rather than an empty one.
        const std::string device =
            textElement("dm", "id", std::to_string(deviceId)) +
            textElement("dm", "vendor", "ZEL") +
            textElement("dm", "type", offerDevice_ ? "Mivex" : "Printer") +
            textElement("dm", "description", "repository") +
            textElement("dm", "versionMajor", "1") + textElement("dm", "versionMinor", "0") +
            // long enough that no keep-alive falls into a run of the program,
            // unless keep-alives are to fail
            textElement("dm", "maxTimeout", failKeepAlives_ ? "1" : "600") +
            textElement("dm", "status", "ok");
        // The hand-written dm prefix has to agree with the one deviceManagerReply() passes on.
        return deviceManagerReply("listResponse", "<dm:devices>" + device + "</dm:devices>");
    }
    // Both ways of opening share the refusal and the token; the response is named after the
    // request, for example "openAuthenticatedResponse".
    if (name == "open" || name == "openAuthenticated") {
        if (refuseSessions_)
            return Reply::http(500, "Internal Server Error",
                                 zel::testing::soap11Fault("Server", "access denied"));
        return deviceManagerReply(name + "Response",
                                  textElement("dm", "token", std::to_string(token)));
    }
    if (name == "keepAlive" && failKeepAlives_)
        return Reply::http(500, "Internal Server Error",
                           zel::testing::soap11Fault("Server", "no such session"));
    // Whatever else the device manager is asked, a keepAlive that is not to fail included,
    // succeeds with an empty response.
    return deviceManagerReply(name + "Response");
}

// Repeated operations appear as often as they were received, so a test can check both count and
// order.
std::vector<std::string> FakeMivex::operations() const
{
    std::vector<std::string> names;
    for (const auto& request : service_.requests())
        names.push_back(zel::testing::SoapMessage::of(request).operationElement().localName);
    return names;
}

// Returns the first match, and throws when there is none, where request() returns an empty string.
zel::testing::Request FakeMivex::httpRequest(const std::string& operation) const
{
    for (const auto& request : service_.requests())
        if (zel::testing::SoapMessage::of(request).operationElement().localName == operation)
            return request;
    throw std::out_of_range("no request " + operation);
}

// An operation without children also yields an empty string; operations() tells that apart from a
// request that never came.
std::string FakeMivex::request(const std::string& operation) const
{
    for (const auto& request : service_.requests()) {
        const auto message = zel::testing::SoapMessage::of(request);
        if (message.operationElement().localName == operation)
            return compactChildren(message.operation());
    }
    return {};
}

std::string base64(const std::string& bytes)
{
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Takes whole groups of three bytes, each giving four characters: "Man" becomes "TWFu". The
    // bound is written as i + 2 because size() - 2 would wrap round for inputs shorter than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts keep bytes from 0x80 up from being sign-extended, which would set the bits of
        // their neighbours.
        const unsigned n = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        for (int shift : {18, 12, 6, 0})
            out += alphabet[(n >> shift) & 63];
    }
    // One or two bytes are left, and the missing ones count as zero bits. "M" becomes "TQ==" and
    // "Ma" becomes "TWE=".
    if (i < bytes.size()) {
        unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

} // namespace zel::mivex::cli::test
