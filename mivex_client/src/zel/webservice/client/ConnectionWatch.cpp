#include "zel/webservice/client/ConnectionWatch.h"

#include <openssl/ssl.h>

#include <sys/socket.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace zel::webservice::client {

namespace {

thread_local ConnectionWatch::SetUp* currentSetUp = nullptr;

/// The sockets whose set-up is watched, each with its deadline, and the
/// thread that cuts them when it passes.
class Watcher
{
public:
    static Watcher& instance()
    {
        // Lives until the process ends: set-ups may run until then.
        static Watcher* watcher = new Watcher;
        return *watcher;
    }

    void watch(int socket, ConnectionWatch::Clock::time_point deadline, std::atomic<bool>* cut)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!thread_.joinable())
            thread_ = std::thread([this] { run(); });
        watched_[socket] = Entry{deadline, cut};
        changed_.notify_one();
    }

    void unwatch(int socket) noexcept
    {
        std::lock_guard<std::mutex> lock(mutex_);
        watched_.erase(socket);
    }

private:
    struct Entry
    {
        ConnectionWatch::Clock::time_point deadline;
        std::atomic<bool>* cut; // the set-up's flag
    };

    void run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            auto next = ConnectionWatch::Clock::time_point::max();
            const auto now = ConnectionWatch::Clock::now();
            for (auto it = watched_.begin(); it != watched_.end();) {
                if (it->second.deadline <= now) {
                    ::shutdown(it->first, SHUT_RDWR);
                    *it->second.cut = true;
                    it = watched_.erase(it);
                } else {
                    next = std::min(next, it->second.deadline);
                    ++it;
                }
            }
            if (next == ConnectionWatch::Clock::time_point::max())
                changed_.wait(lock);
            else
                changed_.wait_until(lock, next);
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int, Entry> watched_;
    std::thread thread_;
};

} // namespace

void ConnectionWatch::onTlsState(const SSL* ssl, int where, int)
{
    ConnectionWatch::SetUp* setUp = currentSetUp;
    if (!setUp || !(where & SSL_CB_HANDSHAKE_START))
        return;
    const int socket = SSL_get_fd(ssl);
    if (socket < 0 || socket == setUp->socket_)
        return;
    setUp->socket_ = socket;
    Watcher::instance().watch(socket, setUp->deadline_, &setUp->cut_);
}

ConnectionWatch::SetUp::SetUp(Clock::time_point deadline)
    : deadline_(deadline), previous_(currentSetUp)
{
    currentSetUp = this;
}

ConnectionWatch::SetUp::~SetUp()
{
    if (socket_ >= 0)
        Watcher::instance().unwatch(socket_);
    currentSetUp = previous_;
}

void ConnectionWatch::attachTo(ssl_ctx_st* ctx)
{
    SSL_CTX_set_info_callback(ctx, onTlsState);
}

void ConnectionWatch::closing(int socket) noexcept
{
    if (currentSetUp && currentSetUp->socket_ == socket) {
        Watcher::instance().unwatch(socket);
        currentSetUp->socket_ = -1;
    }
}

} // namespace zel::webservice::client
