#include "zel/webservice/client/BoundsForTests.h"

#include "stdsoap2.h"

#include <atomic>

namespace zel::webservice::client {

namespace {
std::atomic<int> receiveTimeout{0};
} // namespace

void BoundsForTests::set(int receiveTimeoutSeconds)
{
    receiveTimeout = receiveTimeoutSeconds;
}

void BoundsForTests::applyTo(soap* context)
{
    if (const int seconds = receiveTimeout)
        context->recv_timeout = seconds;
}

} // namespace zel::webservice::client
