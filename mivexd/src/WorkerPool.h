#pragma once

#include "SoapEndpoint.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zel::mivexd {

/// The threads that compute replies. Each has a SOAP runtime of its own;
/// a job gets the one of the thread that runs it. Jobs never wait for a
/// client: requests arrive whole, and replies leave through the event loop.
class WorkerPool
{
public:
    using Job = std::function<void(SoapEndpoint&)>;

    WorkerPool(int threads, SoapLimits limits);
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    /// Joins the threads if every job has ended, else leaves them behind.
    ~WorkerPool();

    void submit(Job job);
    /// Ends the threads once the jobs submitted so far are done; false
    /// when some are still running after `timeout`.
    bool finish(std::chrono::steady_clock::duration timeout);

private:
    void work(SoapLimits limits);

    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable idle_;
    std::deque<Job> jobs_;
    std::size_t running_ = 0;
    bool finishing_ = false;
    bool finished_ = false;
    std::vector<std::thread> threads_;
};

} // namespace zel::mivexd
