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

Token SessionTable::open(std::optional<std::string> user)
{
    std::lock_guard lock(mutex_);
    auto now = now_();
    dropExpired(now);
    for (;;) {
        Token token = tokens_();
        if (token == 0 || sessions_.count(token))
            continue;
        sessions_.emplace(token, Entry{Session{std::move(user)}, now});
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
        sessions_.erase(it);
        return std::nullopt;
    }
    it->second.lastUse = now;
    return it->second.session;
}

bool SessionTable::close(Token token)
{
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(token);
    if (it == sessions_.end())
        return false;
    bool live = !expired(it->second, now_());
    sessions_.erase(it);
    return live;
}

std::size_t SessionTable::liveCount()
{
    std::lock_guard lock(mutex_);
    dropExpired(now_());
    return sessions_.size();
}

void SessionTable::dropExpired(Clock::time_point now)
{
    for (auto it = sessions_.begin(); it != sessions_.end();)
        it = expired(it->second, now) ? sessions_.erase(it) : std::next(it);
}

} // namespace zel::mivexd
