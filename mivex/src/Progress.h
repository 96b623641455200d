#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace zel::mivex::cli {

/// "12.3 MiB" and the like, for the progress line.
std::string formatByteCount(unsigned long long bytes);

/// A progress line on standard error while one long exchange runs: the bytes
/// the process has sent and received so far, redrawn in place. It appears only
/// when standard error is a terminal and the exchange takes longer than a
/// second, so short calls and scripts see nothing; it is erased at the end.
///
/// The client library gives no progress of its own, so the counts are what
/// the process's TCP connections have carried (the kernel's TCP_INFO of each
/// socket), which during the exchange is the transfer itself.
class TransferProgress
{
public:
    explicit TransferProgress(std::string label);
    ~TransferProgress();
    TransferProgress(const TransferProgress&) = delete;
    TransferProgress& operator=(const TransferProgress&) = delete;

private:
    void run();

    const std::string label_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

} // namespace zel::mivex::cli
