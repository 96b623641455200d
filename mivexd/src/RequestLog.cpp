#include "RequestLog.h"

#include "Metrics.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace zel::mivexd {

namespace {

std::string printable(const std::string& text)
{
    std::string out;
    for (unsigned char c : text)
        out += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
    return out.empty() ? "-" : out;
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
    static const bool journal = standardErrorIsTheJournal();
    const std::string line = (journal ? std::string() : timeStamp()) + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void logRequest(const std::string& peer, const RequestRecord& record,
                std::chrono::steady_clock::duration taken)
{
    Metrics::instance().record(record, taken);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(taken).count();
    std::string by = record.account.empty() ? std::string() : " by " + printable(record.account);
    logLine("mivexd: " + printable(peer) + " " + printable(record.operation) + " "
            + printable(record.outcome) + by + " " + std::to_string(ms) + " ms");
}

} // namespace zel::mivexd
