#pragma once

#include <chrono>
#include <string>
#include <string_view>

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

/// Text for a log line: C0 and C1 controls, DEL and bytes that are no
/// UTF-8 as `\xHH`, so that a line stays one plain line. Escaping twice
/// changes nothing.
std::string escapedForLog(std::string_view text);

/// Text that a client chose, for one field of a log line: escaped, and cut
/// to 64 bytes with a marker ("[+N bytes]") saying how much was left out.
std::string clientField(std::string_view text);

/// Writes "mivexd: PEER OPERATION OUTCOME [by ACCOUNT] N ms" as a log line,
/// escaped. Of a burst of like refusals (one peer, one operation, one
/// outcome) the first few lines are written, the rest counted and told in
/// one line ("... and 312 more from 127.0.0.2 in 10 s") when the burst
/// has passed.
void logRequest(const std::string& peer, const RequestRecord& record,
                std::chrono::steady_clock::duration taken);

/// Writes `text` and a line end to standard error as one write, so that lines
/// of parallel requests do not mix, after an ISO 8601 UTC time stamp
/// ("2026-01-31T12:00:00.250Z ") unless standard error is the systemd
/// journal, which stamps every line itself.
void logLine(const std::string& text);

/// Writes the counts of bursts that have passed (or of all, at the end);
/// called now and then (the event loop does, once a second).
void flushLogBursts(bool all = false);

} // namespace zel::mivexd
