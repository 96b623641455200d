// The worker-thread base: start and stop hand-over, a pause that a stop
// ends, a run that ends by an exception, and an object destroyed from its
// own run.

#include "SessionSupport.h"

#include "zel/core/Thread.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace zel::test {
namespace {

using namespace std::chrono_literals;

/// Counts its runs and loops; may throw on the way in or on the way out.
class Worker : public core::Thread
{
public:
    enum class Throw { Never, AtOnce, WhenStopped };

    explicit Worker(Throw mode = Throw::Never) : mode_(mode) {}
    ~Worker() { stop(); }

    std::atomic<int> runs{0};
    std::atomic<int> loops{0};
    std::atomic<pid_t> task{0};

protected:
    void run() override
    {
        ++runs;
        task = testing::currentTask();
        if (mode_ == Throw::AtOnce)
            throw std::runtime_error("failed at once");
        while (isRunning()) {
            ++loops;
            std::this_thread::sleep_for(1ms);
        }
        if (mode_ == Throw::WhenStopped)
            throw std::runtime_error("failed on the way out");
    }

private:
    Throw mode_;
};

TEST(Thread, StartAfterAStopRunsAgainFromTheBeginning)
{
    Worker worker;
    worker.start();
    ASSERT_TRUE(eventually([&] { return worker.loops > 0; }));
    worker.start(); // already running: nothing new
    worker.stop();
    EXPECT_FALSE(worker.isActive());
    EXPECT_EQ(worker.runs, 1);

    worker.start();
    ASSERT_TRUE(eventually([&] { return worker.runs == 2; }));
    worker.stop();
    EXPECT_FALSE(worker.isActive());
}

std::string nameOf(Worker::Throw mode)
{
    switch (mode) {
    case Worker::Throw::Never:
        return "Never";
    case Worker::Throw::AtOnce:
        return "AtOnce";
    case Worker::Throw::WhenStopped:
        return "WhenStopped";
    }
    return "Unknown";
}

void PrintTo(Worker::Throw mode, std::ostream* os)
{
    *os << nameOf(mode);
}

class ThrowingRun : public ::testing::TestWithParam<Worker::Throw>
{
};

TEST_P(ThrowingRun, LeavesStopAndStartWorking)
{
    Worker worker(GetParam());
    worker.start();
    ASSERT_TRUE(eventually([&] { return worker.runs == 1; }));
    EXPECT_TRUE(finishesWithin(5s, [&] { worker.stop(); }));
    EXPECT_FALSE(worker.isActive());

    worker.start();
    ASSERT_TRUE(eventually([&] { return worker.runs == 2; }));
    EXPECT_TRUE(finishesWithin(5s, [&] { worker.stop(); }));
}

INSTANTIATE_TEST_SUITE_P(Thread, ThrowingRun,
                         ::testing::Values(Worker::Throw::AtOnce, Worker::Throw::WhenStopped),
                         [](const auto& info) { return nameOf(info.param); });

TEST(Thread, DestructionJoinsTheThread)
{
    pid_t task = 0;
    {
        Worker worker;
        worker.start();
        ASSERT_TRUE(eventually([&] { return worker.task != 0; }));
        task = worker.task;
        EXPECT_TRUE(testing::taskExists(task));
    }
    // The kernel may list a joined thread for a moment longer.
    EXPECT_TRUE(eventually([&] { return !testing::taskExists(task); }));
}

/// Pauses for a minute at a time, as the keep-alive loop pauses between polls.
class Sleeper : public core::Thread
{
public:
    ~Sleeper() { stop(); }

    std::atomic<int> pauses{0};
    std::atomic<int> completedPauses{0};

protected:
    void run() override
    {
        while (isRunning()) {
            ++pauses;
            if (pause(60 * 1000))
                ++completedPauses;
        }
    }
};

TEST(Thread, StopEndsAPauseInProgress)
{
    Sleeper sleeper;
    sleeper.start();
    ASSERT_TRUE(eventually([&] { return sleeper.pauses == 1; }));
    // Seconds, against the minute the pause would take.
    EXPECT_TRUE(finishesWithin(20s, [&] { sleeper.stop(); }));
    EXPECT_EQ(sleeper.completedPauses, 0);
    EXPECT_FALSE(sleeper.isActive());

    // A new run pauses again after the interrupted one.
    sleeper.start();
    ASSERT_TRUE(eventually([&] { return sleeper.pauses == 2; }));
    EXPECT_TRUE(finishesWithin(20s, [&] { sleeper.stop(); }));
}

/// Destroys itself from its own run, as a device does when its closed hook
/// drops the last reference to it.
class SelfDestroying final : public core::Thread
{
public:
    explicit SelfDestroying(std::atomic<pid_t>& task) : task_(task) {}

protected:
    void run() override
    {
        task_ = testing::currentTask();
        delete this;
    }

private:
    std::atomic<pid_t>& task_;
};

TEST(Thread, ObjectDestroyedFromItsOwnRunLetsTheThreadEnd)
{
    std::atomic<pid_t> task{0};
    (new SelfDestroying(task))->start();
    ASSERT_TRUE(eventually([&] { return task != 0; }));
    EXPECT_TRUE(eventually([&] { return !testing::taskExists(task); }));
}

} // namespace
} // namespace zel::test
