/*
 * Runs queued jobs on a fixed set of threads, each with a SoapEndpoint of its own. Threads sleep
 * on ready_ until there is a job or the pool is finishing; finish sleeps on idle_ until nothing is
 * queued or running.
 */
#include "WorkerPool.h"

namespace zel::mivexd {

WorkerPool::WorkerPool(int threads, SoapLimits limits)
{
    for (int i = 0; i < threads; ++i)
        threads_.emplace_back([this, limits] { work(limits); });
}

WorkerPool::~WorkerPool()
{
    {
        std::lock_guard lock(mutex_);
        finishing_ = true;
        finished_ = finished_ || (jobs_.empty() && running_ == 0);
    }
    ready_.notify_all();
    for (auto& thread : threads_) {
        if (finished_)
            thread.join();
        else
            thread.detach();
    }
}

void WorkerPool::submit(Job job)
{
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
}

bool WorkerPool::finish(std::chrono::steady_clock::duration timeout)
{
    std::unique_lock lock(mutex_);
    finishing_ = true;
    ready_.notify_all();
    finished_ = idle_.wait_for(lock, timeout, [&] { return jobs_.empty() && running_ == 0; });
    return finished_;
}

void WorkerPool::work(SoapLimits limits)
{
    SoapEndpoint endpoint(limits);
    std::unique_lock lock(mutex_);
    for (;;) {
        ready_.wait(lock, [&] { return finishing_ || !jobs_.empty(); });
        // An empty queue here means finishing; jobs still queued are run first.
        if (jobs_.empty())
            return;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        ++running_;
        lock.unlock();
        job(endpoint);
        // Destroys the job and its captures outside the lock, and before it counts as ended.
        job = nullptr;
        lock.lock();
        --running_;
        if (jobs_.empty() && running_ == 0)
            idle_.notify_all();
    }
}

} // namespace zel::mivexd
