// Many sessions opened and destroyed while the server drops every idle
// connection: no thread is left behind, no SIGPIPE ends the process, and
// memory stays where it was (under AddressSanitizer, LeakSanitizer checks
// the same at exit).

#include "RobustnessSupport.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <thread>
#include <vector>

namespace zel::test {
namespace {

// Disconnecting waits for the keep-alive thread's next poll (up to 500 ms),
// so the cycles run on several threads, each with its own Mivex.
constexpr int kThreads = 20;

/// `cycles` connect/disconnect cycles on each of kThreads threads; every
/// tenth session also reads the version record. Returns the failures.
int runCycles(const std::string& url, int cycles)
{
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < cycles; ++i) {
                auto mivex = connectTo(url);
                if (!mivex || ((t + i) % 10 == 0 && !readsGoodVersion(*mivex)))
                    ++failures;
                if (mivex && i % 2 == 0)
                    mivex->disconnect(); // the others close in the destructor
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    return failures;
}

TEST(Cycles, ThousandSessionsWhileTheServerDropsIdleConnections)
{
    // A SIGPIPE raised anywhere would end this test process.
    struct sigaction pipe
    {
    };
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &pipe), 0);
    ASSERT_EQ(pipe.sa_handler, SIG_DFL);

    // The service runs in a process of its own, so that only the client's
    // memory and threads are counted here.
    FakeMivexProcess service([](FakeMivex& s) {
        s.dropConnectionsAfterEachReply(true);
        s.answerRepository([](const std::string&) { return goodVersionReply(); });
    });
    // Warm-up: allocator arenas, thread-local state, and helper threads that
    // a runtime starts once (ThreadSanitizer's own, for one).
    ASSERT_EQ(runCycles(service.url(), 5), 0);
    const std::size_t threadsBefore = threadCount();
    const std::size_t residentBefore = residentBytes();
    ASSERT_EQ(runCycles(service.url(), 50), 0);

    EXPECT_EQ(threadCount(), threadsBefore);
    if (kResidentSizeMeansSomething) {
        const std::size_t after = residentBytes();
        EXPECT_LT(after, residentBefore + 8 * 1024 * 1024)
            << "grew by " << (after - residentBefore) / 1024 << " KiB over 1000 sessions";
    }
}

} // namespace
} // namespace zel::test
