#pragma once

struct soap;

namespace zel::webservice::client::transport {

/// Makes a leased context send through the transport that applies the
/// operating system's connection settings, by registering that transport's
/// gSOAP plugin unless the context has it already. A context that was torn
/// down after a failed exchange has lost its plugins, so this is asked at
/// every lease. Only leased contexts get it, never the prototype or the
/// configured context.
void attachSystemSettingsTransport(soap* context);

} // namespace zel::webservice::client::transport
