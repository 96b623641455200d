#pragma once

#include <atomic>

struct soap;

namespace zel::webservice::client {

/// The mark of one piece of work (a call of the façade) that another thread
/// may abandon. Shared by the work and whoever cancels it; it must outlive
/// both.
class CancelToken
{
public:
    bool isCancelled() const { return cancelled_.load(); }

private:
    friend class ExchangeCancel;
    std::atomic<bool> cancelled_{false};
};

/// The token, if any, that the exchanges of one call run under. Handed
/// down with the call, from the façade to each lease it makes; an empty one
/// (the default) puts them under none, so that they cannot be cancelled.
class CancelHandle
{
public:
    CancelHandle() = default;
    explicit CancelHandle(CancelToken& token) : token_(&token) {}

    CancelToken* token() const { return token_; }

private:
    CancelToken* token_ = nullptr;
};

/// Knows the socket of every leased context and the token its exchange runs
/// under, so that `cancel` can cut a blocked exchange from another thread:
/// shutting the socket down ends a wait for the peer at once, and a context
/// under a cancelled token opens no new connection. Sockets are told here
/// when they are opened and before they are closed, under one lock, so a
/// cancel never reaches a descriptor that has been closed and reused.
/// Thread-safe; nothing here throws.
class ExchangeCancel
{
public:
    /// A lease of `context` begins under the token of `cancel` (if any);
    /// under a cancelled one its kept connection is cut at once.
    static void leaseBegins(soap* context, CancelHandle cancel) noexcept;
    static void leaseEnds(soap* context) noexcept;
    /// The context is destroyed.
    static void forget(soap* context) noexcept;

    /// The exchange of `context` runs under a cancelled token.
    static bool isCancelled(soap* context) noexcept;
    /// `context` has connected `socket`. False when its exchange has been
    /// cancelled meanwhile: the caller closes the socket again.
    static bool socketOpened(soap* context, int socket) noexcept;
    /// `socket` of `context` is about to be closed.
    static void socketClosing(soap* context, int socket) noexcept;

    /// Marks `token` cancelled and cuts the exchanges that run under it.
    static void cancel(CancelToken& token) noexcept;
};

} // namespace zel::webservice::client
