#include "zel/webservice/client/ConnectionWatch.h"

#include "stdsoap2.h"

#include <openssl/ssl.h>

#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace zel::webservice::client {

namespace {

/// The slot of an SSL object that names the context it belongs to.
int contextIndex()
{
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

/// The set-ups under way, by context, and the sockets whose set-up is
/// watched, each with its deadline; its thread cuts them when it passes.
/// Everything is kept under one lock, so a set-up that ends and a socket
/// that closes leave the watch before the watcher could reach them.
class Watcher
{
public:
    using Clock = ConnectionWatch::Clock;
    using SetUp = ConnectionWatch::SetUp;

    static Watcher& instance()
    {
        // Lives until the process ends: set-ups may run until then.
        static Watcher* watcher = new Watcher;
        return *watcher;
    }

    void begin(const SetUp* setUp, const soap* context, Clock::time_point deadline,
               std::atomic<bool>* cut)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        setUps_[context].push_back(Running{setUp, deadline, cut, -1});
    }

    void end(const SetUp* setUp, const soap* context) noexcept
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = setUps_.find(context);
        if (found == setUps_.end())
            return;
        std::vector<Running>& running = found->second;
        const auto own = std::find_if(running.begin(), running.end(),
                                      [&](const Running& r) { return r.setUp == setUp; });
        if (own == running.end())
            return;
        const auto watched = watched_.find(own->socket);
        if (watched != watched_.end() && watched->second.owner == setUp)
            watched_.erase(watched);
        running.erase(own);
        if (running.empty())
            setUps_.erase(found);
    }

    /// The handshake of `context` begins on `socket`: watched until the
    /// deadline of the set-up under way.
    void watch(const soap* context, int socket)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = setUps_.find(context);
        if (found == setUps_.end())
            return;
        Running& current = found->second.back();
        if (current.socket == socket)
            return;
        if (!thread_.joinable())
            thread_ = std::thread([this] { run(); });
        current.socket = socket;
        watched_[socket] = Watched{current.deadline, current.cut, current.setUp};
        changed_.notify_one();
    }

    void closing(int socket) noexcept
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto watched = watched_.find(socket);
        if (watched == watched_.end())
            return;
        for (auto& [context, running] : setUps_)
            for (Running& r : running)
                if (r.setUp == watched->second.owner && r.socket == socket)
                    r.socket = -1;
        watched_.erase(watched);
    }

private:
    struct Running
    {
        const SetUp* setUp;
        Clock::time_point deadline;
        std::atomic<bool>* cut; // the set-up's flag
        int socket;             // of its handshake, once one began
    };
    struct Watched
    {
        Clock::time_point deadline;
        std::atomic<bool>* cut;
        const SetUp* owner;
    };

    void run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            auto next = Clock::time_point::max();
            const auto now = Clock::now();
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
            if (next == Clock::time_point::max())
                changed_.wait(lock);
            else
                changed_.wait_until(lock, next);
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<const soap*, std::vector<Running>> setUps_;
    std::map<int, Watched> watched_;
    std::thread thread_;
};

} // namespace

void ConnectionWatch::onTlsState(const SSL* ssl, int where, int)
{
    if (!(where & SSL_CB_HANDSHAKE_START))
        return;
    const auto* context = static_cast<const soap*>(SSL_get_ex_data(ssl, contextIndex()));
    const int socket = SSL_get_fd(ssl);
    if (context && socket >= 0)
        Watcher::instance().watch(context, socket);
}

ConnectionWatch::SetUp::SetUp(soap* context, Clock::time_point deadline) : context_(context)
{
    Watcher::instance().begin(this, context_, deadline, &cut_);
    handshakeBegins(context_);
}

ConnectionWatch::SetUp::~SetUp()
{
    Watcher::instance().end(this, context_);
}

void ConnectionWatch::attachTo(ssl_ctx_st* ctx)
{
    SSL_CTX_set_info_callback(ctx, onTlsState);
}

void ConnectionWatch::handshakeBegins(soap* context)
{
    // The slot names the context for as long as the SSL object lives, which
    // is never longer than the context: a handshake outside any set-up finds
    // none under way and is not watched.
    if (context->ssl)
        SSL_set_ex_data(context->ssl, contextIndex(), context);
}

void ConnectionWatch::closing(int socket) noexcept
{
    Watcher::instance().closing(socket);
}

} // namespace zel::webservice::client
