#pragma once

#include <chrono>

struct soap;

namespace zel::webservice::client {

/// A shorter receive time-out for the library's own tests, which cannot
/// wait a minute for it. Nothing in the library sets it: unless a test does,
/// every connection keeps the receive time-out of DeviceManager. Set it
/// before the connection is made.
class BoundsForTests
{
public:
    /// 0 keeps the default.
    static void set(int receiveTimeoutSeconds);
    static void reset() { set(0); }

    /// Applied by DeviceManager to the configured context, after its defaults.
    static void applyTo(soap* context);

    /// A shorter deadline for the set-up of one connection (TCP, proxy
    /// tunnel, TLS handshake); zero keeps the library's.
    static void setConnectionSetUp(std::chrono::milliseconds deadline);
    /// The deadline for the set-up of one connection.
    static std::chrono::milliseconds connectionSetUp();

    /// Shortens the receive time-out for its lifetime.
    class Shortened
    {
    public:
        explicit Shortened(int receiveTimeoutSeconds) { set(receiveTimeoutSeconds); }
        ~Shortened() { reset(); }
        Shortened(const Shortened&) = delete;
        Shortened& operator=(const Shortened&) = delete;
    };
};

} // namespace zel::webservice::client
