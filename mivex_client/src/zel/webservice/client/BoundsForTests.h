#pragma once

struct soap;

namespace zel::webservice::client {

/// Shorter bounds for the library's own tests, which cannot wait a minute
/// for a receive time-out or send half a gigabyte to pass the size limit.
/// Nothing in the library sets them: unless a test does, every connection
/// keeps the receive time-out of DeviceManager and the limits of
/// ReplyLimits. Set them before the connection is made.
class BoundsForTests
{
public:
    /// 0 keeps the default.
    static void set(int receiveTimeoutSeconds, unsigned long long maxReplyBytes);
    static void reset() { set(0, 0); }

    /// Applied by DeviceManager to the configured context, after its defaults.
    static void applyTo(soap* context);
};

} // namespace zel::webservice::client
