#pragma once

#include <boost/noncopyable.hpp>

#include <memory>

namespace zel::core {

/// A worker-thread base: one thread at a time runs `run`, which must return
/// soon after `isRunning` turns false.
///
/// `stop` asks the thread to end and waits until `run` has returned. The
/// hand-over state lives in a block shared with the thread, so the thread may
/// finish its last steps even while this object is being destroyed, and an
/// object may be destroyed from its own thread (then it is not waited for).
/// A `run` that ends by an exception ends the thread like a normal return.
class Thread : private boost::noncopyable
{
public:
    Thread();
    /// Stops and joins the thread (unless called on that thread).
    ~Thread();

    /// Launches a thread running `run`, unless one is active.
    void start();
    /// Clears `isRunning` and waits until `run` has returned; returns at once
    /// when no thread is active or when called on the thread itself.
    virtual void stop();

    /// True while a thread is between `start` and the end of `run`.
    bool isActive() const;
    /// True when called on this object's own thread.
    bool isCurrentThread() const;

protected:
    virtual void run() = 0;

    /// True while `run` is meant to go on.
    bool isRunning() const;
    /// Lets `run` give up by itself (the keep-alive loop does, before it closes).
    void clearRunning();

private:
    struct State;
    static void entry(Thread* self, std::shared_ptr<State> state);

    std::shared_ptr<State> state_;
};

} // namespace zel::core
