#pragma once

struct soap;

namespace zel::webservice::client {

/// Owns one gSOAP context, made as a copy of another context.
///
/// A copy shares its source's endpoint and proxy strings, time-outs, modes,
/// HTTP hooks and TLS client context, and has its own connection, buffers and
/// reply memory.
class SoapItem
{
public:
    explicit SoapItem(const soap* source);
    SoapItem(const SoapItem& other);
    SoapItem& operator=(const SoapItem&) = delete;
    ~SoapItem();

    soap* context() const { return soap_; }

    /// Replaces the context by a fresh copy of `source`: back to the initial
    /// transport, with no connection, plugins or per-exchange state.
    void resetFrom(const soap* source);

private:
    static soap* copyOf(const soap* source);
    static void destroy(soap* context);

    soap* soap_;
};

} // namespace zel::webservice::client
