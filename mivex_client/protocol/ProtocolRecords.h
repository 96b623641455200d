#pragma once

// Records of the protocol that the client, the reference service and the
// tests share, without the SOAP runtime's generated types.

#include <string>
#include <tuple>

namespace zel::protocol {

/// The seven values of a version record ("tolvar:getVersionInfo2Response"
/// and "tolvar:setVersionInfo2").
struct VersionRecord
{
    int major = 0;
    int minor = 0;
    int patch = 0;
    int build = 0;
    std::string link;
    std::string password;
    std::string changes;

    bool operator==(const VersionRecord& o) const
    {
        return std::tie(major, minor, patch, build, link, password, changes)
               == std::tie(o.major, o.minor, o.patch, o.build, o.link, o.password, o.changes);
    }
    bool operator!=(const VersionRecord& o) const { return !(*this == o); }
};

/// One device that the device manager lists ("zdev:Descriptor").
struct DeviceDescriptor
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

} // namespace zel::protocol
