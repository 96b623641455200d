#pragma once

#include "zel/webservice/client/ReplyScanner.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

struct soap;

namespace zel::webservice::client {

/// Watches each reply that one context receives and refuses it, with a
/// reason, when it passes a bound of ReplyLimits.h: its shape and the copies
/// its references make (through a ReplyScanner, fed a buffer ahead of the
/// runtime's parser), its speed once it has begun (the low-speed floor), and
/// the deadline of the work the exchange belongs to (a connect).
///
/// Kept as a plugin of the context, so that every copy of a context has a
/// guard of its own. The transport calls the per-exchange steps.
class ReplyGuard
{
public:
    using Clock = std::chrono::steady_clock;

    /// Registers the guard on `context` if it has none, and installs the
    /// runtime hook through which it sees the reply's bytes.
    static void attachTo(soap* context);
    /// The guard of `context`, or null.
    static ReplyGuard* of(soap* context);

    /// A request is about to go out: forget the previous reply.
    void beginExchange();
    /// The head of the reply was read and its body follows; `maxBytes` is
    /// the reply's size limit.
    void beginBody(std::uint64_t maxBytes);
    /// Refuses the reply for `reason` (the reason first given stands).
    void refuse(const std::string& reason);

    /// The deadline of every exchange until cleared, and what it bounds.
    void setDeadline(std::optional<Clock::time_point> deadline, std::string what);

    /// The runtime's receive function, with the low-speed floor and the
    /// deadline: the wait for data is cut to what is left of either, and a
    /// reply that misses them is ended (0 bytes) with a reason.
    std::size_t receive(soap* context, std::size_t (*runtimeReceive)(soap*, char*, std::size_t),
                        char* buffer, std::size_t capacity);

    /// Why the current or last reply was refused; empty when it was not.
    const std::string& refusal() const { return refusal_; }
    /// The scan of the current or last reply's body.
    const ReplyScanner& scanner() const { return scanner_; }

    /// The low-speed floor; the library's figures unless a test narrows them.
    void setLowSpeedFloor(std::uint64_t bytes, Clock::duration window);

private:
    static int scan(soap* context, const char* data, std::size_t size);
    bool passedFloor(Clock::time_point now);
    std::optional<Clock::duration> waitLimit(Clock::time_point now) const;

    ReplyScanner scanner_;
    bool inBody_ = false;
    std::string refusal_;

    std::uint64_t floorBytes_;
    Clock::duration window_;
    bool replyBegun_ = false;
    Clock::time_point windowStart_{};
    std::uint64_t windowBytes_ = 0;

    std::optional<Clock::time_point> deadline_;
    std::string deadlineWhat_;

    friend struct ReplyGuardPlugin;
    ReplyGuard();
};

} // namespace zel::webservice::client
