/*
 * Holds two process-wide overrides, zero meaning none. A context takes the receive time-out when
 * it is configured and keeps it, whereas the set-up deadline is looked up afresh on each query.
 */
#include "zel/webservice/client/BoundsForTests.h"

#include "zel/webservice/client/ReplyLimits.h"

#include "stdsoap2.h"

#include <atomic>

namespace zel::webservice::client {

namespace {
std::atomic<int> receiveTimeout{0};
std::atomic<long long> connectionSetUpMilliseconds{0};
} // namespace

void BoundsForTests::set(int receiveTimeoutSeconds)
{
    receiveTimeout = receiveTimeoutSeconds;
}

void BoundsForTests::setConnectionSetUp(std::chrono::milliseconds deadline)
{
    connectionSetUpMilliseconds = deadline.count();
}

std::chrono::milliseconds BoundsForTests::connectionSetUp()
{
    // Read once into a local, so that a concurrent change cannot put a zero between the test and
    // its use.
    if (const long long shortened = connectionSetUpMilliseconds)
        return std::chrono::milliseconds(shortened);
    return std::chrono::seconds(ReplyLimits::kConnectionSetUpSeconds);
}

void BoundsForTests::applyTo(soap* context)
{
    if (const int seconds = receiveTimeout)
        context->recv_timeout = seconds;
}

} // namespace zel::webservice::client
