#pragma once

#include "zel/core/memory/Cache.h"
#include "zel/webservice/client/SoapItem.h"

namespace zel::webservice::client {

/// The pool of SOAP contexts of one connection, all copied from its
/// configured context, and the endpoint every exchange is posted to.
class SoapCache : public core::memory::Cache<SoapItem>
{
public:
    /// `endpoint` is a NUL-terminated string that outlives the cache (it is
    /// kept in the configured context's memory).
    SoapCache(const soap* configured, const char* endpoint, int count);
    ~SoapCache() override = default;

    const char* endpoint() const { return endpoint_; }

private:
    const char* endpoint_;
};

} // namespace zel::webservice::client
