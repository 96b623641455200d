#pragma once

#include "ReplySource.h"
#include "RequestLog.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zel::mivexd {

/// One whole request as our reader parsed it: nothing of the client's head
/// goes further than these fields.
struct HttpRequest
{
    std::string method; ///< as sent: "GET", "POST", ...
    std::string target; ///< the request target, query included
    std::string path;   ///< the target without its query
    int minorVersion = 1;
    /// Header fields, names in lower case, values without surrounding blanks.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool keepAlive = true; ///< what the client asked for (and the server allows)
    int requestsLeft = 0;  ///< on this connection after this one, when kept alive

    /// The value of the first field of that (lower-case) name; empty if none.
    std::string_view header(std::string_view name) const;
    bool isHead() const { return method == "HEAD"; }
};

/// A reply as it goes out: `bytes` (head, and body unless it comes from
/// `source`), then `sourceBytes` bytes of `source`. The record is logged
/// when the reply has gone out, with how it ended.
struct Reply
{
    std::string bytes;
    std::unique_ptr<ReplySource> source;
    std::uint64_t sourceBytes = 0;
    bool keepAlive = false; ///< the head told the client the connection stays
    RequestRecord record;
    bool countsSentBytes = false; ///< the log line ends with the bytes of the source sent
};

/// What the Server field of every reply says: "mivexd/VERSION".
const std::string& serverName();

/// The reason phrase of an HTTP status.
const char* reasonPhrase(int status);

/// The head of a reply of `length` body bytes.
/// `extraFields` are whole header lines, each ending in "\r\n".
std::string replyHead(int status, std::string_view contentType, std::uint64_t length,
                      bool keepAlive, int idleTimeoutSeconds, std::string_view extraFields = {});

/// A short plain-text reply that says why, and closes the connection
/// unless `keepAlive`.
Reply textReply(int status, std::string text, bool keepAlive = false, int idleTimeoutSeconds = 0);

} // namespace zel::mivexd
