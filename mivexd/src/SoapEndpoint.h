#pragma once

#include "HttpMessage.h"
#include "ServiceContext.h"

#include <cstdint>

struct soap;

namespace zel::mivexd {

struct SoapLimits
{
    std::uint64_t maxRequestBytes = 64u * 1024 * 1024;
};

/// Runs the generated SOAP dispatcher on one worker thread's gSOAP context,
/// from memory to memory: the runtime reads a head that we write from what
/// our reader parsed, then the body, and nothing else; its reply is
/// gathered for the event loop to send. It never touches a socket.
class SoapEndpoint
{
public:
    explicit SoapEndpoint(SoapLimits limits);
    SoapEndpoint(const SoapEndpoint&) = delete;
    SoapEndpoint& operator=(const SoapEndpoint&) = delete;
    ~SoapEndpoint();

    /// Serves one SOAP request with `body` (the request's, or what it was
    /// rewritten to); `state.request` tells the log what it was.
    Reply serve(const HttpRequest& request, std::string_view body, ConnectionState& state);

private:
    soap* soap_;
    int (*runtimePostHeader_)(soap*, const char*, const char*) = nullptr;
};

} // namespace zel::mivexd
