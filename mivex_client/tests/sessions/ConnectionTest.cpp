// Kept-alive connections that the server has closed: the next exchange opens
// a new connection, and a write to the dead socket fails the exchange
// instead of killing the process with SIGPIPE.

#include "SessionSupport.h"

#include "zel/webservice/client/SoapCache.h"
#include "zel/webservice/client/SoapLease.h"

#include <zel/testing/TestCertificates.h>

#include "soapH.h"

#include <gtest/gtest.h>

namespace zel::test {
namespace {

using testing::CertificateKind;
using testing::TestCertificates;
using webservice::client::SoapLease;

/// A complete reply that promises to keep the connection, after which the
/// server closes it all the same.
testing::Reply keepAliveThenClose()
{
    const std::string body = testing::deviceManagerEnvelope("listResponse", "");
    return testing::Reply::rawBytes("HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\n"
                                    "Connection: keep-alive\r\nContent-Length: "
                                    + std::to_string(body.size()) + "\r\n\r\n" + body);
}

int list(SoapLease& lease)
{
    zdev__listResponse reply;
    return soap_call_zdev__list(lease.soap(), lease.endpoint(), "", reply);
}

/// Says a kept-alive connection is fine without looking, as when the server
/// closes it right after the check: the request is then written to a socket
/// whose peer is gone.
int connectionLooksFine(soap*)
{
    return SOAP_OK;
}

class ClosedByTheServer : public ::testing::TestWithParam<bool>
{
protected:
    ClosedByTheServer()
        : service_(GetParam() ? std::make_unique<testing::FakeMivex>(
                       TestCertificates::instance().server(CertificateKind::Localhost))
                              : std::make_unique<testing::FakeMivex>()),
          manager_(plainManager(service_->url()))
    {
        service_->service().setHandler(
            [](const testing::Request&) { return keepAliveThenClose(); });
    }

    CleanNetworkEnvironment environment_;
    std::unique_ptr<testing::FakeMivex> service_;
    std::unique_ptr<webservice::client::DeviceManager> manager_;
};

TEST_P(ClosedByTheServer, TheNextExchangeReconnects)
{
    SoapLease lease(*manager_->cache(), webservice::client::OnFailure::Report);
    EXPECT_EQ(list(lease), SOAP_OK);
    ASSERT_TRUE(service_->service().waitForConnections(1));
    // The scenario starts once the server's close has reached the client.
    int (*poll)(soap*) = lease.soap()->fpoll;
    ASSERT_TRUE(eventually([&] { return poll(lease.soap()) != SOAP_OK; }));
    EXPECT_EQ(list(lease), SOAP_OK) << webservice::client::completeAndDescribeFault(lease.soap());
    EXPECT_EQ(service_->service().connectionCount(), 2u);
}

TEST_P(ClosedByTheServer, WritingToTheDeadConnectionFailsTheExchangeOnly)
{
    SoapLease lease(*manager_->cache(), webservice::client::OnFailure::Report);
    ASSERT_EQ(list(lease), SOAP_OK);
    int (*poll)(soap*) = lease.soap()->fpoll;
    ASSERT_TRUE(eventually([&] { return poll(lease.soap()) != SOAP_OK; }))
        << "the server's close arrives";

    lease.soap()->fpoll = connectionLooksFine;
    // Large enough for many writes: the first one draws the peer's reset.
    zdev__Credentials account;
    account.user_id = "anna";
    account.user_password = std::string(4 << 20, 'x');
    int token = 0;
    EXPECT_NE(
        soap_call_zdev__openAuthenticated(lease.soap(), lease.endpoint(), "", 1, account, 1, token),
        SOAP_OK);
    lease.soap()->fpoll = poll;

    EXPECT_EQ(list(lease), SOAP_OK) << webservice::client::completeAndDescribeFault(lease.soap());
}

INSTANTIATE_TEST_SUITE_P(Connection, ClosedByTheServer, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

} // namespace
} // namespace zel::test
