#pragma once

#include "Stream.h"

#include <zel/testing/TlsOptions.h>

#include <string>

namespace zel::testing::detail {

// A server context with the certificate and key of `options`; throws
// std::runtime_error naming the file that could not be used.
SslCtxPtr makeServerContext(const TlsOptions& options);

// A client context that trusts only `caFile` and verifies the peer; the
// name to check is set per connection.
SslCtxPtr makeClientContext(const std::string& caFile);

} // namespace zel::testing::detail
