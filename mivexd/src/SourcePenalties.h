#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zel::mivexd {

/// What a login that has to wait is told: not when it may try again.
inline constexpr const char* kTooManyFailedLogins = "too many failed logins; try again later";

/// An address or a block of them: "192.0.2.7", "10.0.0.0/8", "2001:db8::/32".
struct AddressBlock
{
    std::array<std::uint8_t, 16> bytes{}; ///< IPv4 as mapped into IPv6
    int prefix = 128;                     ///< leading bits that count

    /// Throws std::invalid_argument for text that is no address or block.
    static AddressBlock parse(const std::string& text);
    bool contains(const std::string& address) const;
};

struct PenaltyLimits
{
    /// Failed logins of one account from one address before each further
    /// attempt of that pair waits.
    int failuresPerPair = 5;
    /// Failed logins from one address, of any accounts, before each further
    /// login from it waits.
    int failuresPerAddress = 20;
    /// Tokens naming no session that one address may send per minute
    /// before every token from it is refused for a while.
    int wrongTokensPerMinute = 100;
    /// The first wait; each further failure doubles it, up to the longest.
    std::chrono::milliseconds firstDelay{1000};
    std::chrono::milliseconds longestDelay{10 * 60 * 1000};
    /// A record without failures for this long is forgotten.
    std::chrono::minutes forgetAfter{15};
    /// IPv6 addresses count by their first this many bits (a /64 is what
    /// one client usually has).
    int ipv6Bits = 64;
    /// Addresses that are shared by many clients (a NAT gateway, a reverse
    /// proxy): never penalized as a whole, only account by account.
    std::vector<AddressBlock> exempt;
    std::size_t maxTracked = 100000;
};

/// Makes guessing slow for whoever guesses, and only for them, as
/// OpenSSH's per-source penalties do: a failed login costs the address it
/// came from and the pair of account and address, with a wait that doubles
/// with each failure beyond the free ones; tokens that name no session cost
/// their address. No remote party can lock an account for anyone else.
/// A login counts as failed from the moment it is begun until it has
/// succeeded, so that attempts in parallel cannot pass the limit while
/// their passwords are being checked. A refusal never says how long the
/// wait is. The tables are bounded in size.
class SourcePenalties
{
public:
    using Clock = std::chrono::steady_clock;
    using Limits = PenaltyLimits;

    explicit SourcePenalties(Limits limits = Limits(),
                             std::function<Clock::time_point()> now = Clock::now);

    /// A login whose password is being checked: a failure unless
    /// succeeded() is called before it ends.
    class Attempt
    {
    public:
        Attempt(Attempt&& other) noexcept;
        Attempt& operator=(Attempt&&) = delete;
        Attempt(const Attempt&) = delete;
        ~Attempt();
        void succeeded();

    private:
        friend class SourcePenalties;
        Attempt(SourcePenalties* owner, std::string pair, std::string address);
        SourcePenalties* owner_;
        std::string pair_, address_;
    };

    /// Begins a login of `account` from `address`; none when it must wait.
    std::optional<Attempt> beginLogin(const std::string& account, const std::string& address);
    /// Whether tokens from this address are refused now, whatever they name.
    bool refusesTokensFrom(const std::string& address);
    /// A token from this address named no session.
    void wrongToken(const std::string& address);

private:
    struct Record
    {
        int failures = 0;
        int inFlight = 0;
        Clock::time_point last;
        Clock::time_point lockedUntil;
        Clock::time_point windowStart; ///< of the wrong tokens counted in `failures`
        int level = 0;                 ///< token penalties so far
    };
    using Records = std::unordered_map<std::string, Record>;

    std::string sourceOf(const std::string& address) const;
    bool exempt(const std::string& address) const;
    Record& record(Records& records, const std::string& key, Clock::time_point now);
    static bool admits(const Record& record, int free, Clock::time_point now);
    void end(const std::string& pair, const std::string& address, bool success);
    void fail(Record& record, int free, Clock::time_point now) const;
    Clock::duration delay(int beyond) const;

    const Limits limits_;
    const std::function<Clock::time_point()> now_;
    std::mutex mutex_;
    Records pairs_;
    Records addresses_;
    Records tokens_;
};

} // namespace zel::mivexd
