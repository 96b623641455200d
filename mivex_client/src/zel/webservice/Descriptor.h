#pragma once

#include "ProtocolRecords.h"

namespace zel::webservice {

/// The library's copy of one device that the service lists: the protocol's
/// record, which the reference service lists from too.
using Descriptor = protocol::DeviceDescriptor;

} // namespace zel::webservice
