#pragma once

#include <string>

namespace zel::webservice {

/// The library's copy of one device that the service lists.
struct Descriptor
{
    int id = 0;
    std::string vendor;
    std::string type;
    std::string description;
    int versionMajor = 0;
    int versionMinor = 0;
    /// Session time-out in seconds; the keep-alive interval derives from it.
    int maxTimeout = 0;
    std::string status;
};

} // namespace zel::webservice
