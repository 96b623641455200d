// The bounds of one exchange, on the contexts the library leases: the
// configured limits are on every context, also after a failed exchange has
// reset one; a whole-exchange time-out ends a dripping reply; a connection
// reset in the middle of a reply fails the exchange.

#include "RobustnessSupport.h"

#include "zel/webservice/WebServiceException.h"
#include "zel/webservice/client/DeviceManager.h"
#include "zel/webservice/client/ReplyLimits.h"
#include "zel/webservice/client/SoapCache.h"
#include "zel/webservice/client/SoapLease.h"

#include <zel/testing/Soap.h>

#include "soapH.h"

#include <gtest/gtest.h>

namespace zel::test {
namespace {

using namespace zel::testing;
using webservice::WebServiceException;
using webservice::client::DeviceManager;
using webservice::client::ReplyLimits;
using webservice::client::SoapLease;

std::unique_ptr<DeviceManager> managerFor(const std::string& url)
{
    return std::make_unique<DeviceManager>(url, webservice::client::HttpConnections::KeepAlive,
                                           webservice::client::SystemSettings::Ignore, "", 0, "",
                                           "");
}

int callVersion(SoapLease& lease)
{
    tolvar__getVersionInfo2Response reply;
    return soap_call_tolvar__getVersionInfo2(lease.soap(), lease.endpoint(), "", 77, "Tessamix",
                                             reply);
}

TEST(TransportBounds, EveryLeasedContextCarriesTheLimitsAlsoAfterAFailedExchangeResetIt)
{
    FakeService service([](const Request&) { return Reply::closeWithoutAnswer(); });
    auto manager = managerFor(service.url());
    for (int round = 0; round < 6; ++round) {
        SoapLease lease(*manager->cache(), webservice::client::OnFailure::Throw);
        const soap* s = lease.soap();
        EXPECT_EQ(s->recv_maxlength, ReplyLimits::kMaxReplyBytes);
        EXPECT_EQ(s->maxoccurs, ReplyLimits::kMaxOccurs);
        EXPECT_EQ(s->maxlevel, ReplyLimits::kMaxLevel);
        EXPECT_EQ(s->transfer_timeout, ReplyLimits::kTransferTimeoutSeconds);
        EXPECT_EQ(s->recv_timeout, 60);
        EXPECT_EQ(s->connect_timeout, 2);
        callVersion(lease);
        EXPECT_THROW(lease.release(), WebServiceException); // and the context is reset
    }
}

// Each byte comes well within the receive time-out, so only the time-out of
// the whole exchange ends the call. Here it is lowered to 2 s on the leased
// context; the library's own is kTransferTimeoutSeconds.
TEST(TransportBounds, DrippingReplyIsEndedByTheWholeExchangeTimeout)
{
    FakeService service(
        [](const Request&) { return goodVersionReply().dripping(std::chrono::milliseconds(50)); });
    auto manager = managerFor(service.url());
    SoapLease lease(*manager->cache(), webservice::client::OnFailure::Throw);
    lease.soap()->transfer_timeout = 2;
    EXPECT_NE(callVersion(lease), SOAP_OK);
    EXPECT_THROW(lease.release(), WebServiceException);
}

TEST(TransportBounds, ConnectionResetInTheMiddleOfAReplyFailsTheExchange)
{
    const std::string body = goodVersionReply().body;
    ResettingPeer peer(httpHead(body.size()) + body.substr(0, body.size() / 2));
    auto manager = managerFor(peer.url());
    EXPECT_FALSE(manager->isServiceAvailable());
    try {
        manager->refreshDevices();
        ADD_FAILURE() << "no exception";
    } catch (const WebServiceException& e) {
        EXPECT_FALSE(std::string(e.what()).empty());
    }
    // The pool is intact: both contexts went back.
    EXPECT_EQ(manager->cache()->inUseCount(), 0u);
}

} // namespace
} // namespace zel::test
