#include "zel/webservice/client/BoundsForTests.h"

#include "stdsoap2.h"

#include <atomic>

namespace zel::webservice::client {

namespace {
std::atomic<int> receiveTimeout{0};
std::atomic<unsigned long long> maxReplyBytes{0};
} // namespace

void BoundsForTests::set(int receiveTimeoutSeconds, unsigned long long maxBytes)
{
    receiveTimeout = receiveTimeoutSeconds;
    maxReplyBytes = maxBytes;
}

void BoundsForTests::applyTo(soap* context)
{
    if (const int seconds = receiveTimeout)
        context->recv_timeout = seconds;
    if (const unsigned long long bytes = maxReplyBytes)
        context->recv_maxlength = bytes;
}

} // namespace zel::webservice::client
