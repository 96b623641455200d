#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace zel::mivexd {

struct LoginLimits
{
    // After this many failures in a row, the next attempt waits.
    int freeFailuresPerAccount = 5;
    int freeFailuresPerAddress = 20;
    std::chrono::milliseconds firstDelay{1000};
    std::chrono::milliseconds longestDelay{5 * 60 * 1000};
    std::chrono::minutes forgetAfter{15};
    std::size_t maxTracked = 100000;
};

/// Makes guessing passwords slow: after a few failed logins for an account,
/// or from an address, further attempts for it (right or wrong) are turned
/// down at once for a while, and the while doubles with every further
/// failure. A successful login clears its account's count; failures are
/// forgotten after a quiet spell. The table is bounded in size.
class LoginThrottle
{
public:
    using Clock = std::chrono::steady_clock;

    using Limits = LoginLimits;

    explicit LoginThrottle(Limits limits = Limits(),
                           std::function<Clock::time_point()> now = Clock::now);

    /// How long the account from this address must still wait; zero: it may try now.
    Clock::duration wait(const std::string& account, const std::string& address);
    void failed(const std::string& account, const std::string& address);
    void succeeded(const std::string& account);

private:
    struct Record
    {
        int failures = 0;
        Clock::time_point last;
        Clock::time_point lockedUntil;
    };
    using Records = std::unordered_map<std::string, Record>;

    Clock::duration waitFor(Records& records, const std::string& key, Clock::time_point now);
    void count(Records& records, const std::string& key, int freeFailures, Clock::time_point now);

    const Limits limits_;
    const std::function<Clock::time_point()> now_;
    std::mutex mutex_;
    Records accounts_;
    Records addresses_;
};

} // namespace zel::mivexd
