/*
 * Blocks on the signal set until a signal other than SIGHUP arrives, then runs the server's stop
 * on a second thread. The calling thread stays free to watch for another signal, and the two share
 * only an atomic result.
 */
#include "StopSignals.h"

#include "RequestLog.h"
#include "Server.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

namespace zel::mivexd {

namespace {

const char* signalName(int signal)
{
    return signal == SIGINT ? "SIGINT" : "SIGTERM";
}

} // namespace

int stopOnSignal(Server& server, const sigset_t& signals, const std::function<void()>& hangUp)
{
    int signal = 0;
    while (sigwait(&signals, &signal) == 0 && signal == SIGHUP)
        hangUp();
    logLine(std::string("mivexd: stopping on ") + signalName(signal));

    std::atomic<int> stopped{-1}; // -1 running, 0 timed out, 1 clean
    std::thread stopper([&] { stopped = server.stop() ? 1 : 0; });
    while (stopped < 0) {
        // Each wait lasts at most 50 ms; a time-out returns -1, matches no signal and leads back
        // to the check of `stopped`.
        timespec tick{0, 50 * 1000 * 1000};
        int again = sigtimedwait(&signals, nullptr, &tick);
        if (again == SIGHUP)
            continue; // no reloading while stopping
        if (again == SIGINT || again == SIGTERM) {
            logLine(std::string("mivexd: second ") + signalName(again) + ", stopping at once");
            std::fflush(stderr);
            // _Exit runs no destructors, so the joinable stopper thread does not matter here.
            std::_Exit(1);
        }
    }
    stopper.join();
    if (stopped == 0) {
        // Threads stuck in a request are still about; leave without them.
        std::fflush(stderr);
        std::_Exit(1);
    }
    return 0;
}

} // namespace zel::mivexd
