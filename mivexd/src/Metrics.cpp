/*
 * Turns finished log records into counters and prints them as Prometheus text. record() passes
 * connection records through dropReason and the others through operationLabel and statusLabel,
 * which squeeze free text into a limited set of labels; text() later walks the same tables under
 * the same mutex. Open connections and sent bytes bypass record() and live in atomics. The tables
 * only grow while the process runs, so the labels have to stay few.
 */
#include "Metrics.h"

#include <cstdio>

namespace zel::mivexd {

namespace {

bool startsWith(const std::string& text, const char* prefix)
{
    // With start position 0, rfind tries a match only at the beginning instead of searching the
    // whole text.
    return text.rfind(prefix, 0) == 0;
}

bool contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

/// A name of the SOAP services: a prefix we bind and a plain identifier.
bool isOperationName(const std::string& operation)
{
    // "zdev:" fails for want of a name after the colon, and "zdev:a:b" fails in the loop below,
    // since a second colon is neither letter nor digit.
    const auto colon = operation.find(':');
    if (colon == std::string::npos || colon + 1 == operation.size() || operation.size() > 40)
        return false;
    const std::string prefix = operation.substr(0, colon);
    if (prefix != "zdev" && prefix != "tolvar")
        return false;
    for (std::size_t i = colon + 1; i < operation.size(); ++i) {
        const char c = operation[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

/// A label value in the text format's quoting.
std::string quoted(const std::string& value)
{
    std::string out = "\"";
    for (char c : value) {
        if (c == '\\' || c == '"')
            out += '\\';
        // A raw line break would end the sample line early, so it becomes a backslash and an "n".
        // Working character by character keeps the added backslashes from being escaped again.
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

std::string number(double value)
{
    char text[32];
    // Six significant digits without trailing zeros: the bounds come out as "0.0025" or "10",
    // which keeps the `le` labels short and the same on every scrape.
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

void family(std::string& text, const char* name, const char* type, const char* help)
{
    text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

/// Operations beyond this many distinct names count as "other", so that a
/// stream of made-up names cannot grow the table.
constexpr std::size_t kMostOperations = 64;

} // namespace

Metrics& Metrics::instance()
{
    static Metrics metrics;
    return metrics;
}

std::string Metrics::operationLabel(const std::string& operation)
{
    if (isOperationName(operation))
        return operation;
    for (const char* route : {"GET /health", "GET /ready", "GET /metrics", "HEAD /health",
                              "HEAD /ready", "HEAD /metrics"})
        if (operation == route)
            return operation;
    // The file name is dropped, so "GET /downloads/a.zip" and "GET /downloads/b.zip" share one
    // label and the number of files does not matter.
    for (const char* method : {"GET ", "HEAD "})
        if (startsWith(operation, method) && contains(operation, " /downloads/"))
            return std::string(method) + "/downloads/";
    if (operation == "request")
        return "request";
    return "other";
}

std::string Metrics::statusLabel(const std::string& outcome)
{
    // The first word: "MIVEX-SUCCESS", "ok", "fault:", "200,", "refused:", ...
    std::string word = outcome.substr(0, outcome.find_first_of(" ,:("));
    for (char c : word)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
              || c == '-'))
            return "other";
    // "fault: no such model" gives "fault" and "200, 512 bytes" gives "200". An outcome that is
    // empty or starts with a separator leaves no word and becomes "other".
    return word.empty() || word.size() > 32 ? "other" : word;
}

std::string Metrics::dropReason(const RequestRecord& record)
{
    if (record.operation != "connection")
        return {};
    const std::string& why = record.outcome;
    if (startsWith(why, "closed: idle"))
        return {}; // the end of a kept-alive connection, no drop
    // The first phrase found decides, so the order of these tests matters for an outcome that
    // contains more than one of them.
    if (contains(why, "TLS handshake failed"))
        return "tls-handshake-failed";
    if (contains(why, "TLS handshake not done"))
        return "tls-handshake-timeout";
    if (contains(why, "request head not complete"))
        return "head-timeout";
    if (contains(why, "connection limit"))
        return "connection-limit";
    if (contains(why, "closed by the peer"))
        return "closed-by-peer";
    if (contains(why, "stopping"))
        return "stopping";
    if (contains(why, "memory"))
        return "out-of-memory";
    return "other";
}

void Metrics::record(const RequestRecord& record, std::chrono::steady_clock::duration taken)
{
    std::lock_guard lock(mutex_);
    // Connection records touch only the drop table; they were no requests and would distort the
    // request counts and the latency.
    if (record.operation == "connection") {
        if (const std::string reason = dropReason(record); !reason.empty())
            ++drops_[reason];
        return;
    }
    std::string operation = operationLabel(record.operation);
    const std::string status = statusLabel(record.outcome);
    // The table is limited by pairs of operation and status. Once it holds 256, a new pair is
    // counted under "other" with its status kept, while pairs already present go on under their
    // own names.
    if (requests_.size() >= kMostOperations * 4
        && requests_.find({operation, status}) == requests_.end())
        operation = "other";
    ++requests_[{operation, status}];
    // Tests the record's own operation, because the label may just have been replaced by "other".
    if (record.operation == "zdev:openAuthenticated" && status == "refused")
        ++refusedLogins_;
    const double seconds = std::chrono::duration<double>(taken).count();
    // The buckets are cumulative, as the format wants: 0.03 s raises the 0.05 bucket and each
    // larger one, seven in all. A request of more than 10 s raises none and shows only in
    // latencyCount_.
    for (std::size_t i = 0; i < kBuckets.size(); ++i)
        if (seconds <= kBuckets[i])
            ++buckets_[i];
    ++latencyCount_;
    latencySum_ += seconds;
}

std::string Metrics::text(std::size_t openSessions) const
{
    // Keeps the tables and the latency figures consistent with each other. The two atomics are
    // read without regard to this lock and may already be a little ahead.
    std::lock_guard lock(mutex_);
    std::string text;
    family(text, "mivexd_requests_total", "counter",
           "Requests answered, by operation and status (the MIVEX status, or the HTTP one).");
    for (const auto& [key, count] : requests_)
        text += "mivexd_requests_total{operation=" + quoted(key.first)
                + ",status=" + quoted(key.second) + "} " + std::to_string(count) + "\n";
    family(text, "mivexd_request_duration_seconds", "histogram",
           "Time from the first byte of a request to the last byte of its reply.");
    for (std::size_t i = 0; i < kBuckets.size(); ++i)
        text += "mivexd_request_duration_seconds_bucket{le=\"" + number(kBuckets[i]) + "\"} "
                + std::to_string(buckets_[i]) + "\n";
    // Every request falls under +Inf, so this line and the _count line below must print the same
    // number.
    text += "mivexd_request_duration_seconds_bucket{le=\"+Inf\"} " + std::to_string(latencyCount_)
            + "\n";
    text += "mivexd_request_duration_seconds_sum " + number(latencySum_) + "\n";
    text += "mivexd_request_duration_seconds_count " + std::to_string(latencyCount_) + "\n";
    family(text, "mivexd_sessions", "gauge", "Sessions open now.");
    text += "mivexd_sessions " + std::to_string(openSessions) + "\n";
    family(text, "mivexd_connections", "gauge", "Client connections open now.");
    text += "mivexd_connections " + std::to_string(openConnections_.load()) + "\n";
    family(text, "mivexd_connections_dropped_total", "counter",
           "Connections the service dropped or refused, by reason.");
    for (const auto& [reason, count] : drops_)
        text += "mivexd_connections_dropped_total{reason=" + quoted(reason) + "} "
                + std::to_string(count) + "\n";
    family(text, "mivexd_refused_logins_total", "counter",
           "Logins refused: wrong user name or password, or too many failures.");
    text += "mivexd_refused_logins_total " + std::to_string(refusedLogins_) + "\n";
    family(text, "mivexd_sent_bytes_total", "counter", "Bytes sent to clients.");
    text += "mivexd_sent_bytes_total " + std::to_string(sentBytes_.load()) + "\n";
    return text;
}

} // namespace zel::mivexd
