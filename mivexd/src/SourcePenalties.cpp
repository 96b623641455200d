/*
 * Slows down the guessing of passwords and tokens by counting failures per source and answering
 * them with waits that double. beginLogin checks a record for account and source together and,
 * unless the address is exempt, one for the source alone; it counts the attempt as in flight there
 * and hands out an Attempt, which reports its result to end() once, from succeeded() or its
 * destructor. Wrong tokens have a table of their own, filled by wrongToken and read by
 * refusesTokensFrom. One mutex guards the three tables; the limits are constant and read without
 * it.
 */
#include "SourcePenalties.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace zel::mivexd {

namespace {

/// The address as 16 bytes, IPv4 mapped into IPv6; none if it is no address.
std::optional<std::array<std::uint8_t, 16>> addressBytes(const std::string& text)
{
    std::array<std::uint8_t, 16> bytes{};
    in_addr v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        bytes[10] = bytes[11] = 0xFF;
        std::memcpy(&bytes[12], &v4, 4);
        return bytes;
    }
    if (::inet_pton(AF_INET6, text.c_str(), bytes.data()) == 1)
        return bytes;
    return std::nullopt;
}

bool isMappedIpv4(const std::array<std::uint8_t, 16>& bytes)
{
    static const std::uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::memcmp(bytes.data(), prefix, 12) == 0;
}

// Compares whole bytes while at least 8 bits remain, then the leading rest of one more. For 108
// bits that is 13 full bytes and then the mask 0xF0; 0 bits match everything.
bool samePrefix(const std::array<std::uint8_t, 16>& a, const std::array<std::uint8_t, 16>& b,
                int bits)
{
    for (int i = 0; bits > 0; ++i, bits -= 8) {
        const auto mask = static_cast<std::uint8_t>(bits >= 8 ? 0xFF : 0xFF << (8 - bits));
        if ((a[static_cast<std::size_t>(i)] & mask) != (b[static_cast<std::size_t>(i)] & mask))
            return false;
    }
    return true;
}

} // namespace

AddressBlock AddressBlock::parse(const std::string& text)
{
    const auto slash = text.find('/');
    auto bytes = addressBytes(text.substr(0, slash));
    if (!bytes)
        throw std::invalid_argument("not an address: " + text);
    AddressBlock block;
    block.bytes = *bytes;
    const bool v4 = isMappedIpv4(*bytes) && text.find(':') == std::string::npos;
    const int most = v4 ? 32 : 128;
    int prefix = most;
    if (slash != std::string::npos) {
        const std::string bits = text.substr(slash + 1);
        // At most three digits get as far as std::stoi, so it can neither overflow nor meet a sign
        // or a blank.
        if (bits.empty() || bits.size() > 3
            || !std::all_of(bits.begin(), bits.end(), [](char c) { return c >= '0' && c <= '9'; })
            || std::stoi(bits) > most)
            throw std::invalid_argument("not an address block: " + text);
        prefix = std::stoi(bits);
    }
    block.prefix = v4 ? prefix + 96 : prefix;
    return block;
}

bool AddressBlock::contains(const std::string& address) const
{
    auto other = addressBytes(address);
    return other && samePrefix(bytes, *other, prefix);
}

SourcePenalties::SourcePenalties(Limits limits, std::function<Clock::time_point()> now)
    : limits_(std::move(limits)), now_(std::move(now))
{
}

// The key an address is counted under. IPv4 addresses, and text that is no address, stand for
// themselves; with 64 bits, 2001:db8:1:2:3:4:5:6 becomes "2001:db8:1:2::/64".
std::string SourcePenalties::sourceOf(const std::string& address) const
{
    auto bytes = addressBytes(address);
    if (!bytes || isMappedIpv4(*bytes))
        return address;
    // One client usually has a whole block of IPv6 addresses.
    for (int bit = std::max(0, limits_.ipv6Bits); bit < 128; ++bit)
        (*bytes)[static_cast<std::size_t>(bit / 8)] &=
            static_cast<std::uint8_t>(~(0x80 >> (bit % 8)));
    char text[INET6_ADDRSTRLEN];
    ::inet_ntop(AF_INET6, bytes->data(), text, sizeof text);
    return std::string(text) + "/" + std::to_string(limits_.ipv6Bits);
}

bool SourcePenalties::exempt(const std::string& address) const
{
    return std::any_of(limits_.exempt.begin(), limits_.exempt.end(),
                       [&](const AddressBlock& block) { return block.contains(address); });
}

// Finds or creates the record for a key; the caller holds mutex_. The reference lasts until that
// record is erased, so a later call on another table leaves it valid.
SourcePenalties::Record& SourcePenalties::record(Records& records, const std::string& key,
                                                 Clock::time_point now)
{
    auto it = records.find(key);
    if (it != records.end()) {
        Record& found = it->second;
        // Starting afresh drops lockedUntil too, so a wait holds in full only while longestDelay
        // stays below forgetAfter, as 10 and 15 minutes do by default.
        if (found.inFlight == 0 && now - found.last >= limits_.forgetAfter)
            found = Record{};
        return found;
    }
    if (records.size() >= limits_.maxTracked) {
        // Full: forget what is quiet; if nothing is, the oldest.
        for (auto r = records.begin(); r != records.end();)
            r = r->second.inFlight == 0 && now - r->second.last >= limits_.forgetAfter
                    ? records.erase(r)
                    : std::next(r);
        // The oldest record goes even with an attempt in flight, which is why end() accepts that a
        // key is gone.
        if (records.size() >= limits_.maxTracked)
            records.erase(
                std::min_element(records.begin(), records.end(), [](const auto& a, const auto& b) {
                    return a.second.last < b.second.last;
                }));
    }
    return records[key];
}

// Attempts in flight count like failures. With 5 free and 3 failed, a second parallel attempt is
// admitted (3 + 1 < 5), but a third is not (3 + 2).
bool SourcePenalties::admits(const Record& record, int free, Clock::time_point now)
{
    // Past the free failures, one attempt at a time, once the wait is over.
    return now >= record.lockedUntil
           && (record.failures + record.inFlight < free || record.inFlight == 0);
}

SourcePenalties::Clock::duration SourcePenalties::delay(int beyond) const
{
    // With the default limits, 0 gives 1 s, 1 gives 2 s and 9 gives 512 s; 10 would give 1024 s
    // and is cut to 600 s. The clamp keeps the shift from overflowing.
    auto wait = limits_.firstDelay * (1LL << std::clamp(beyond, 0, 20));
    return std::min<Clock::duration>(wait, limits_.longestDelay);
}

void SourcePenalties::fail(Record& record, int free, Clock::time_point now) const
{
    record.failures++;
    record.last = now;
    // The last free failure already starts a wait: with 5 free, the fifth costs delay(0) and the
    // sixth delay(1).
    if (record.failures >= free)
        record.lockedUntil = now + delay(record.failures - free);
}

std::optional<SourcePenalties::Attempt> SourcePenalties::beginLogin(const std::string& account,
                                                                    const std::string& address)
{
    std::lock_guard lock(mutex_);
    const auto now = now_();
    const std::string source = sourceOf(address);
    const std::string pair = account + '\n' + source;
    Record& byPair = record(pairs_, pair, now);
    if (!admits(byPair, limits_.failuresPerPair, now))
        return std::nullopt;
    const bool shared = exempt(address);
    if (!shared) {
        Record& bySource = record(addresses_, source, now);
        if (!admits(bySource, limits_.failuresPerAddress, now))
            return std::nullopt;
        // Nothing is counted before both checks have passed, so a refused login leaves no attempt
        // in flight that nobody would end.
        bySource.inFlight++;
        bySource.last = now;
    }
    byPair.inFlight++;
    byPair.last = now;
    // An empty source tells end() to leave the address table alone, since an exempt address was
    // not counted there.
    return Attempt(this, pair, shared ? std::string() : source);
}

void SourcePenalties::end(const std::string& pair, const std::string& source, bool success)
{
    std::lock_guard lock(mutex_);
    const auto now = now_();
    auto settle = [&](Records& records, const std::string& key, int free, bool forget) {
        auto it = records.find(key);
        if (it == records.end())
            return;
        // If the record was evicted and made anew in the meantime, it may not include this
        // attempt; the floor keeps the count from going negative.
        it->second.inFlight = std::max(0, it->second.inFlight - 1);
        if (!success)
            fail(it->second, free, now);
        else if (forget && it->second.inFlight == 0)
            records.erase(it);
    };
    // Success clears the pair once no other attempt of it is running. The address keeps its
    // failures, so logging in to one account does not wipe out guesses at others.
    settle(pairs_, pair, limits_.failuresPerPair, true);
    if (!source.empty())
        settle(addresses_, source, limits_.failuresPerAddress, false);
}

bool SourcePenalties::refusesTokensFrom(const std::string& address)
{
    if (exempt(address))
        return false;
    std::lock_guard lock(mutex_);
    // A plain lookup, so that asking about an address never creates a record or evicts one.
    auto it = tokens_.find(sourceOf(address));
    return it != tokens_.end() && now_() < it->second.lockedUntil;
}

void SourcePenalties::wrongToken(const std::string& address)
{
    if (exempt(address))
        return;
    std::lock_guard lock(mutex_);
    const auto now = now_();
    Record& r = record(tokens_, sourceOf(address), now);
    if (now - r.windowStart >= std::chrono::minutes(1)) {
        r.windowStart = now;
        r.failures = 0;
    }
    r.last = now;
    // With a limit of 100, the 101st wrong token within the window starts the penalty.
    if (++r.failures > limits_.wrongTokensPerMinute && now >= r.lockedUntil) {
        // Each penalty of a guesser waits longer than the one before.
        r.lockedUntil = now + delay(r.level++);
        // The next window opens when the penalty ends. The level stays until the record is
        // forgotten or evicted, so the second penalty lasts 2 s after a first of 1 s.
        r.windowStart = r.lockedUntil;
        r.failures = 0;
    }
}

SourcePenalties::Attempt::Attempt(SourcePenalties* owner, std::string pair, std::string address)
    : owner_(owner), pair_(std::move(pair)), address_(std::move(address))
{
}

SourcePenalties::Attempt::Attempt(Attempt&& other) noexcept
    : owner_(other.owner_), pair_(std::move(other.pair_)), address_(std::move(other.address_))
{
    // Without this the moved-from object would report a failure as well. beginLogin still holds
    // mutex_ when its temporary dies, so that call to end() would lock the mutex twice.
    other.owner_ = nullptr;
}

SourcePenalties::Attempt::~Attempt()
{
    if (owner_)
        owner_->end(pair_, address_, false);
}

void SourcePenalties::Attempt::succeeded()
{
    if (owner_)
        owner_->end(pair_, address_, true);
    // Keeps the destructor from reporting the same attempt again as a failure.
    owner_ = nullptr;
}

} // namespace zel::mivexd
