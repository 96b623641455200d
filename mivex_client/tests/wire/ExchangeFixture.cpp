/*
 * Runs a fake service and a client pool pointed at its URL, and lets a test set the reply and look
 * at the latest request. A reply set by answer serves each request until the next answer replaces
 * it, so it has to be set before the call it is meant for. After the test, TearDown checks the
 * recorded request bodies, those of failed calls included.
 */
#include "ExchangeFixture.h"

#include <zel/testing/WireSchemas.h>

namespace zel::test {

ExchangeFixture::ExchangeFixture()
{
    // Needs the service's URL, so service_ must exist first; being declared before manager_, it
    // also outlives it.
    manager_ = std::make_unique<webservice::client::DeviceManager>(
        service_.url(), webservice::client::HttpConnections::KeepAlive,
        webservice::client::SystemSettings::Ignore, "", 0, "", "");
}

void ExchangeFixture::TearDown()
{
    for (const auto& request : service_.requests())
        EXPECT_TRUE(testing::isValidWireMessage(request.body))
            << request.method << " " << request.target;
}

void ExchangeFixture::answer(testing::Reply reply)
{
    service_.setHandler([reply](const testing::Request&) { return reply; });
}

void ExchangeFixture::answerBody(const std::string& bodyXml)
{
    answer(testing::Reply::ok(testing::soap11Envelope(bodyXml)));
}

testing::SoapMessage ExchangeFixture::lastRequest() const
{
    // The index is the count less one, so at least one request must have arrived.
    return testing::SoapMessage::of(service_.request(service_.requestCount() - 1));
}

std::string tolvarReply(const std::string& name, const std::string& inner)
{
    return testing::soap11Envelope(
        testing::qualifiedElement("m", testing::ns::tolvar, name, inner));
}

std::string zdevReply(const std::string& name, const std::string& inner)
{
    return testing::soap11Envelope(
        testing::qualifiedElement("dm", testing::deviceManagerNamespace(), name, inner));
}

testing::Reply httpReply(int status, std::string reason, std::string body)
{
    testing::Reply reply = testing::Reply::ok(std::move(body));
    reply.status = status;
    reply.reason = std::move(reason);
    return reply;
}

} // namespace zel::test
