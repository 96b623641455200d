/*
 * Keeps a process-wide table from context to its current socket and cancel token, guarded by one
 * mutex. Leases set and clear the token, the transport reports sockets as they open and close, and
 * cancel() walks the table to shut down the sockets under its token. An entry outlives its lease,
 * because a kept-alive connection stays open between leases, and goes only with forget().
 */
#include "zel/webservice/client/ExchangeCancel.h"

#include <sys/socket.h>

#include <mutex>
#include <unordered_map>

namespace zel::webservice::client {

namespace {

struct Lease
{
    int socket = -1;
    CancelToken* token = nullptr; ///< while a lease runs under one
};

std::mutex& registryMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::unordered_map<soap*, Lease>& registry()
{
    static auto* leases = new std::unordered_map<soap*, Lease>; // used until exit
    return *leases;
}

// Shuts down without closing: the descriptor stays with its owner, so its number cannot be reused
// while the table still holds it.
void cut(const Lease& lease)
{
    if (lease.socket >= 0)
        ::shutdown(lease.socket, SHUT_RDWR);
}

} // namespace

void ExchangeCancel::leaseBegins(soap* context, CancelHandle cancel) noexcept
{
    std::lock_guard<std::mutex> lock(registryMutex());
    try {
        // Finds the entry of an earlier lease, with the socket of its kept connection, or makes
        // one with socket -1.
        Lease& lease = registry()[context];
        lease.token = cancel.token();
        if (lease.token && lease.token->isCancelled())
            cut(lease);
    } catch (...) {
        // No memory for the entry: this exchange cannot be cancelled.
    }
}

void ExchangeCancel::leaseEnds(soap* context) noexcept
{
    std::lock_guard<std::mutex> lock(registryMutex());
    auto found = registry().find(context);
    if (found != registry().end())
        found->second.token = nullptr;
}

void ExchangeCancel::forget(soap* context) noexcept
{
    std::lock_guard<std::mutex> lock(registryMutex());
    registry().erase(context);
}

bool ExchangeCancel::isCancelled(soap* context) noexcept
{
    std::lock_guard<std::mutex> lock(registryMutex());
    auto found = registry().find(context);
    return found != registry().end() && found->second.token && found->second.token->isCancelled();
}

bool ExchangeCancel::socketOpened(soap* context, int socket) noexcept
{
    std::lock_guard<std::mutex> lock(registryMutex());
    auto found = registry().find(context);
    if (found == registry().end())
        return true; // not leased here (a test's own context)
    // Flag and socket change under the same lock, so a cancel either came earlier and is seen
    // here, or comes later and finds the socket recorded.
    if (found->second.token && found->second.token->isCancelled())
        return false;
    found->second.socket = socket;
    return true;
}

void ExchangeCancel::socketClosing(soap* context, int socket) noexcept
{
    std::lock_guard<std::mutex> lock(registryMutex());
    auto found = registry().find(context);
    // Compared first, so that closing some other descriptor does not erase the record of the
    // current one.
    if (found != registry().end() && found->second.socket == socket)
        found->second.socket = -1;
}

void ExchangeCancel::cancel(CancelToken& token) noexcept
{
    std::lock_guard<std::mutex> lock(registryMutex());
    token.cancelled_ = true;
    // One token may cover several contexts at once, so the walk does not stop at the first match.
    for (const auto& [context, lease] : registry())
        if (lease.token == &token)
            cut(lease);
}

} // namespace zel::webservice::client
