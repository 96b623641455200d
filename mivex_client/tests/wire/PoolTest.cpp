// The context pool, the lease and the library's exceptions.

#include "ExchangeFixture.h"

#include "zel/webservice/WebServiceException.h"

#include "soapH.h"

#include <set>

using namespace zel::testing;
using zel::webservice::WebServiceException;
using zel::webservice::client::SoapItem;
using zel::webservice::client::SoapLease;

namespace zel::test {
namespace {

class Pool : public ExchangeFixture
{
};

TEST_F(Pool, GrowsWhenAllItemsAreLeasedAndNeverShrinks)
{
    EXPECT_EQ(cache().freeCount(), 4u);
    std::vector<SoapItem*> items;
    for (int i = 0; i < 5; ++i)
        items.push_back(cache().acquire());
    EXPECT_EQ(std::set<SoapItem*>(items.begin(), items.end()).size(), 5u);
    EXPECT_EQ(cache().inUseCount(), 5u);
    for (SoapItem* item : items)
        cache().release(item);
    EXPECT_EQ(cache().freeCount(), 5u);
    EXPECT_EQ(cache().inUseCount(), 0u);
}

TEST_F(Pool, ReusesItemsFirstInFirstOut)
{
    SoapItem* first = cache().acquire();
    cache().release(first);
    SoapItem* second = cache().acquire();
    EXPECT_NE(first, second);
    cache().release(second);
}

TEST_F(Pool, ReleasingAnItemThatIsNotLeasedThrows)
{
    SoapItem* item = cache().acquire();
    cache().release(item);
    try {
        cache().release(item);
        FAIL() << "no exception";
    } catch (const core::Exception& e) {
        EXPECT_STREQ(e.what(), "Cache: item not found");
    }
    EXPECT_EQ(cache().freeCount(), 4u);
}

TEST_F(Pool, ThrowingLeaseTurnsAFaultIntoAnExceptionAfterGivingTheItemBack)
{
    answer(httpReply(500, "Internal Server Error", soap11Fault("Server", "broken", "<x>why</x>")));
    try {
        SoapLease lease(cache(), true);
        tolvar__removeModelResponse r;
        soap_call_tolvar__removeModel(lease.soap(), lease.endpoint(), "", 1, "x", r);
        lease.release();
        FAIL() << "no exception";
    } catch (const WebServiceException& e) {
        EXPECT_EQ(e.message(), "SOAP-ENV:Server: broken Details: <x>why</x>");
        EXPECT_EQ(std::string(e.what()), e.message());
    }
    EXPECT_EQ(cache().inUseCount(), 0u);
    EXPECT_EQ(cache().freeCount(), 4u);
}

TEST_F(Pool, FaultTextLeavesOutWhatIsMissing)
{
    answer(httpReply(500, "Internal Server Error", soap11Fault("Client", "only a string")));
    SoapLease lease(cache(), false);
    tolvar__removeModelResponse r;
    soap_call_tolvar__removeModel(lease.soap(), lease.endpoint(), "", 1, "x", r);
    EXPECT_EQ(webservice::client::faultText(lease.soap()), "SOAP-ENV:Client: only a string");
    lease.release(); // no throw without throwOnError
}

TEST_F(Pool, SuccessfulExchangeThrowsNothing)
{
    answerBody(qualifiedElement("m", ns::tolvar, "removeModelResponse", ""));
    SoapLease lease(cache(), true);
    tolvar__removeModelResponse r;
    soap_call_tolvar__removeModel(lease.soap(), lease.endpoint(), "", 1, "x", r);
    EXPECT_NO_THROW(lease.release());
}

TEST_F(Pool, LeaseUnwoundByAnotherExceptionDoesNotThrow)
{
    answer(httpReply(500, "Internal Server Error", soap11Fault("Server", "broken")));
    try {
        SoapLease lease(cache(), true);
        tolvar__removeModelResponse r;
        soap_call_tolvar__removeModel(lease.soap(), lease.endpoint(), "", 1, "x", r);
        throw std::runtime_error("elsewhere");
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "elsewhere");
    }
    EXPECT_EQ(cache().inUseCount(), 0u);
}

TEST(Exceptions, WebServiceExceptionIsACoreExceptionAndCopiesItsText)
{
    try {
        throw WebServiceException("Device already open");
    } catch (const core::Exception& e) {
        core::Exception copy(e);
        EXPECT_EQ(copy.message(), "Device already open");
        EXPECT_STREQ(e.what(), "Device already open");
    }
}

} // namespace
} // namespace zel::test
