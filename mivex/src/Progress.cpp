#include "Progress.h"

#include "Streams.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>

namespace zel::mivex::cli {

namespace {

/// Bytes read and written by the process so far: rchar plus wchar.
unsigned long long transferredBytes()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    unsigned long long value = 0;
    unsigned long long total = 0;
    while (io >> key >> value)
        if (key == "rchar:" || key == "wchar:")
            total += value;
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
    do {
        writeToStandardError("\rmivex: " + label_ + ": " +
                             formatByteCount(transferredBytes() - start) + " transferred\033[K");
    } while (!wake_.wait_for(lock, 250ms, [this] { return done_; }));
    writeToStandardError("\r\033[K");
}

} // namespace zel::mivex::cli
