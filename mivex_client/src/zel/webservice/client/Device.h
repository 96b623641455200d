#pragma once

#include "zel/core/Thread.h"
#include "zel/webservice/Descriptor.h"
#include "zel/webservice/client/ExchangeCancel.h"

#include <atomic>
#include <mutex>
#include <string>

namespace zel::webservice::client {

class SoapCache;

/// Whether an open session is kept alive by a thread of its own.
enum class KeepAlive { On, Off };
/// What a failed keep-alive exchange does to the session.
enum class OnKeepAliveFailure { Close, StayOpen };

/// One session on one device of the service, kept alive by a thread of its
/// own; the threads and the once-per-session close are described in
/// mivex_client/README.md ("Threads"). The `closed` hook runs after the
/// exchange's context is back in the pool, so it may release the device,
/// even on the keep-alive thread.
///
/// A subclass whose hooks use its own members calls `close()` first in its
/// destructor, so that the keep-alive thread has ended before they go.
class Device : public core::Thread
{
public:
    Device(const Descriptor& descriptor, SoapCache* cache);
    virtual ~Device();

    /// Opens the session without credentials. Throws WebServiceException.
    /// When the service has opened it but the device cannot go on (no
    /// keep-alive thread can be made, the `opened` hook throws), the session
    /// is closed on the service again and that exception passes on.
    void open(KeepAlive keepAlive, int access, CancelHandle cancel = {});
    /// Opens the session with an account; throws as `open` does.
    void openAuthenticated(const std::string& user, const std::string& password,
                           KeepAlive keepAlive, int access, CancelHandle cancel = {});
    /// Stops the keep-alive thread and closes the session if it is open.
    /// The exchanges of these three run under the token of `cancel`.
    /// Throws nothing of its own (a failed exchange, no memory for one); only
    /// what the `closed` hook throws passes on.
    void close(CancelHandle cancel = {});
    /// One "zdev:keepAlive" exchange; true on success.
    bool keepAlive(OnKeepAliveFailure onFailure);
    bool isOpen() const { return open_; }

    const Descriptor& descriptor() const { return descriptor_; }
    int token() const { return token_; }

protected:
    void run() override;

    virtual void initialize() {}
    virtual void opened() {}
    /// Runs once per closed session, on the closing thread.
    virtual void closed() {}
    virtual void shutdown() {}

    SoapCache& cache() const { return *cache_; }

private:
    template <typename Call>
    void openWith(KeepAlive keepAlive, CancelHandle cancel, Call call);
    /// Sends "zdev:close" for the token; its outcome is not used.
    void sendClose(CancelHandle cancel) noexcept;

    std::atomic<bool> open_{false};
    int token_ = 0;
    SoapCache* cache_;
    Descriptor descriptor_;
    KeepAlive keepAlive_ = KeepAlive::Off;
    std::mutex closeMutex_; // makes the open-to-closed step happen once
};

} // namespace zel::webservice::client
