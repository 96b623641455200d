// The context pool, the lease and the library's exceptions.

#include "ExchangeFixture.h"

#include "zel/webservice/WebServiceException.h"

#include "BinaryTarget.h"
#include "soapH.h"

#include <set>
#include <vector>

using namespace zel::testing;
using zel::webservice::WebServiceException;
using zel::webservice::client::SoapItem;
using zel::webservice::client::SoapLease;

namespace zel::test {
namespace {

class Pool : public ExchangeFixture
{
};

// The pool starts with four items. The fifth acquire finds none free and adds one, and after the
// releases all five stay, so the free count ends at 5 and not at 4.
TEST_F(Pool, GrowsWhenAllItemsAreLeasedAndNeverShrinks)
{
    EXPECT_EQ(cache().freeCount(), 4u);
    std::vector<SoapItem*> items;
    for (int i = 0; i < 5; ++i)
        items.push_back(cache().acquire());
    // The set drops equal pointers, so an item lent out twice would make it smaller than five.
    EXPECT_EQ(std::set<SoapItem*>(items.begin(), items.end()).size(), 5u);
    EXPECT_EQ(cache().inUseCount(), 5u);
    for (SoapItem* item : items)
        cache().release(item);
    EXPECT_EQ(cache().freeCount(), 5u);
    EXPECT_EQ(cache().inUseCount(), 0u);
}

// A released item goes behind the three others that are free, so the next acquire returns a
// different one. A pool that reused the latest item first would return first again.
TEST_F(Pool, ReusesItemsFirstInFirstOut)
{
    SoapItem* first = cache().acquire();
    cache().release(first);
    SoapItem* second = cache().acquire();
    EXPECT_NE(first, second);
    cache().release(second);
}

// The second release has to throw before it changes the pool: had the item been queued twice, the
// free count would be 5.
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

// The call's own status is ignored here. The fault stays in the context until release turns it
// into the exception, and both counts are taken after the lease is gone.
TEST_F(Pool, ThrowingLeaseTurnsAFaultIntoAnExceptionAfterGivingTheItemBack)
{
    answer(httpReply(500, "Internal Server Error", soap11Fault("Server", "broken", "<x>why</x>")));
    try {
        SoapLease lease(cache(), webservice::client::OnFailure::Throw);
        tolvar__removeModelResponse r;
        soap_call_tolvar__removeModel(lease.soap(), lease.endpoint(), "", 1, "x", r);
        lease.release();
        FAIL() << "no exception";
    } catch (const WebServiceException& e) {
        // The message joins fault code, fault string and detail, with "Details: " before the last.
        EXPECT_EQ(e.message(), "SOAP-ENV:Server: broken Details: <x>why</x>");
        EXPECT_EQ(std::string(e.what()), e.message());
        // The failure told by its cause travels with the exception.
        EXPECT_EQ(e.failure().kind(), webservice::Failure::Kind::ServiceFault);
        // The failure carries a text of its own, with string and detail joined by a colon, so it
        // is searched for that part and not compared with the message.
        EXPECT_NE(e.failure().text().find("broken: <x>why</x>"), std::string::npos)
            << e.failure().text();
    }
    EXPECT_EQ(cache().inUseCount(), 0u);
    EXPECT_EQ(cache().freeCount(), 4u);
}

// Without a detail element the text ends after the fault string and "Details: " does not appear.
TEST_F(Pool, FaultTextLeavesOutWhatIsMissing)
{
    answer(httpReply(500, "Internal Server Error", soap11Fault("Client", "only a string")));
    SoapLease lease(cache(), webservice::client::OnFailure::Report);
    tolvar__removeModelResponse r;
    soap_call_tolvar__removeModel(lease.soap(), lease.endpoint(), "", 1, "x", r);
    // The description is read from the context, so it has to be taken while the lease still holds
    // it.
    EXPECT_EQ(webservice::client::completeAndDescribeFault(lease.soap()),
              "SOAP-ENV:Client: only a string");
    // A reporting lease returns the failure instead of throwing it.
    EXPECT_EQ(lease.release().kind(), webservice::Failure::Kind::ServiceFault);
    // The first release gave the context back, so a second one has nothing to report and returns
    // no failure.
    EXPECT_FALSE(lease.release().isFailure()) << "released once";
}

TEST_F(Pool, SuccessfulExchangeThrowsNothing)
{
    answerBody(qualifiedElement("m", ns::tolvar, "removeModelResponse", ""));
    SoapLease lease(cache(), webservice::client::OnFailure::Throw);
    tolvar__removeModelResponse r;
    soap_call_tolvar__removeModel(lease.soap(), lease.endpoint(), "", 1, "x", r);
    // Starts with a kind and text of its own, so the check after release depends on the value that
    // release returned.
    webservice::Failure failure(webservice::Failure::Kind::Other, "unset");
    EXPECT_NO_THROW(failure = lease.release());
    EXPECT_FALSE(failure.isFailure()) << failure.text();
}

// The context holds a fault when runtime_error unwinds the lease. A destructor that threw during
// unwinding would end the program through std::terminate, so the fault has to be dropped and only
// the item given back.
TEST_F(Pool, LeaseUnwoundByAnotherExceptionDoesNotThrow)
{
    answer(httpReply(500, "Internal Server Error", soap11Fault("Server", "broken")));
    try {
        SoapLease lease(cache(), webservice::client::OnFailure::Throw);
        tolvar__removeModelResponse r;
        soap_call_tolvar__removeModel(lease.soap(), lease.endpoint(), "", 1, "x", r);
        throw std::runtime_error("elsewhere");
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "elsewhere");
    }
    EXPECT_EQ(cache().inUseCount(), 0u);
}

/// A caller's block that binary values are decoded into.
class RecordingTarget final : public protocol::BinaryTarget
{
public:
    // resize may move the block, so a pointer handed out earlier holds only until the next
    // reserve.
    unsigned char* reserve(std::size_t size, std::size_t) override
    {
        ++reserved;
        block.resize(size);
        return block.data();
    }

    std::vector<unsigned char> block;
    // Counts the calls of reserve, which shows later whether a context still decodes into this
    // target.
    int reserved = 0;
};

// The target belongs to one lease and not to the context under it. Three stages show this: a value
// is decoded into the block, a lease ends with its target unused, and then contexts are leased
// without a target.
TEST_F(Pool, BinaryTargetTakesTheFirstValueOfItsOwnLeaseOnly)
{
    answerBody(
        qualifiedElement("m", ns::tolvar, "getContentResponse", "<m:data>aGVsbG8=</m:data>"));
    RecordingTarget target;
    {
        SoapLease lease(cache(), webservice::client::OnFailure::Throw);
        // Has to be set before the call, because the value is decoded while the reply is read.
        lease.decodeBinaryInto(target);
        tolvar__getContentResponse r;
        soap_call_tolvar__getContent(lease.soap(), lease.endpoint(), "", 1, "x", r);
        // "aGVsbG8=" is two groups with one padding character: 2 * 3 - 1 = 5 bytes.
        ASSERT_EQ(r.data.__size, 5);
        // Equal pointers show that the reply refers to the caller's block and not to a copy.
        EXPECT_EQ(r.data.__ptr, target.block.data());
        EXPECT_EQ(std::string(target.block.begin(), target.block.begin() + 5), "hello");
        lease.release();
    }
    // A lease whose reply had no binary value leaves no target behind either.
    answerBody(qualifiedElement("m", ns::tolvar, "removeModelResponse", ""));
    {
        SoapLease lease(cache(), webservice::client::OnFailure::Throw);
        lease.decodeBinaryInto(target);
        tolvar__removeModelResponse r;
        soap_call_tolvar__removeModel(lease.soap(), lease.endpoint(), "", 1, "x", r);
        lease.release();
    }
    // Every context of the pool decodes into its own memory again.
    answerBody(
        qualifiedElement("m", ns::tolvar, "getContentResponse", "<m:data>aGVsbG8=</m:data>"));
    const int reservedBefore = target.reserved;
    // No lease is out when the condition is evaluated, so freeCount is 4 and the loop runs five
    // times. As items are reused first in, first out, this visits each context and the first one
    // again.
    for (std::size_t i = 0; i < cache().freeCount() + 1; ++i) {
        SoapLease lease(cache(), webservice::client::OnFailure::Throw);
        tolvar__getContentResponse r;
        soap_call_tolvar__getContent(lease.soap(), lease.endpoint(), "", 1, "x", r);
        ASSERT_EQ(r.data.__size, 5);
        EXPECT_NE(r.data.__ptr, target.block.data());
        lease.release();
    }
    EXPECT_EQ(target.reserved, reservedBefore);
}

TEST(Exceptions, WebServiceExceptionIsACoreExceptionAndCopiesItsText)
{
    try {
        throw WebServiceException("Device already open");
    } catch (const core::Exception& e) {
        // Copies only the core::Exception part of the thrown object, which must hold the text by
        // itself.
        core::Exception copy(e);
        EXPECT_EQ(copy.message(), "Device already open");
        EXPECT_STREQ(e.what(), "Device already open");
    }
}

} // namespace
} // namespace zel::test
