/*
 * Hands the pool its prototype context and keeps an optional connect deadline in one atomic that
 * ConnectDeadline sets and clears.
 */
#include "zel/webservice/client/SoapCache.h"

#include <memory>

namespace zel::webservice::client {

SoapCache::SoapCache(const soap* configured, const char* endpoint, int count)
    : core::memory::Cache<SoapItem>(count, std::make_unique<SoapItem>(configured)),
      endpoint_(endpoint)
{
}

void SoapCache::setDeadline(std::optional<Clock::time_point> deadline)
{
    // A count of 0 or below becomes 1, since 0 means no deadline.
    deadline_ = deadline ? std::max<Clock::rep>(deadline->time_since_epoch().count(), 1) : 0;
}

std::optional<SoapCache::Clock::time_point> SoapCache::deadline() const
{
    // Read once, so a concurrent clear cannot fall between test and use.
    const Clock::rep ticks = deadline_;
    if (ticks == 0)
        return std::nullopt;
    return Clock::time_point(Clock::duration(ticks));
}

ConnectDeadline::ConnectDeadline(SoapCache& cache, std::chrono::seconds allowed) : cache_(cache)
{
    cache_.setDeadline(SoapCache::Clock::now() + allowed);
}

ConnectDeadline::~ConnectDeadline()
{
    cache_.setDeadline(std::nullopt);
}

} // namespace zel::webservice::client
