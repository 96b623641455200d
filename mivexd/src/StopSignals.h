#pragma once

#include <signal.h>

namespace zel::mivexd {

class Server;

/// Waits for one of `signals` (blocked in every thread), then stops the
/// server: requests received are answered. A second signal meanwhile, or a
/// stop that runs past the server's stop time-out, ends the process at once.
/// The exit status: 0 for a clean stop, 1 otherwise.
int stopOnSignal(Server& server, const sigset_t& signals);

} // namespace zel::mivexd
