#pragma once

#include <chrono>
#include <string>

namespace zel::mivexd {

/// What one request was and how it ended, filled in while it is served and
/// written as one line when it is done. It never holds a password, a token
/// or any other value of the request.
struct RequestRecord
{
    std::string operation; ///< "tolvar:getModel", "GET /downloads/x.zip", ...
    std::string outcome;   ///< "MIVEX-SUCCESS", "fault: ...", "404", ...
    std::string account;   ///< of a change: the session's account, or "anonymous"

    void set(std::string op, std::string result)
    {
        operation = std::move(op);
        outcome = std::move(result);
    }
    void clear()
    {
        operation.clear();
        outcome.clear();
        account.clear();
    }
};

/// Writes "mivexd: PEER OPERATION OUTCOME [by ACCOUNT] N ms" as a log line.
/// Control characters of the texts are replaced.
void logRequest(const std::string& peer, const RequestRecord& record,
                std::chrono::steady_clock::duration taken);

/// Writes `text` and a line end to standard error as one write, so that lines
/// of parallel requests do not mix, after an ISO 8601 UTC time stamp
/// ("2026-01-31T12:00:00.250Z ") unless standard error is the systemd
/// journal, which stamps every line itself.
void logLine(const std::string& text);

} // namespace zel::mivexd
