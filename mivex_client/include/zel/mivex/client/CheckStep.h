#pragma once

#include <zel/mivex/client/Export.h>

#include <string>
#include <vector>

namespace zel::mivex::client {

/// One layer of the way to the service, as the check found it.
struct ZEL_MIVEX_CLIENT_EXPORT CheckStep
{
    enum class Outcome { Passed, Failed, Skipped };

    /// "address", "resolution", "tcp", "proxy", "tls", "http", "devices",
    /// "device", "session", "version", "close".
    std::string name;
    Outcome outcome = Outcome::Passed;
    /// What was found, in one line ("HTTP 200, text/xml; charset=utf-8").
    std::string found;
    /// Further lines: the certificates of the chain, the listed devices.
    std::vector<std::string> details;
    long long milliseconds = 0;
};

} // namespace zel::mivex::client
