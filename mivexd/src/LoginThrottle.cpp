/*
 * Counts failed logins in two tables, by account and by address, and works out from the count how
 * long each key stays locked. A caller asks wait() before checking a password and then reports the
 * outcome with failed() or succeeded(); wait() itself counts nothing. One mutex covers both
 * tables, and the clock is read once per call so that both are judged at the same moment.
 */
#include "LoginThrottle.h"

#include <algorithm>

namespace zel::mivexd {

LoginThrottle::LoginThrottle(Limits limits, std::function<Clock::time_point()> now)
    : limits_(limits), now_(std::move(now))
{
}

LoginThrottle::Clock::duration LoginThrottle::waitFor(Records& records, const std::string& key,
                                                      Clock::time_point now)
{
    auto it = records.find(key);
    if (it == records.end())
        return Clock::duration::zero();
    if (now - it->second.last >= limits_.forgetAfter) {
        records.erase(it);
        return Clock::duration::zero();
    }
    // A record still within its free failures has a lockedUntil in the past, and the difference
    // would be negative.
    return std::max(Clock::duration::zero(), it->second.lockedUntil - now);
}

LoginThrottle::Clock::duration LoginThrottle::wait(const std::string& account,
                                                   const std::string& address)
{
    std::lock_guard lock(mutex_);
    auto now = now_();
    return std::max(waitFor(accounts_, account, now), waitFor(addresses_, address, now));
}

void LoginThrottle::count(Records& records, const std::string& key, int freeFailures,
                          Clock::time_point now)
{
    // Room is made only for a new key; a key already in the table never pushes another out.
    if (records.size() >= limits_.maxTracked && !records.count(key)) {
        // Full: forget what is quiet; if nothing is, the oldest failure.
        for (auto it = records.begin(); it != records.end();)
            it = now - it->second.last >= limits_.forgetAfter ? records.erase(it) : std::next(it);
        if (records.size() >= limits_.maxTracked)
            records.erase(
                std::min_element(records.begin(), records.end(), [](const auto& a, const auto& b) {
                    return a.second.last < b.second.last;
                }));
    }
    auto& record = records[key];
    // A quiet record may still be here if nobody asked wait() about it, so its old count and lock
    // are dropped before counting afresh.
    if (record.failures > 0 && now - record.last >= limits_.forgetAfter)
        record = Record{};
    record.failures++;
    record.last = now;
    // With 5 free failures and the default delays, the fifth gives beyond = 1 and locks for 1 s,
    // the sixth for 2 s, the ninth for 16 s; the fourteenth would give 512 s and is cut to 300 s.
    // The shift stops at 20 so that a long run of failures cannot overflow it.
    int beyond = record.failures - freeFailures + 1;
    if (beyond > 0) {
        auto delay = limits_.firstDelay * (1LL << std::min(beyond - 1, 20));
        record.lockedUntil = now + std::min<Clock::duration>(delay, limits_.longestDelay);
    }
}

void LoginThrottle::failed(const std::string& account, const std::string& address)
{
    std::lock_guard lock(mutex_);
    auto now = now_();
    count(accounts_, account, limits_.freeFailuresPerAccount, now);
    count(addresses_, address, limits_.freeFailuresPerAddress, now);
}

void LoginThrottle::succeeded(const std::string& account)
{
    std::lock_guard lock(mutex_);
    // The address keeps its count, so one good login does not wipe out failures on other accounts
    // from the same place.
    accounts_.erase(account);
}

} // namespace zel::mivexd
