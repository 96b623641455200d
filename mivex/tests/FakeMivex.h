#pragma once

#include <zel/testing/FakeService.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zel::mivex::cli::test {

/// A fake Mivex service: the device manager lists one device of type
/// "Mivex" and grants sessions with a fixed token; every repository request
/// is answered by the reply a test sets. Requests are shown in a compact
/// form: "name=text" for a leaf, "name(child;child)" for a record, children
/// joined by ";". Only the operation element's namespace is looked at: the
/// namespaces inside are the client library's business and tested there.
class FakeMivex
{
public:
    static constexpr int token = 4711;
    static constexpr int deviceId = 3;

    FakeMivex();
    /// The same service over HTTPS.
    explicit FakeMivex(const zel::testing::TlsOptions& tls);

    std::string url() const { return service_.url(); }
    zel::testing::FakeService& service() { return service_; }

    /// Repository requests are answered by "<operation>Response" (with the
    /// protocol's one exception) holding these children, given as
    /// {local name, text} pairs in order.
    void answerRepository(std::vector<std::pair<std::string, std::string>> fields);
    /// Repository requests are answered by this reply as it is.
    void answerRepositoryWith(zel::testing::Reply reply);
    /// The device list holds no "Mivex" device.
    void offerNoDevice() { offerDevice_ = false; }
    /// Opening a session is answered by a SOAP fault.
    void refuseSessions() { refuseSessions_ = true; }
    /// The device asks for a keep-alive every half second, and every
    /// keep-alive is answered by a SOAP fault.
    void failKeepAlives() { failKeepAlives_ = true; }

    /// Local names of the request elements, in the order received.
    std::vector<std::string> operations() const;
    /// The compact form of the first request whose element has this name;
    /// empty when there is none.
    std::string request(const std::string& operation) const;
    /// The HTTP request whose element has this name.
    zel::testing::Request httpRequest(const std::string& operation) const;

private:
    zel::testing::Reply answer(const zel::testing::Request& request);

    bool offerDevice_ = true;
    bool refuseSessions_ = false;
    bool failKeepAlives_ = false;
    std::function<zel::testing::Reply(const std::string& operation)> repositoryReply_;
    zel::testing::FakeService service_;
};

/// Standard base64 with padding, as the protocol writes bytes.
std::string base64(const std::string& bytes);

} // namespace zel::mivex::cli::test
