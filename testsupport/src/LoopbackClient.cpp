/*
 * Connects a test to a server on the loopback interface, first as a plain socket and, after
 * startTls, through TLS on the same connection. The raw calls send, receiveSome, receiveAll and
 * peerClosed work directly on the current stream, while receiveResponse goes through an HttpReader
 * that is made on first use and may read ahead. Bytes the reader has buffered are therefore not
 * seen by the raw receive calls. The reader keeps a reference to its stream, so startTls belongs
 * before the first receiveResponse.
 */
#include <zel/testing/LoopbackClient.h>

#include "HttpReader.h"
#include "OpenSslError.h"
#include "Stream.h"
#include "TlsContext.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <charconv>

namespace zel::testing {

class LoopbackClient::Impl
{
public:
    Impl(std::uint16_t port, std::chrono::milliseconds timeout) : fd_(detail::connectLoopback(port))
    {
        timeval tv{};
        // Splits the milliseconds into whole seconds and the rest in microseconds: 1500 ms gives
        // tv_sec 1 and tv_usec 500000. A timeout of 0 would mean waiting without limit.
        tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
        tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
        ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(fd_.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        stream_ = std::make_unique<detail::SocketStream>(fd_.get());
    }

    void startTls(const std::string& caFile, const std::string& expectedName)
    {
        // The context may go at the end of this method, because SSL_new takes its own reference to
        // it.
        const detail::SslCtxPtr context = detail::makeClientContext(caFile);
        detail::SslPtr ssl(SSL_new(context.get()));
        if (!ssl || SSL_set_fd(ssl.get(), fd_.get()) != 1)
            detail::throwOpenSslError("SSL_new");
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
        if (ASN1_OCTET_STRING* ip = a2i_IPADDRESS(expectedName.c_str())) {
            ASN1_OCTET_STRING_free(ip);
            X509_VERIFY_PARAM_set1_ip_asc(param, expectedName.c_str());
        } else {
            // Drops what the failed address parse may have queued, so that it cannot turn up in
            // the text of a later handshake error.
            ERR_clear_error();
            X509_VERIFY_PARAM_set1_host(param, expectedName.c_str(), expectedName.size());
            SSL_set_tlsext_host_name(ssl.get(), expectedName.c_str());
        }
        int result = 0;
        {
            detail::SigpipeBlocker noSigpipe;
            result = SSL_connect(ssl.get());
        }
        if (result != 1) {
            // Tells a rejected certificate from other handshake failures: for the latter it can
            // still be X509_V_OK, and then only the queued errors explain what happened.
            const long verify = SSL_get_verify_result(ssl.get());
            std::string text = "TLS handshake with " + expectedName + " failed";
            if (verify != X509_V_OK)
                text += std::string(": ") + X509_verify_cert_error_string(verify);
            if (const std::string errors = detail::takeOpenSslErrors(); !errors.empty())
                text += " (" + errors + ")";
            throw TlsHandshakeError(text, verify);
        }
        stream_ = std::make_unique<detail::TlsStream>(std::move(ssl));
    }

    detail::ByteStream& stream() { return *stream_; }
    detail::HttpReader& reader()
    {
        if (!reader_)
            reader_ = std::make_unique<detail::HttpReader>(*stream_);
        return *reader_;
    }

private:
    // Members are destroyed in reverse order: the reader before the stream it refers to, and the
    // descriptor after the stream that uses it.
    detail::UniqueFd fd_;
    std::unique_ptr<detail::ByteStream> stream_;
    std::unique_ptr<detail::HttpReader> reader_;
};

LoopbackClient::LoopbackClient(std::uint16_t port, std::chrono::milliseconds timeout)
    : impl_(std::make_unique<Impl>(port, timeout))
{
}

LoopbackClient LoopbackClient::tls(std::uint16_t port, const std::string& caFile,
                                   const std::string& expectedName,
                                   std::chrono::milliseconds timeout)
{
    LoopbackClient client(port, timeout);
    client.startTls(caFile, expectedName);
    return client;
}

void LoopbackClient::startTls(const std::string& caFile, const std::string& expectedName)
{
    impl_->startTls(caFile, expectedName);
}

// Defaulted here and not in the header, since destroying the unique_ptr needs the complete Impl.
LoopbackClient::LoopbackClient(LoopbackClient&&) noexcept = default;
LoopbackClient& LoopbackClient::operator=(LoopbackClient&&) noexcept = default;
LoopbackClient::~LoopbackClient() = default;

void LoopbackClient::send(std::string_view bytes)
{
    if (!impl_->stream().writeAll(bytes))
        throw std::runtime_error("loopback client: send failed");
}

std::string LoopbackClient::receiveSome()
{
    char buffer[16384];
    const long n = impl_->stream().readSome(buffer, sizeof buffer);
    if (n < 0)
        throw std::runtime_error("loopback client: receive failed or timed out");
    return std::string(buffer, static_cast<std::size_t>(n));
}

std::string LoopbackClient::receiveAll()
{
    // An empty part marks the end of the stream. A timeout throws from receiveSome instead, and
    // what was collected so far is lost.
    std::string all;
    for (std::string part = receiveSome(); !part.empty(); part = receiveSome())
        all += part;
    return all;
}

bool LoopbackClient::peerClosed()
{
    char byte;
    // Bytes that still arrive are read and discarded; only the end of the stream or an error
    // decides. A receive timeout means that the peer still holds the connection open.
    for (;;) {
        const long n = impl_->stream().readSome(&byte, 1);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
            return true;
        if (n < 0)
            return false;
    }
}

Response LoopbackClient::receiveResponse()
{
    detail::HttpReader::Head head;
    using Status = detail::HttpReader::Status;
    if (impl_->reader().readHead(head) != Status::Ok)
        throw std::runtime_error("loopback client: no complete response head");
    Response response;
    // For "HTTP/1.1 200 OK" the head holds "HTTP/1.1", "200" and "OK".
    response.version = std::move(head.first);
    const std::string& code = head.second;
    if (std::from_chars(code.data(), code.data() + code.size(), response.status).ec != std::errc())
        throw std::runtime_error("loopback client: bad status code '" + code + "'");
    response.reason = std::move(head.third);
    response.headers = std::move(head.headers);
    // With `true`, a response without framing is read until the peer closes, so the call returns
    // only then.
    if (impl_->reader().readBody(response.headers, response.body, true) != Status::Ok)
        throw std::runtime_error("loopback client: incomplete response body");
    return response;
}

std::string LoopbackClient::post(std::string_view target, std::string_view body,
                                 const Headers& extra)
{
    // Only builds the text; the caller passes it to send. The length is counted from the body, so
    // "a=1" gives "Content-Length: 3", and `extra` must not bring one of its own.
    std::string request = "POST " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const Header& header : extra)
        request += header.name + ": " + header.value + "\r\n";
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    request += body;
    return request;
}

} // namespace zel::testing
