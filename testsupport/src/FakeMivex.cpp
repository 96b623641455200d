/*
 * Plays a SOAP server for tests, with one side for device sessions and one for a version
 * repository. A request arriving at service_ goes to answer(), which reads the operation's
 * namespace and name from the body with operationOf() and picks the side by namespace. Tests steer
 * the replies through setters whose values are kept under mutex_, so they can be changed while
 * connection threads are answering. The query methods keep no call log of their own; they parse
 * the requests that service_ has recorded.
 */
#include <zel/testing/FakeMivex.h>

#include <zel/testing/Soap.h>

#include <algorithm>
#include <thread>

namespace zel::testing {

namespace {

// The slash is in the set so that "<Body/>" gives the name "Body", and so that an end tag gives an
// empty name.
constexpr std::string_view kNameEnd = " \t\r\n/>";

// Where the start tag of an element named `localName` (any prefix) begins
// at or after `from`; npos when there is none.
std::string_view::size_type findStartTag(std::string_view xml, std::string_view localName,
                                         std::string_view::size_type from)
{
    // For "<soap:Body>" the name is cut to "soap:Body" and then, past the colon, to "Body". For
    // "</soap:Body>" the search stops at the slash straight away, so the name is empty and an end
    // tag does not match.
    for (auto at = xml.find('<', from); at != std::string_view::npos; at = xml.find('<', at + 1)) {
        const auto nameEnd = xml.find_first_of(kNameEnd, at + 1);
        if (nameEnd == std::string_view::npos)
            return std::string_view::npos;
        std::string_view name = xml.substr(at + 1, nameEnd - at - 1);
        if (const auto colon = name.find(':'); colon != std::string_view::npos)
            name.remove_prefix(colon + 1);
        if (name == localName)
            return at;
    }
    return std::string_view::npos;
}

// The URI of the innermost declaration of `prefix` ("" for the default
// namespace) in `xml`, which ends where the element using it ends its tag.
std::string declaredUri(std::string_view xml, std::string_view prefix)
{
    // The trailing "=" keeps a prefix from matching a longer one: "xmlns:d=" is not found in
    // "xmlns:dm=".
    const std::string attribute =
        (prefix.empty() ? std::string("xmlns") : "xmlns:" + std::string(prefix)) + "=";
    // Searching backwards makes the nearest declaration win: with xmlns:m="u1" on the envelope and
    // xmlns:m="u2" on the operation element, the result is "u2".
    const auto at = xml.rfind(attribute);
    if (at == std::string_view::npos || at + attribute.size() >= xml.size())
        return {};
    // The value ends at the same kind of quote that opened it, so single and double quotes both
    // work. The check above keeps this index inside the text.
    const char quote = xml[at + attribute.size()];
    const auto begin = at + attribute.size() + 1;
    const auto end = xml.find(quote, begin);
    return end == std::string_view::npos ? std::string()
                                         : std::string(xml.substr(begin, end - begin));
}

Reply fault(std::string_view code, std::string_view text)
{
    return Reply::http(500, "Internal Server Error", soap11Fault(code, text));
}

} // namespace

// Takes the first element inside Body as the operation, by text search and not by XML parsing.
// Both parts of the result are empty when there is no Body, when it is empty or when a tag is cut
// off; answer() then finds no matching namespace.
OperationName operationOf(std::string_view body)
{
    const auto bodyTag = findStartTag(body, "Body", 0);
    if (bodyTag == std::string_view::npos)
        return {};
    const auto bodyTagEnd = body.find('>', bodyTag);
    if (bodyTagEnd == std::string_view::npos)
        return {};
    const auto open = body.find('<', bodyTagEnd);
    // A slash here means that the next tag is an end tag, as in "<Body></Body>" or
    // "<Body/></Envelope>", so there is no operation element.
    if (open == std::string_view::npos || open + 1 >= body.size() || body[open + 1] == '/')
        return {};
    const auto nameEnd = body.find_first_of(kNameEnd, open + 1);
    const auto tagEnd = body.find('>', open);
    if (nameEnd == std::string_view::npos || tagEnd == std::string_view::npos)
        return {};
    const std::string_view name = body.substr(open + 1, nameEnd - open - 1);
    const auto colon = name.find(':');
    const std::string_view prefix =
        colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
    // The text handed over stops at the operation's own ">", so declarations on the element itself
    // count but those on its children do not. For "<m:list>" the prefix is "m" and the local name
    // "list".
    return {declaredUri(body.substr(0, tagEnd), prefix),
            std::string(colon == std::string_view::npos ? name : name.substr(colon + 1))};
}

std::string deviceManagerEnvelope(std::string_view name, std::string_view inner)
{
    return soap11Envelope(qualifiedElement("dm", deviceManagerNamespace(), name, inner));
}

std::string repositoryEnvelope(std::string_view name, std::string_view inner)
{
    return soap11Envelope(qualifiedElement("m", ns::tolvar, name, inner));
}

// Appends "Response" to the operation name, with one exception: setVersionInfo2 is answered
// without the 2, while getVersionInfo2 keeps it and gives "getVersionInfo2Response".
std::string repositoryReplyName(std::string_view operation)
{
    return operation == "setVersionInfo2" ? "setVersionInfoResponse"
                                          : std::string(operation) + "Response";
}

// Keeps the order of the pairs, and a name given twice yields two elements; that is why this takes
// a vector of pairs and not a map.
std::string repositoryFields(const std::vector<std::pair<std::string, std::string>>& fields)
{
    std::string inner;
    for (const auto& [name, text] : fields)
        inner += textElement("m", name, text);
    return inner;
}

Reply versionReply(const VersionRecord& record, std::string_view status)
{
    return Reply::ok(repositoryEnvelope("getVersionInfo2Response",
                                        repositoryFields({{"major", std::to_string(record.major)},
                                                          {"minor", std::to_string(record.minor)},
                                                          {"patch", std::to_string(record.patch)},
                                                          {"build", std::to_string(record.build)},
                                                          {"link", record.link},
                                                          {"password", record.password},
                                                          {"changes", record.changes},
                                                          {"status", std::string(status)}})));
}

// Carries no Connection header. Under HTTP/1.1 a client may then expect the connection to stay
// open, which answer() relies on when it drops connections.
std::string httpHead(std::uint64_t contentLength)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: "
           + std::to_string(contentLength) + "\r\n\r\n";
}

// Builds the body of a successful reply, or nullopt for an operation it does not know, which
// answerDeviceManager() turns into a fault. It takes no lock itself, so the caller must hold the
// one that guards the devices and token passed in.
std::optional<std::string> deviceManagerReplyBody(const std::string& operation,
                                                  const std::vector<DeviceDescription>& devices,
                                                  int token)
{
    // There is one dm:devices element per device with no wrapper around them, so an empty list
    // gives a listResponse without children.
    if (operation == "list") {
        std::string inner;
        for (const DeviceDescription& d : devices) {
            inner += "<dm:devices>" + textElement("dm", "id", std::to_string(d.id))
                     + textElement("dm", "vendor", d.vendor) + textElement("dm", "type", d.type)
                     + textElement("dm", "description", d.description)
                     + textElement("dm", "versionMajor", std::to_string(d.versionMajor))
                     + textElement("dm", "versionMinor", std::to_string(d.versionMinor))
                     + textElement("dm", "maxTimeout", std::to_string(d.maxTimeout))
                     + textElement("dm", "status", d.status) + "</dm:devices>";
        }
        return deviceManagerEnvelope("listResponse", inner);
    }
    if (operation == "open" || operation == "openAuthenticated")
        return deviceManagerEnvelope(operation + "Response",
                                     textElement("dm", "token", std::to_string(token)));
    if (operation == "keepAlive" || operation == "close")
        return deviceManagerEnvelope(operation + "Response", "");
    return std::nullopt;
}

// The handler captures this and runs on the service's connection threads, so the object has to
// stay at its address while service_ is running.
FakeMivex::FakeMivex() : service_([this](const Request& r) { return answer(r); }) {}

FakeMivex::FakeMivex(const TlsOptions& tls)
    : service_([this](const Request& r) { return answer(r); }, tls)
{
}

// Fills in a ready device from a few values; device(3, "x", 10) is described as "device 3" with
// minor version 2. Fields not set here keep the defaults of DeviceDescription.
DeviceDescription FakeMivex::device(int id, std::string type, int maxTimeout)
{
    DeviceDescription d;
    d.id = id;
    d.type = std::move(type);
    d.description = "device " + std::to_string(id);
    d.versionMinor = 2;
    d.maxTimeout = maxTimeout;
    d.status = "ready";
    return d;
}

void FakeMivex::setDevices(std::vector<DeviceDescription> devices)
{
    std::lock_guard<std::mutex> lock(mutex_);
    devices_ = std::move(devices);
}

void FakeMivex::setToken(int token)
{
    std::lock_guard<std::mutex> lock(mutex_);
    token_ = token;
}

int FakeMivex::token() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return token_;
}

// Affects open and openAuthenticated; list, keepAlive and close are still answered as usual. The
// fault applies to later opens too, since answering does not use it up.
void FakeMivex::refuseSessions(std::string faultCode, std::string faultString)
{
    std::lock_guard<std::mutex> lock(mutex_);
    openFault_ = {std::move(faultCode), std::move(faultString)};
}

// Replaces what is left of an earlier script. One outcome is used per keepAlive, then `thereafter`
// decides: {true, false} with thereafter true gives success, fault, and success from then on.
void FakeMivex::scriptKeepAlive(std::deque<bool> outcomes, bool thereafter)
{
    std::lock_guard<std::mutex> lock(mutex_);
    keepAliveScript_ = std::move(outcomes);
    keepAliveThereafter_ = thereafter;
}

// The wait happens before the outcome is chosen, so a script set during the delay still applies to
// the waiting call.
void FakeMivex::delayKeepAlive(std::chrono::milliseconds delay)
{
    std::lock_guard<std::mutex> lock(mutex_);
    keepAliveDelay_ = delay;
}

void FakeMivex::delayClose(std::chrono::milliseconds delay)
{
    std::lock_guard<std::mutex> lock(mutex_);
    closeDelay_ = delay;
}

// Counts calls whose outcome has been decided, refused ones included. count("keepAlive") can be
// higher, because a request is recorded before its delay begins.
std::size_t FakeMivex::keepAlivesAnswered() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return keepAlivesAnswered_;
}

void FakeMivex::answerRepository(RepositoryHandler handler)
{
    std::lock_guard<std::mutex> lock(mutex_);
    repository_ = std::move(handler);
}

// The lambda owns the reply and returns a copy per call, so the same answer serves repeated
// requests whatever the operation.
void FakeMivex::answerRepository(Reply reply)
{
    answerRepository([reply = std::move(reply)](const std::string&) { return reply; });
}

// The fields are rendered once, here, and only the name of the wrapping element follows the
// operation.
void FakeMivex::answerRepository(const std::vector<std::pair<std::string, std::string>>& fields)
{
    answerRepository([inner = repositoryFields(fields)](const std::string& operation) {
        return Reply::ok(repositoryEnvelope(repositoryReplyName(operation), inner));
    });
}

// Takes precedence over a handler from answerRepository(), but just for getVersionInfo2; other
// repository operations still reach the handler.
void FakeMivex::answerVersion(const VersionRecord& record, std::string status)
{
    std::lock_guard<std::mutex> lock(mutex_);
    version_ = {record, std::move(status)};
}

void FakeMivex::dropConnectionsAfterEachReply(bool drop)
{
    std::lock_guard<std::mutex> lock(mutex_);
    drop_ = drop;
}

void FakeMivex::setReplyDelay(std::chrono::milliseconds delay)
{
    std::lock_guard<std::mutex> lock(mutex_);
    replyDelay_ = delay;
}

// Lists the operations in the order they were recorded. A body without a recognisable operation
// adds an empty string, so positions match those in service_.requests().
std::vector<std::string> FakeMivex::operations() const
{
    std::vector<std::string> names;
    for (const Request& request : service_.requests())
        names.push_back(operationOf(request.body).localName);
    return names;
}

std::size_t FakeMivex::count(const std::string& operation) const
{
    const std::vector<std::string> names = operations();
    return static_cast<std::size_t>(std::count(names.begin(), names.end(), operation));
}

// Polls, parsing the recorded requests again on every round. The count is checked before the
// clock, so a zero timeout still succeeds when enough requests are already there.
bool FakeMivex::waitFor(const std::string& operation, std::size_t wanted,
                        std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (count(operation) < wanted) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::optional<Request> FakeMivex::firstRequest(const std::string& operation) const
{
    for (const Request& request : service_.requests())
        if (operationOf(request.body).localName == operation)
            return request;
    return std::nullopt;
}

std::optional<Request> FakeMivex::lastRequest(const std::string& operation) const
{
    // Kept in a local because requests() returns a new vector per call, and rbegin() and rend()
    // must come from the same one.
    const std::vector<Request> requests = service_.requests();
    for (auto r = requests.rbegin(); r != requests.rend(); ++r)
        if (operationOf(r->body).localName == operation)
            return *r;
    return std::nullopt;
}

// Runs on a connection's thread, possibly several at once. It picks the reply by namespace first
// and then applies the connection drop and the general delay, which therefore cover faults as
// well.
Reply FakeMivex::answer(const Request& request)
{
    const OperationName operation = operationOf(request.body);
    Reply reply;
    if (operation.namespaceUri == deviceManagerNamespace()) {
        reply = answerDeviceManager(operation.localName);
    } else if (operation.namespaceUri == ns::tolvar) {
        // Copied under the lock and used after it is released, so a repository handler may be slow
        // or call this object's setters without deadlocking on mutex_.
        RepositoryHandler repository;
        std::optional<std::pair<VersionRecord, std::string>> version;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            repository = repository_;
            if (operation.localName == "getVersionInfo2")
                version = version_;
        }
        // A fixed version record comes first, then the handler, and with neither set a plain
        // success status is sent.
        if (version)
            reply = versionReply(version->first, version->second);
        else if (repository)
            reply = repository(operation.localName);
        else
            reply = Reply::ok(repositoryEnvelope(
                repositoryReplyName(operation.localName),
                textElement("m", "status", protocol::statusName(protocol::Status::Success))));
    } else {
        reply = fault("Client", "unknown namespace");
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Raw, streamed and unanswered replies are left alone, since they have no ready body to wrap
    // in a new head.
    if (drop_ && reply.kind == Reply::Kind::Http) {
        // No "Connection: close" warns the client; the raw reply closes.
        const std::chrono::milliseconds delay = reply.delay;
        reply = Reply::rawBytes(httpHead(reply.body.size()) + reply.body);
        // The raw reply is a new object, so the delay chosen by a handler has to be carried over.
        reply.delay = delay;
    }
    // The longer delay wins and they are not added up: 50 ms in the reply and 200 ms here give 200
    // ms.
    if (replyDelay_ > reply.delay)
        reply.delay = replyDelay_;
    return reply;
}

// Locks twice, once to read the delay and once to decide the answer, with the sleep in between.
Reply FakeMivex::answerDeviceManager(const std::string& operation)
{
    std::chrono::milliseconds delay{0};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        delay = operation == "keepAlive" ? keepAliveDelay_
                : operation == "close"   ? closeDelay_
                                         : delay;
    }
    // Sleeping without the lock keeps setters and other connections usable meanwhile. Unlike a
    // delay placed in the reply, this sleep is not cut short when the service stops, so
    // destruction waits for it.
    std::this_thread::sleep_for(delay);

    // Held to the end, so the script step, the counter and the token in the reply belong together
    // even when calls overlap.
    std::lock_guard<std::mutex> lock(mutex_);
    if (openFault_ && (operation == "open" || operation == "openAuthenticated"))
        return fault(openFault_->first, openFault_->second);
    if (operation == "keepAlive") {
        bool ok = keepAliveThereafter_;
        if (!keepAliveScript_.empty()) {
            ok = keepAliveScript_.front();
            keepAliveScript_.pop_front();
        }
        ++keepAlivesAnswered_;
        if (!ok)
            return fault("Client", "unknown token");
    }
    if (const auto body = deviceManagerReplyBody(operation, devices_, token_))
        return Reply::ok(*body);
    return fault("Client", "unexpected request");
}

} // namespace zel::testing
