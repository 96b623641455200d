#pragma once

#include "Types.h"

#include <chrono>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace zel::mivexd {

/// Draws a session token from a cryptographic random source.
Token randomToken();

/// The live sessions, by token.
///
/// A session lives until it is closed, until no request has named it for
/// the time-out, or until its account's rights change under it (removed, or
/// a new password). Tokens are random, never 0, and never handed out twice
/// while the first session with that token lives. The sessions are also
/// kept in the order of their last use, so that finding the expired ones
/// costs only as much as there are, not a walk over all.
class SessionTable
{
public:
    using Clock = std::chrono::steady_clock;

    struct Session
    {
        /// The account of an authenticated session; empty for an anonymous
        /// one. An id, not a name: an account removed and made again under
        /// the same name is another account.
        std::optional<AccountId> account;
    };

    explicit SessionTable(std::chrono::seconds timeout,
                          std::function<Clock::time_point()> now = Clock::now,
                          std::function<Token()> tokens = randomToken);

    Token open(std::optional<AccountId> account);
    /// The live session with this token, whose time-out starts over.
    std::optional<Session> touch(Token token);
    /// False when no session with this token lives.
    bool close(Token token);
    /// Whether a session with this token lives; its time-out does not start over.
    bool contains(Token token);
    /// Ends every session of the account except `keep` (0 keeps none);
    /// how many ended.
    std::size_t endSessionsOf(AccountId account, Token keep = 0);

    std::chrono::seconds timeout() const { return timeout_; }
    std::size_t liveCount();

private:
    struct Entry
    {
        Session session;
        Clock::time_point lastUse;
        std::list<Token>::iterator place; ///< in byLastUse_
    };
    using Entries = std::unordered_map<Token, Entry>;

    bool expired(const Entry& entry, Clock::time_point now) const
    {
        return now - entry.lastUse >= timeout_;
    }
    void dropExpired(Clock::time_point now);
    Entries::iterator erase(Entries::iterator it);

    const std::chrono::seconds timeout_;
    const std::function<Clock::time_point()> now_;
    const std::function<Token()> tokens_;
    std::mutex mutex_;
    Entries sessions_;
    std::list<Token> byLastUse_; ///< least recently used first
};

} // namespace zel::mivexd
