#pragma once

#include "Dispatcher.h"

namespace zel::mivexd {

/// GET /health: 200 with a small JSON text (status, schema version,
/// uptime); needs no session.
Reply serveHealth(Exchange& exchange);

/// GET /ready: 200 while the database answers and `accepting` says the
/// service is not stopping, else 503 with the reason; for load balancers
/// and orchestrators. Needs no session.
Reply serveReady(Exchange& exchange, bool accepting);

/// GET /metrics: the counters in the Prometheus text format. Needs no
/// session; it holds no account name, token or request value.
Reply serveMetrics(Exchange& exchange);

/// GET of a file of the download directory, as application/octet-stream
/// with its length, or 404. The file is sent by the event loop as the client
/// takes it, bounded by a rate floor rather than by the time limit of a
/// request, and the log line says how many bytes went out.
Reply serveDownload(Exchange& exchange);

} // namespace zel::mivexd
