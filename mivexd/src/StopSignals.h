#pragma once

#include <signal.h>

#include <functional>

namespace zel::mivexd {

class Server;

/// Waits for SIGINT or SIGTERM of `signals` (blocked in every thread), then
/// stops the server: requests received are answered. A second signal
/// meanwhile, or a stop that runs past the server's stop time-out, ends the
/// process at once. SIGHUP, when it is one of `signals`, calls `hangUp` and
/// goes on waiting. The exit status: 0 for a clean stop, 1 otherwise.
int stopOnSignal(Server& server, const sigset_t& signals, const std::function<void()>& hangUp);

} // namespace zel::mivexd
