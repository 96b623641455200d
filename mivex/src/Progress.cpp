#include "Progress.h"

#include "Streams.h"

#include <dirent.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace zel::mivex::cli {

namespace {

/// Bytes that the process's TCP connections have carried so far: sent and
/// acknowledged, and received. The kernel counts them per socket (TCP_INFO);
/// the connections are those among the process's open descriptors.
unsigned long long transferredBytes()
{
    unsigned long long total = 0;
    DIR* descriptors = ::opendir("/proc/self/fd");
    if (!descriptors)
        return 0;
    while (const dirent* entry = ::readdir(descriptors)) {
        const int fd = std::atoi(entry->d_name);
        if (fd <= STDERR_FILENO || fd == ::dirfd(descriptors))
            continue;
        tcp_info info{};
        socklen_t length = sizeof info;
        if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0
            && length >= offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
            total += info.tcpi_bytes_acked + info.tcpi_bytes_received;
    }
    ::closedir(descriptors);
    return total;
}

void writeToStandardError(const std::string& text)
{
    try {
        writeAll(STDERR_FILENO, text, "standard error");
    } catch (...) {
        // A progress line that cannot be shown is no failure of the call.
    }
}

} // namespace

std::string formatByteCount(unsigned long long bytes)
{
    const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    while (value >= 1024 && unit + 1 < std::size(units)) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    if (unit == 0)
        std::snprintf(text, sizeof text, "%llu bytes", bytes);
    else
        std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

TransferProgress::TransferProgress(std::string label) : label_(std::move(label))
{
    if (isTerminal(STDERR_FILENO))
        thread_ = std::thread([this] { run(); });
}

TransferProgress::~TransferProgress()
{
    if (!thread_.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void TransferProgress::run()
{
    using namespace std::chrono_literals;
    const unsigned long long start = transferredBytes();
    std::unique_lock<std::mutex> lock(mutex_);
    if (wake_.wait_for(lock, 1s, [this] { return done_; }))
        return;
    unsigned long long shown = 0;
    do {
        // A connection that has closed meanwhile drops out of the sum; the
        // line never goes back.
        const unsigned long long now = transferredBytes();
        shown = std::max(shown, now > start ? now - start : 0);
        writeToStandardError("\rmivex: " + label_ + ": " + formatByteCount(shown)
                             + " transferred\033[K");
    } while (!wake_.wait_for(lock, 250ms, [this] { return done_; }));
    writeToStandardError("\r\033[K");
}

} // namespace zel::mivex::cli
