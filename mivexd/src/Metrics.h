#pragma once

#include "RequestLog.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace zel::mivexd {

/// The service's counters, served by GET /metrics in the Prometheus text
/// format: requests by operation and status, their latency, connections
/// open and dropped (by reason), refused logins and the bytes sent.
///
/// Requests and drops are counted from the records that the log writes, so
/// that the figures and the log always tell the same story. Label values
/// are kept to a bounded set: an operation name the service does not know
/// (a client can send any element) counts as "other".
class Metrics
{
public:
    /// The counters of this process.
    static Metrics& instance();

    /// One logged record: a request that was answered, or a connection that
    /// was dropped or refused.
    void record(const RequestRecord& record, std::chrono::steady_clock::duration taken);
    void connectionOpened() { ++openConnections_; }
    void connectionClosed() { --openConnections_; }
    void sent(std::uint64_t bytes) { sentBytes_ += bytes; }

    /// Everything in the text format, with the sessions open now.
    std::string text(std::size_t openSessions) const;

    /// The label of a logged operation: "tolvar:getModel", "GET /health",
    /// "GET /downloads/", ... or "other".
    static std::string operationLabel(const std::string& operation);
    /// The label of a logged outcome: "MIVEX-SUCCESS", "ok", "fault", "200",
    /// "refused", ...
    static std::string statusLabel(const std::string& outcome);
    /// Why a connection was dropped, as a label ("head-timeout",
    /// "tls-handshake-failed", ...); empty for a record that is no drop.
    static std::string dropReason(const RequestRecord& record);

    /// The upper bounds of the latency buckets, in seconds.
    static constexpr std::array<double, 12> kBuckets = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                        0.1,   0.25,   0.5,   1,    2.5,   10};

private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::uint64_t> requests_;
    std::map<std::string, std::uint64_t> drops_;
    std::array<std::uint64_t, kBuckets.size()> buckets_{};
    std::uint64_t latencyCount_ = 0;
    double latencySum_ = 0;
    std::uint64_t refusedLogins_ = 0;
    std::atomic<std::int64_t> openConnections_{0};
    std::atomic<std::uint64_t> sentBytes_{0};
};

} // namespace zel::mivexd
