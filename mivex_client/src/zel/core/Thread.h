#pragma once

#include <boost/noncopyable.hpp>

#include <memory>

namespace zel::core {

/// A worker-thread base: one thread at a time runs `run`, which must return
/// soon after `isRunning` turns false.
///
/// `stop` asks the thread to end and waits until `run` has returned. The
/// hand-over state lives in a block shared with the thread, so the thread
/// finishes its last steps on that block alone: an object may be destroyed
/// from within its own `run` (its destructor then does not wait for itself).
/// A `run` that ends by an exception ends the thread like a normal return, so
/// a later `stop` never waits for ever.
class Thread : private boost::noncopyable
{
public:
    Thread();
    /// Stops the thread and joins it, unless called on that thread.
    ~Thread();

    /// Launches a thread running `run`, unless one is active. Waits first for
    /// a thread that was told to stop but has not finished yet; on that
    /// thread itself, which cannot wait for itself, it starts nothing. Passes
    /// on boost::thread_resource_error when no thread can be made; the
    /// object is then idle.
    void start();
    /// Clears `isRunning` and waits until `run` has returned; returns at once
    /// when no thread is active. On the thread itself it only clears
    /// `isRunning`: `run` ends when it next looks.
    virtual void stop();

    /// True from `start` until the thread has left `run`.
    bool isActive() const;

protected:
    virtual void run() = 0;

    /// True while `run` is meant to go on.
    bool isRunning() const;
    /// Lets `run` give up by itself (the keep-alive loop does, before it closes).
    void clearRunning();
    /// Suspends `run` for about `milliseconds`, but returns as soon as a stop
    /// is requested, so that `stop` need not wait out a whole sleep. True
    /// when the time passed, false when `isRunning` turned false.
    bool pause(unsigned int milliseconds);

private:
    struct State;
    static void entry(Thread* self, std::shared_ptr<State> state);

    std::shared_ptr<State> state_;
};

} // namespace zel::core
