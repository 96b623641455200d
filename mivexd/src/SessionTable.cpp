/*
 * Hands out session tokens and forgets sessions that have been idle for the time-out. A hash map
 * finds a session by its token, and a list orders the tokens by last use; each entry holds its
 * list position, so both change together under one mutex. No timer runs: expired sessions go when
 * open, touch, close or liveCount comes across them.
 */
#include "SessionTable.h"

#include <openssl/rand.h>

#include <cstring>
#include <stdexcept>

namespace zel::mivexd {

Token randomToken()
{
    unsigned char bytes[sizeof(Token)];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        throw std::runtime_error("no random bytes for a session token");
    Token token;
    std::memcpy(&token, bytes, sizeof token);
    return token;
}

SessionTable::SessionTable(std::chrono::seconds timeout, std::function<Clock::time_point()> now,
                           std::function<Token()> tokens)
    : timeout_(timeout), now_(std::move(now)), tokens_(std::move(tokens))
{
}

Token SessionTable::open(std::optional<AccountId> account)
{
    std::lock_guard lock(mutex_);
    auto now = now_();
    dropExpired(now);
    for (;;) {
        Token token = tokens_();
        // Draws again for 0 or a token in use; expired sessions were dropped just before, so they
        // block no token.
        if (token == 0 || sessions_.count(token))
            continue;
        auto place = byLastUse_.insert(byLastUse_.end(), token);
        sessions_.emplace(token, Entry{Session{account}, now, place});
        return token;
    }
}

std::optional<SessionTable::Session> SessionTable::touch(Token token)
{
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(token);
    if (it == sessions_.end())
        return std::nullopt;
    auto now = now_();
    if (expired(it->second, now)) {
        erase(it);
        return std::nullopt;
    }
    it->second.lastUse = now;
    // Moving the node by splice keeps the stored iterator valid and copies nothing.
    byLastUse_.splice(byLastUse_.end(), byLastUse_, it->second.place);
    return it->second.session;
}

bool SessionTable::close(Token token)
{
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(token);
    if (it == sessions_.end())
        return false;
    // Judged before the erase, which destroys the entry; an expired session is removed too, but
    // counts as not found.
    bool live = !expired(it->second, now_());
    erase(it);
    return live;
}

bool SessionTable::contains(Token token)
{
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(token);
    return it != sessions_.end() && !expired(it->second, now_());
}

std::size_t SessionTable::endSessionsOf(AccountId account, Token keep)
{
    std::lock_guard lock(mutex_);
    std::size_t ended = 0;
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (it->first != keep && it->second.session.account == account) {
            it = erase(it);
            ++ended;
        } else {
            ++it;
        }
    }
    return ended;
}

std::size_t SessionTable::liveCount()
{
    std::lock_guard lock(mutex_);
    dropExpired(now_());
    return sessions_.size();
}

// The caller must hold mutex_, which a thread cannot lock twice.
void SessionTable::dropExpired(Clock::time_point now)
{
    // Every use moves a session to the back, so the expired ones are in front.
    while (!byLastUse_.empty()) {
        auto it = sessions_.find(byLastUse_.front());
        if (!expired(it->second, now))
            return;
        erase(it);
    }
}

SessionTable::Entries::iterator SessionTable::erase(Entries::iterator it)
{
    // The list node goes first, because its iterator is stored in the map entry that the next line
    // destroys.
    byLastUse_.erase(it->second.place);
    return sessions_.erase(it);
}

} // namespace zel::mivexd
