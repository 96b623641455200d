#pragma once

#include <zel/testing/Http.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zel::testing {

// A handshake that failed; `verifyResult` is OpenSSL's X509_V_* code of the
// certificate check (X509_V_OK when the failure lay elsewhere).
class TlsHandshakeError : public std::runtime_error
{
public:
    TlsHandshakeError(const std::string& what, long verifyResult)
        : std::runtime_error(what), verifyResult_(verifyResult)
    {
    }
    long verifyResult() const { return verifyResult_; }

private:
    long verifyResult_;
};

// A raw client on 127.0.0.1 for tests that must control the bytes on the
// wire: plain TCP, or TLS that trusts one CA file and checks the name
// (host name or IP address) in the handshake. Every read is bounded by a
// time-out, so a test never waits for ever; failures throw std::runtime_error.
class LoopbackClient
{
public:
    explicit LoopbackClient(std::uint16_t port,
                            std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Throws TlsHandshakeError when the handshake or the check fails.
    static LoopbackClient tls(std::uint16_t port, const std::string& caFile,
                              const std::string& expectedName,
                              std::chrono::milliseconds timeout = std::chrono::seconds(10));

    LoopbackClient(LoopbackClient&&) noexcept;
    LoopbackClient& operator=(LoopbackClient&&) noexcept;
    ~LoopbackClient();

    // Starts TLS on this connection, e.g. inside a proxy's CONNECT tunnel;
    // call it before any receiveResponse(). Throws TlsHandshakeError.
    void startTls(const std::string& caFile, const std::string& expectedName);

    void send(std::string_view bytes);
    // Some bytes, or empty at the end of the stream.
    std::string receiveSome();
    // Everything up to the end of the stream.
    std::string receiveAll();
    // One response framed by Content-Length or chunked coding (or by the
    // end of the stream when it has neither). It reads ahead: do not mix it
    // with receiveSome/receiveAll on one client.
    Response receiveResponse();
    // True when the peer has closed (end of stream or reset) within the time-out.
    bool peerClosed();

    // A complete request with Content-Length, for keep-alive tests.
    static std::string post(std::string_view target, std::string_view body,
                            const Headers& extra = {});

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace zel::testing
