#pragma once

#include "Types.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace zel::mivexd {

/// Draws a session token from a cryptographic random source.
Token randomToken();

/// The live sessions, by token.
///
/// A session lives until it is closed or until no request has named it for
/// the time-out. Tokens are random, never 0, and never handed out twice
/// while the first session with that token lives.
class SessionTable
{
public:
    using Clock = std::chrono::steady_clock;

    struct Session
    {
        /// The account of an authenticated session; empty for an anonymous one.
        std::optional<std::string> user;
    };

    explicit SessionTable(std::chrono::seconds timeout, std::function<Clock::time_point()> now = Clock::now,
                          std::function<Token()> tokens = randomToken);

    Token open(std::optional<std::string> user);
    /// The live session with this token, whose time-out starts over.
    std::optional<Session> touch(Token token);
    /// False when no session with this token lives.
    bool close(Token token);

    std::chrono::seconds timeout() const { return timeout_; }
    std::size_t liveCount();

private:
    struct Entry
    {
        Session session;
        Clock::time_point lastUse;
    };

    bool expired(const Entry& entry, Clock::time_point now) const { return now - entry.lastUse >= timeout_; }
    void dropExpired(Clock::time_point now);

    const std::chrono::seconds timeout_;
    const std::function<Clock::time_point()> now_;
    const std::function<Token()> tokens_;
    std::mutex mutex_;
    std::unordered_map<Token, Entry> sessions_;
};

} // namespace zel::mivexd
