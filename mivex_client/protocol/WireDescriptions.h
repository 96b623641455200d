#pragma once

// The WSDL of both services and their schemas, as the build made them from
// the service definition (WireDescription.cpp), for programs that serve them.

#include <cstddef>
#include <string>

namespace zel::protocol {

struct WireDescription
{
    const char* name;      ///< file name: "Mivex.wsdl", "tolvar.xsd"
    const char* mediaType; ///< of the file, for an HTTP reply
    /// The text up to the service address (all of it for a schema), whether
    /// a service address follows, and the text after it. The address goes
    /// in XML-escaped.
    const char* beforeAddress;
    bool hasAddress;
    const char* afterAddress;
};

extern const WireDescription kWireDescriptions[];
extern const std::size_t kWireDescriptionCount;

} // namespace zel::protocol
