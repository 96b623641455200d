#pragma once

#include <zel/testing/FakeService.h>
#include <zel/testing/Soap.h>

#include "ProtocolRecords.h"
#include "ReplyStatus.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The one fake Mivex service of the tests: the device-manager protocol
// ("zdev") answered as the service answers it, the repository ("tolvar")
// answered from what a test scripts. Every test that needs a service which
// a real mivexd cannot be made to imitate uses this one, so that a change
// of the protocol touches one place.
namespace zel::testing {

// One device as the device manager lists it ("zdev:Descriptor").
struct DeviceDescription
{
    int id = 1;
    std::string vendor = "ZEL";
    std::string type = "Mivex";
    std::string description = "repository";
    int versionMajor = 1;
    int versionMinor = 0;
    int maxTimeout = 60;
    std::string status = "ok";
};

// The seven values of a "tolvar:getVersionInfo2Response".
using VersionRecord = protocol::VersionRecord;

// The operation element of a request, by namespace and local name.
struct OperationName
{
    std::string namespaceUri;
    std::string localName;
};

// The first element inside the SOAP Body, its prefix resolved from the
// declarations before it. Reads only the text up to that element, so an
// upload of hundreds of MiB costs no parse; empty names for a body that is
// no SOAP request.
OperationName operationOf(std::string_view soapBody);

// A SOAP 1.1 envelope whose body is <dm:name>inner</dm:name> in the
// device-manager namespace ("dm" is declared on the element).
std::string deviceManagerEnvelope(std::string_view name, std::string_view inner);
// The same with <m:name>inner</m:name> in the repository namespace.
std::string repositoryEnvelope(std::string_view name, std::string_view inner);
// The element name of the reply to a repository operation: "<operation>Response",
// except for the one reply the protocol names otherwise ("setVersionInfo2").
std::string repositoryReplyName(std::string_view operation);
// {local name, text} pairs as "m:" text elements, in order.
std::string repositoryFields(const std::vector<std::pair<std::string, std::string>>& fields);
// A whole getVersionInfo2 reply with this record and status literal.
Reply versionReply(const VersionRecord& record,
                   std::string_view status = protocol::statusName(protocol::Status::Success));
// The HTTP head of a 200 reply announcing `contentLength` bytes of XML.
std::string httpHead(std::uint64_t contentLength);
// The envelope with which a well-behaved service answers a device-manager
// request: `devices` listed, a session opened with `token`, a keep-alive or
// a close confirmed; nullopt for any other operation. For peers that are
// not a FakeMivex (a hostile one, say) but answer the device manager as it
// does.
std::optional<std::string> deviceManagerReplyBody(const std::string& operation,
                                                  const std::vector<DeviceDescription>& devices,
                                                  int token);

// A Mivex service on a FakeService (plain or TLS). Out of the box it lists
// one device of type "Mivex", opens every session with one token, keeps
// sessions alive, closes them, and answers every repository request with
// an empty reply of status "MIVEX-SUCCESS". Tests change each part of that.
// All setters may be called while a client talks to the service.
class FakeMivex
{
public:
    using RepositoryHandler = std::function<Reply(const std::string& operation)>;
    static constexpr int kDefaultToken = 4711;

    FakeMivex();
    explicit FakeMivex(const TlsOptions& tls);
    FakeMivex(const FakeMivex&) = delete;
    FakeMivex& operator=(const FakeMivex&) = delete;

    std::string url() const { return service_.url(); }
    std::string url(const std::string& host) const { return service_.url(host); }
    std::uint16_t port() const { return service_.port(); }
    FakeService& service() { return service_; }
    const FakeService& service() const { return service_; }

    // A descriptor with these values and the rest filled in.
    static DeviceDescription device(int id, std::string type, int maxTimeout = 60);

    // --- device manager ---
    void setDevices(std::vector<DeviceDescription> devices);
    void setToken(int token);
    int token() const;
    // "zdev:open" and "zdev:openAuthenticated" are answered by a SOAP fault.
    void refuseSessions(std::string faultCode, std::string faultString);
    // The next "zdev:keepAlive" requests succeed (true) or get a SOAP fault
    // (false) in this order; later ones as `thereafter` says.
    void scriptKeepAlive(std::deque<bool> outcomes, bool thereafter = true);
    // Each "zdev:keepAlive" (or "zdev:close") is answered only after this
    // pause, taken on the service's connection thread.
    void delayKeepAlive(std::chrono::milliseconds delay);
    void delayClose(std::chrono::milliseconds delay);
    // "zdev:keepAlive" replies handed out so far.
    std::size_t keepAlivesAnswered() const;

    // --- repository ---
    // Each repository request is answered by `handler`, given the operation's local name.
    void answerRepository(RepositoryHandler handler);
    // Every repository request is answered by this reply as it is.
    void answerRepository(Reply reply);
    // Every repository request is answered by its reply element holding these fields.
    void answerRepository(const std::vector<std::pair<std::string, std::string>>& fields);
    // "getVersionInfo2" is answered with this record and status; other
    // repository requests as before.
    void answerVersion(const VersionRecord& record,
                       std::string status = protocol::statusName(protocol::Status::Success));

    // Every reply, of the device manager too, goes out as raw bytes and the
    // connection is closed right after it without "Connection: close": a
    // server that drops idle connections.
    void dropConnectionsAfterEachReply(bool drop);
    // Every reply, of the device manager too, waits this long before it is
    // sent, as a slow service's would.
    void setReplyDelay(std::chrono::milliseconds delay);

    // --- what arrived ---
    // Local names of the operations received, in order.
    std::vector<std::string> operations() const;
    std::size_t count(const std::string& operation) const;
    bool waitFor(const std::string& operation, std::size_t count,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // The first and the last request of this operation, if any arrived.
    std::optional<Request> firstRequest(const std::string& operation) const;
    std::optional<Request> lastRequest(const std::string& operation) const;

private:
    Reply answer(const Request& request);
    Reply answerDeviceManager(const std::string& operation);

    mutable std::mutex mutex_;
    std::vector<DeviceDescription> devices_{DeviceDescription{}};
    int token_ = kDefaultToken;
    std::optional<std::pair<std::string, std::string>> openFault_;
    std::deque<bool> keepAliveScript_;
    bool keepAliveThereafter_ = true;
    std::chrono::milliseconds keepAliveDelay_{0};
    std::chrono::milliseconds closeDelay_{0};
    std::size_t keepAlivesAnswered_ = 0;
    RepositoryHandler repository_;
    std::optional<std::pair<VersionRecord, std::string>> version_;
    bool drop_ = false;
    std::chrono::milliseconds replyDelay_{0};
    FakeService service_; // last: its threads call answer() until it is gone
};

} // namespace zel::testing
