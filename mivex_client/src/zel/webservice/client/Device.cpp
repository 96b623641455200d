#include "zel/webservice/client/Device.h"

#include "zel/webservice/WebServiceException.h"
#include "zel/webservice/client/SoapCache.h"
#include "zel/webservice/client/SoapLease.h"

#include "soapH.h"

#include <cstdint>
#include <iostream>

namespace zel::webservice::client {

namespace {
constexpr unsigned int kPollMilliseconds = 500;
}

Device::Device(const Descriptor& descriptor, SoapCache* cache)
    : cache_(cache), descriptor_(descriptor)
{
}

Device::~Device()
{
    close();
}

template <typename Call>
void Device::openWith(KeepAlive keepAlive, CancelHandle cancel, Call call)
{
    if (open_)
        throw WebServiceException("Device already open");
    // A keep-alive thread that closed the previous session by itself may not
    // have finished that close yet; the new session's token must not be
    // written under it.
    stop();
    {
        SoapLease lease(*cache_, OnFailure::Throw, ReplySize::Small, cancel);
        call(lease);
        lease.release();
    }
    try {
        keepAlive_ = keepAlive;
        if (keepAlive == KeepAlive::On)
            start();
        opened();
    } catch (...) {
        // The service holds the session now, but it never became ours: give
        // it back there instead of leaving it to the service's time-out.
        stop();
        sendClose(cancel);
        throw;
    }
    open_ = true;
}

void Device::open(KeepAlive keepAlive, int access, CancelHandle cancel)
{
    openWith(keepAlive, cancel, [&](SoapLease& lease) {
        soap_call_zdev__open(lease.soap(), lease.endpoint(), "", descriptor_.id, access, token_);
    });
}

void Device::openAuthenticated(const std::string& user, const std::string& password,
                               KeepAlive keepAlive, int access, CancelHandle cancel)
{
    openWith(keepAlive, cancel, [&](SoapLease& lease) {
        zdev__Credentials credentials;
        credentials.user_id = user;
        credentials.user_password = password;
        soap_call_zdev__openAuthenticated(lease.soap(), lease.endpoint(), "", descriptor_.id,
                                          credentials, access, token_);
    });
}

void Device::close(CancelHandle cancel)
{
    // The owner waits for the keep-alive thread, which may be closing the
    // session itself right now; on that thread stop() does not wait.
    stop();

    {
        std::lock_guard<std::mutex> lock(closeMutex_);
        if (!open_)
            return;
        open_ = false;
    }
    sendClose(cancel);
    // After the lease: the hook may end the owner, pool included.
    closed();
}

void Device::sendClose(CancelHandle cancel) noexcept
{
    try {
        SoapLease lease(*cache_, OnFailure::Report, ReplySize::Small, cancel);
        // A reply record makes the call read the (empty) reply, so that the
        // kept-alive connection stays clean for the next exchange.
        zdev__closeResponse reply;
        soap_call_zdev__close(lease.soap(), lease.endpoint(), "", token_, &reply);
        lease.release();
    } catch (...) {
        // No memory for the exchange: the session counts as closed all the
        // same, as after a failed "zdev:close"; the service ends it by its
        // time-out.
    }
}

bool Device::keepAlive(OnKeepAliveFailure onFailure)
{
    bool ok;
    {
        SoapLease lease(*cache_, OnFailure::Report, ReplySize::Small);
        zdev__keepAliveResponse reply;
        ok = soap_call_zdev__keepAlive(lease.soap(), lease.endpoint(), "", token_, &reply)
             == SOAP_OK;
        lease.release();
    }
    if (!ok && onFailure == OnKeepAliveFailure::Close)
        close();
    return ok;
}

void Device::run()
{
    // Half the time-out, in milliseconds; taken as unsigned like the device's
    // other timing values.
    const std::uint32_t fullInterval = static_cast<std::uint32_t>(descriptor_.maxTimeout) * 500u;
    std::uint32_t interval = fullInterval;
    std::uint32_t elapsed = 0;
    int failures = 0;

    while (isRunning()) {
        if (elapsed >= interval) {
            elapsed = 0;
            if (keepAlive(OnKeepAliveFailure::StayOpen)) {
                interval = fullInterval;
                failures = 0;
            } else {
                std::cout << "failure keep-alive" << std::endl;
                if (++failures == 2) {
                    clearRunning();
                    close();
                    return; // the owner may be gone now: touch nothing
                }
                interval /= 2;
            }
        }
        // A stop request ends the pause at once; the loop then sees it.
        pause(kPollMilliseconds);
        elapsed += kPollMilliseconds;
    }
}

} // namespace zel::webservice::client
