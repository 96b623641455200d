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

    void set(std::string op, std::string result)
    {
        operation = std::move(op);
        outcome = std::move(result);
    }
    void clear()
    {
        operation.clear();
        outcome.clear();
    }
};

/// Writes "mivexd: PEER OPERATION OUTCOME N ms" to standard error as one
/// write, so that lines of parallel requests do not mix. Control characters
/// of the texts are replaced.
void logRequest(const std::string& peer, const RequestRecord& record, std::chrono::steady_clock::duration taken);

} // namespace zel::mivexd
