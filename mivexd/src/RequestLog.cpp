/*
 * Writes one line per request to standard error and holds back floods of like refusals.
 * logRequest() counts the request in the metrics, makes a burst key for a refusal, and stops
 * writing once that key has had its full lines within the window. What was left out is told later
 * in a count line, either when the same key comes again after the window or when flushLogBursts()
 * runs. The burst table is shared and guarded by one mutex, and text passes through
 * escapedForLog() so that a control character cannot break a line.
 */
#include "RequestLog.h"

#include "Metrics.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace zel::mivexd {

namespace {

constexpr std::size_t kClientFieldBytes = 64;
constexpr int kBurstLinesInFull = 5;
constexpr auto kBurstWindow = std::chrono::seconds(10);
// Bounds the memory that many different peers can take up; past it, new bursts are logged without
// being counted.
constexpr std::size_t kBurstsTracked = 4096;

void appendEscaped(std::string& out, unsigned char c)
{
    static const char digits[] = "0123456789ABCDEF";
    // Always four characters, so a line feed becomes \x0A; clientField() relies on that length
    // when it cuts.
    out += "\\x";
    out += digits[c >> 4];
    out += digits[c & 0x0F];
}

/// The length of the well-formed UTF-8 sequence at `text`, 0 if there is none.
std::size_t utf8Length(std::string_view text)
{
    // Needs at least one byte of text. Continuation bytes and the lead bytes 0xC0 and 0xC1, which
    // could only begin overlong forms, fall through to 0.
    const auto c = static_cast<unsigned char>(text[0]);
    std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (length == 0 || c > 0xF4 || text.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            return 0;
    const auto second = static_cast<unsigned char>(text[1]);
    if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second >= 0xA0)
        || (c == 0xF0 && second < 0x90) || (c == 0xF4 && second >= 0x90))
        return 0; // overlong, a surrogate, or beyond U+10FFFF
    if (c == 0xC2 && second < 0xA0)
        return 0; // a C1 control
    return length;
}

/// Like refusals count as one burst: the outcome up to its details.
std::string burstKey(const std::string& peer, const RequestRecord& record)
{
    const std::string& outcome = record.outcome;
    const bool refusal = outcome.rfind("refused", 0) == 0 || outcome.rfind("dropped", 0) == 0
                         || outcome.rfind("fault", 0) == 0
                         || outcome.rfind("MIVEX-ACCESSDENIED", 0) == 0;
    // An empty key means that the request is no refusal and is always logged in full.
    if (!refusal)
        return {};
    // The operation counts up to its first space and the outcome up to " (", so refusals that
    // differ only in those details share a burst. The line feeds keep the parts from running
    // together.
    return peer + '\n' + record.operation.substr(0, record.operation.find(' ')) + '\n'
           + outcome.substr(0, outcome.find(" ("));
}

struct Burst
{
    std::chrono::steady_clock::time_point start;
    // Counts all requests of the burst, those left out included.
    int lines = 0;
    std::string peer;
    std::string summary; ///< operation and outcome, as logged
};

std::mutex burstsMutex;
std::unordered_map<std::string, Burst>& bursts()
{
    static std::unordered_map<std::string, Burst> table;
    return table;
}

/// The count line of a burst that was cut short; "" when nothing was left out.
std::string countLine(const Burst& burst)
{
    // A burst of 12 gives "... and 7 more", since 5 were written in full.
    if (burst.lines <= kBurstLinesInFull)
        return {};
    return "mivexd: " + burst.peer + " " + burst.summary + " ... and "
           + std::to_string(burst.lines - kBurstLinesInFull) + " more from " + burst.peer + " in "
           + std::to_string(kBurstWindow.count()) + " s";
}

/// True when standard error is the stream that systemd connected to the
/// journal: JOURNAL_STREAM names its device and inode.
bool standardErrorIsTheJournal()
{
    const char* stream = std::getenv("JOURNAL_STREAM");
    struct stat status
    {
    };
    if (!stream || ::fstat(2, &status) != 0)
        return false;
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino) == stream;
}

std::string timeStamp()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count()
        % 1000;
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03dZ ", static_cast<int>(millis));
    return std::string(text) + fraction;
}

} // namespace

void logLine(const std::string& text)
{
    // Found out once, at the first line. The journal stamps lines itself, so a time is added only
    // for other outputs.
    static const bool journal = standardErrorIsTheJournal();
    const std::string line = (journal ? std::string() : timeStamp()) + text + "\n";
    // The line goes out in a single call, so lines from several threads do not mix within one
    // another.
    std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string escapedForLog(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7F)
                appendEscaped(out, c);
            else
                out += static_cast<char>(c);
            ++i;
        } else if (std::size_t length = utf8Length(text.substr(i))) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            appendEscaped(out, c);
            ++i;
        }
    }
    return out;
}

std::string clientField(std::string_view text)
{
    // Only the first bytes are looked at: the cost of a field stays bounded.
    std::string out = escapedForLog(text.substr(0, kClientFieldBytes + 4));
    if (out.size() <= kClientFieldBytes && text.size() <= kClientFieldBytes + 4)
        return out;
    // Cut between characters and escapes, never inside one.
    std::size_t cut = std::min(out.size(), kClientFieldBytes);
    // Steps back to the first byte of a character. When cut equals the size, out[cut] is the
    // terminating null and the loop stops at once.
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
        --cut;
    const auto escape = out.rfind("\\x", cut);
    // An escape is four long: one that begins at 62 would reach to 66, so a cut at 64 moves back
    // to 62.
    if (escape != std::string::npos && escape + 4 > cut)
        cut = escape;
    std::size_t kept = 0; // bytes of the original text that the cut keeps
    // An escape stands for one original byte, so the count advances by 4 in the output and by 1 in
    // the text. For 200 plain letters 64 are kept and "[+136 bytes]" is added.
    for (std::size_t i = 0; i < cut; ++kept)
        i += out.compare(i, 2, "\\x") == 0 ? 4 : 1;
    return out.substr(0, cut) + "[+" + std::to_string(text.size() - std::min(kept, text.size()))
           + " bytes]";
}

void logRequest(const std::string& peer, const RequestRecord& record,
                std::chrono::steady_clock::duration taken)
{
    // Before the burst check, so that requests left out of the log still count.
    Metrics::instance().record(record, taken);
    const std::string key = burstKey(peer, record);
    const std::string summary = escapedForLog(record.operation.empty() ? "-" : record.operation)
                                + " "
                                + escapedForLog(record.outcome.empty() ? "-" : record.outcome);
    if (!key.empty()) {
        std::lock_guard lock(burstsMutex);
        auto now = std::chrono::steady_clock::now();
        auto& table = bursts();
        auto it = table.find(key);
        // A burst whose window has passed is closed with its count line, and this request opens a
        // new one.
        if (it != table.end() && now - it->second.start >= kBurstWindow) {
            if (auto line = countLine(it->second); !line.empty())
                logLine(line);
            table.erase(it);
            it = table.end();
        }
        if (it == table.end() && table.size() < kBurstsTracked)
            it = table.emplace(key, Burst{now, 0, escapedForLog(peer), summary}).first;
        // The first five requests go on to be logged, the sixth and later return here. With the
        // table full and no entry, the line is written.
        if (it != table.end() && ++it->second.lines > kBurstLinesInFull)
            return;
    }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(taken).count();
    std::string by = record.account.empty() ? std::string() : " by " + clientField(record.account);
    logLine("mivexd: " + escapedForLog(peer) + " " + summary + by + " " + std::to_string(ms)
            + " ms");
}

void flushLogBursts(bool all)
{
    // Lines are gathered under the lock and written after it, so requests do not wait for this
    // output.
    std::vector<std::string> lines;
    {
        std::lock_guard lock(burstsMutex);
        auto now = std::chrono::steady_clock::now();
        auto& table = bursts();
        for (auto it = table.begin(); it != table.end();) {
            // A burst whose key never comes back is ended only here, which also frees its place in
            // the table. With `all`, bursts still within their window are ended too.
            if (!all && now - it->second.start < kBurstWindow) {
                ++it;
                continue;
            }
            lines.push_back(countLine(it->second));
            it = table.erase(it);
        }
    }
    for (const auto& line : lines)
        if (!line.empty())
            logLine(line);
}

} // namespace zel::mivexd
