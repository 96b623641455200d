#include "zel/webservice/client/SoapCache.h"

#include <memory>

namespace zel::webservice::client {

SoapCache::SoapCache(const soap* configured, const char* endpoint, int count)
    : core::memory::Cache<SoapItem>(count, std::make_unique<SoapItem>(configured)),
      endpoint_(endpoint)
{
}

} // namespace zel::webservice::client
