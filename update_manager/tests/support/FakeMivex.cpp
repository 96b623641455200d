/*
 * Answers SOAP requests from state that a test sets beforehand. Each request reaches answer(),
 * which picks a canned reply by the operation's local name, and the constructor's handler then
 * adds the delay. The setters and answer() share the version and status under one mutex, while the
 * counters and the delay are atomics, so they are read without it.
 */
#include "FakeMivex.h"

#include <zel/testing/Soap.h>
#include <zel/testing/SoapRequest.h>

namespace zel::update::testing {

using zel::testing::qualifiedElement;
using zel::testing::Reply;
using zel::testing::Request;
using zel::testing::soap11Envelope;
using zel::testing::textElement;

namespace {

Reply envelope(const std::string& prefix, const std::string& uri, const std::string& name,
               const std::string& inner)
{
    return Reply::ok(soap11Envelope(qualifiedElement(prefix, uri, name, inner)));
}

} // namespace

// service_ is declared last, so the state that answer() uses is built before it and destroyed
// after it. The counters rise inside answer(), before the delay is applied.
FakeMivex::FakeMivex()
    : service_([this](const Request& request) { return answer(request).after(delay_.load()); })
{
}

void FakeMivex::setVersion(const Version& version)
{
    std::lock_guard<std::mutex> lock(mutex_);
    version_ = version;
}

void FakeMivex::setVersionStatus(const std::string& literal)
{
    std::lock_guard<std::mutex> lock(mutex_);
    status_ = literal;
}

Reply FakeMivex::answer(const Request& request)
{
    const std::string operation =
        zel::testing::SoapMessage::of(request).operationElement().localName;
    const std::string& zdev = zel::testing::deviceManagerNamespace();
    if (operation == "list") {
        const std::string device =
            "<d:devices><d:id>7</d:id><d:vendor>ZEL</d:vendor><d:type>Mivex</d:type>"
            "<d:description>repository</d:description><d:versionMajor>1</d:versionMajor>"
            "<d:versionMinor>0</d:versionMinor><d:maxTimeout>60</d:maxTimeout>"
            "<d:status>ok</d:status></d:devices>";
        return envelope("d", zdev, "listResponse", device);
    }
    // Each session gets the same token, and later requests are not checked against it.
    if (operation == "open")
        return envelope("d", zdev, "openResponse", textElement("d", "token", "4711"));
    if (operation == "keepAlive")
        return envelope("d", zdev, "keepAliveResponse", "");
    if (operation == "close") {
        ++closed_;
        return envelope("d", zdev, "closeResponse", "");
    }
    if (operation == "getVersionInfo2") {
        ++queries_;
        // Held while all fields are read, so a reply never mixes two versions. Version and status
        // are set separately, so a request between the two setters sees the new one with the old
        // other.
        std::lock_guard<std::mutex> lock(mutex_);
        const std::string fields = textElement("t", "major", std::to_string(version_.major))
            + textElement("t", "minor", std::to_string(version_.minor))
            + textElement("t", "patch", std::to_string(version_.patch))
            + textElement("t", "build", std::to_string(version_.build))
            + textElement("t", "link", version_.link) + textElement("t", "password", "")
            + textElement("t", "changes", version_.changes) + textElement("t", "status", status_);
        return envelope("t", zel::testing::ns::tolvar, "getVersionInfo2Response", fields);
    }
    // An operation not handled above changes no counter; "foo" yields the fault text "unexpected
    // foo".
    return Reply::http(500, "Internal Server Error",
                         zel::testing::soap11Fault("Client", "unexpected " + operation));
}

} // namespace zel::update::testing
