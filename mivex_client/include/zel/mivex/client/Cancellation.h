#pragma once

#include <zel/mivex/client/Export.h>

#include <memory>

namespace zel::mivex::client {

/// Lets one thread abandon work that another thread runs under it (a
/// `ConnectionCheck`). Once cancelled it stays cancelled: use a new one
/// for the next piece of work.
class ZEL_MIVEX_CLIENT_EXPORT Cancellation
{
public:
    Cancellation();
    ~Cancellation();
    Cancellation(const Cancellation&) = delete;
    Cancellation& operator=(const Cancellation&) = delete;

    /// Abandons the work: a wait for a peer is cut at once, a connection
    /// still being set up ends within the connect time-out, and no further
    /// step starts. Callable from any thread, any number of times.
    void cancel();
    bool isCancelled() const;

private:
    friend class ConnectionCheck;
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace zel::mivex::client
