#pragma once

#include "zel/core/memory/Cache.h"
#include "zel/webservice/client/SoapItem.h"

#include <atomic>
#include <chrono>
#include <optional>

namespace zel::webservice::client {

/// The pool of SOAP contexts of one connection, all copied from its
/// configured context, and the endpoint every exchange is posted to.
class SoapCache : public core::memory::Cache<SoapItem>
{
public:
    using Clock = std::chrono::steady_clock;

    /// `endpoint` is a NUL-terminated string that outlives the cache (it is
    /// kept in the configured context's memory).
    SoapCache(const soap* configured, const char* endpoint, int count);
    ~SoapCache() override = default;

    const char* endpoint() const { return endpoint_; }

    /// A moment by which every exchange leased from now on must have ended
    /// (the end of a connect), or none. Read by every lease, from any thread.
    void setDeadline(std::optional<Clock::time_point> deadline);
    std::optional<Clock::time_point> deadline() const;

private:
    const char* endpoint_;
    std::atomic<Clock::rep> deadline_{0}; // ticks since the clock's epoch; 0: none
};

/// Bounds the exchanges of a connect as a whole: from its construction to its
/// destruction every lease of `cache` must end by the deadline.
class ConnectDeadline
{
public:
    ConnectDeadline(SoapCache& cache, std::chrono::seconds allowed);
    ~ConnectDeadline();
    ConnectDeadline(const ConnectDeadline&) = delete;
    ConnectDeadline& operator=(const ConnectDeadline&) = delete;

private:
    SoapCache& cache_;
};

} // namespace zel::webservice::client
