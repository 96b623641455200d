#include "zel/core/Thread.h"

#include "zel/core/FaultInjection.h"

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include <atomic>

namespace zel::core {

struct Thread::State
{
    boost::mutex mutex;
    boost::condition_variable finished;
    boost::condition_variable stopRequested;
    std::atomic<bool> running{false};
    bool active = false;
    std::unique_ptr<boost::thread> thread;
    boost::thread::id threadId;

    bool onThread() const { return active && threadId == boost::this_thread::get_id(); }
};

Thread::Thread() : state_(std::make_shared<State>()) {}

Thread::~Thread()
{
    stop();
    std::unique_ptr<boost::thread> thread;
    {
        boost::mutex::scoped_lock lock(state_->mutex);
        thread = std::move(state_->thread);
    }
    if (!thread)
        return;
    if (thread->get_id() == boost::this_thread::get_id())
        thread->detach(); // destroyed from its own run: it ends by itself
    else if (thread->joinable())
        thread->join(); // it has left run already; this reaps it
}

void Thread::start()
{
    std::unique_ptr<boost::thread> previous;
    boost::mutex::scoped_lock lock(state_->mutex);
    while (state_->active && !state_->running && !state_->onThread()) // a stop is in progress
        state_->finished.wait(lock);
    if (state_->active)
        return;
    previous = std::move(state_->thread);
    state_->running = true;
    state_->active = true;
    try {
        faults::at(faults::Point::ThreadStart);
        state_->thread = std::make_unique<boost::thread>(&Thread::entry, this, state_);
        state_->threadId = state_->thread->get_id();
    } catch (...) {
        state_->running = false;
        state_->active = false;
        throw;
    }
    lock.unlock();
    if (previous && previous->joinable())
        previous->join(); // it has left run already; this only reaps it
}

void Thread::stop()
{
    boost::mutex::scoped_lock lock(state_->mutex);
    if (!state_->active)
        return;
    state_->running = false;
    state_->stopRequested.notify_all();
    if (state_->onThread())
        return;
    while (state_->active)
        state_->finished.wait(lock);
}

bool Thread::isRunning() const
{
    return state_->running;
}

void Thread::clearRunning()
{
    state_->running = false;
}

bool Thread::pause(unsigned int milliseconds)
{
    // `running` is cleared under the mutex by stop(), which then notifies:
    // checked under the same mutex, no request is missed.
    boost::mutex::scoped_lock lock(state_->mutex);
    return !state_->stopRequested.timed_wait(lock, boost::posix_time::milliseconds(milliseconds),
                                             [this] { return !state_->running; });
}

bool Thread::isActive() const
{
    boost::mutex::scoped_lock lock(state_->mutex);
    return state_->active;
}

void Thread::entry(Thread* self, std::shared_ptr<State> state)
{
    {
        // Wait until start() has published the thread object.
        boost::mutex::scoped_lock lock(state->mutex);
    }
    try {
        self->run();
    } catch (...) {
        // Nothing is left to tell: the library reports through its results
        // only. What matters is that the hand-over below still happens.
    }
    // `self` may be gone by now (destroyed from within run); only the shared
    // state is touched from here on.
    boost::mutex::scoped_lock lock(state->mutex);
    state->running = false;
    state->active = false;
    state->finished.notify_all();
}

} // namespace zel::core
