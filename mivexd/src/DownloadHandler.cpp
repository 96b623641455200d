#include "DownloadHandler.h"

#include "DownloadDirectory.h"
#include "Schema.h"
#include "ServiceDescriptions.h"
#include "ServiceContext.h"

#include "soapH.h"

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <chrono>

namespace zel::mivexd {

namespace {

using Clock = std::chrono::steady_clock;

/// Writes to the client's socket (through TLS where it has it), each write
/// waiting at most the time-out.
class RawSender
{
public:
    RawSender(soap* s, int timeoutSeconds)
        : fd_(s->socket), ssl_(s->ssl), timeoutMs_(timeoutSeconds * 1000)
    {
        flags_ = ::fcntl(fd_, F_GETFL);
        ::fcntl(fd_, F_SETFL, flags_ | O_NONBLOCK);
    }
    RawSender(const RawSender&) = delete;
    RawSender& operator=(const RawSender&) = delete;
    ~RawSender() { ::fcntl(fd_, F_SETFL, flags_); }

    bool send(const char* data, std::size_t size)
    {
        while (size > 0) {
            short waitFor = POLLOUT;
            ssize_t n;
            if (ssl_) {
                n = SSL_write(ssl_, data, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
                if (n <= 0) {
                    int error = SSL_get_error(ssl_, static_cast<int>(n));
                    if (error != SSL_ERROR_WANT_WRITE && error != SSL_ERROR_WANT_READ)
                        return false;
                    waitFor = error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
                }
            } else {
                n = ::send(fd_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    return false;
            }
            if (n > 0) {
                data += n;
                size -= static_cast<std::size_t>(n);
                continue;
            }
            pollfd p{fd_, waitFor, 0};
            if (::poll(&p, 1, timeoutMs_) <= 0)
                return false;
        }
        return true;
    }

private:
    int fd_;
    SSL* ssl_;
    int timeoutMs_;
    int flags_;
};

/// The head of a 200 reply of `length` bytes, as gSOAP writes its own.
std::string replyHead(soap* s, const ConnectionState& state, const char* type, std::uint64_t length)
{
    return "HTTP/1.1 200 OK\r\nServer: gSOAP/2.8\r\nContent-Type: " + std::string(type)
           + "\r\nContent-Length: " + std::to_string(length) + "\r\n"
           + (s->keep_alive
                  ? "Keep-Alive: timeout=" + std::to_string(state.services.idleTimeoutSeconds)
                        + "\r\nConnection: keep-alive\r\n"
                  : std::string("Connection: close\r\n"))
           + "\r\n";
}

int serveHealth(soap* s, ConnectionState& state)
{
    auto uptime =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - state.services.started)
            .count();
    // The database was brought to the current schema when the service started.
    std::string body =
        "{\"status\":\"ok\",\"schemaVersion\":" + std::to_string(currentSchemaVersion())
        + ",\"uptimeSeconds\":" + std::to_string(uptime) + "}\n";
    bool head = s->status == SOAP_HEAD;
    state.request.set(std::string(head ? "HEAD" : "GET") + " /health", "200");
    std::string reply =
        replyHead(s, state, "application/json", body.size()) + (head ? std::string() : body);
    if (!RawSender(s, state.ioTimeoutSeconds).send(reply.data(), reply.size())) {
        s->keep_alive = 0;
        state.request.outcome = "200 (ended by the peer or a write time-out)";
    }
    return SOAP_STOP;
}

/// The address of the service as this request reached it.
std::string endpointOf(soap* s, const ConnectionState& state)
{
    if (!state.services.publicUrl.empty())
        return state.services.publicUrl;
    // gSOAP keeps the Host header as "http://" + its value + the path.
    std::string_view host = s->endpoint;
    if (auto scheme = host.find("://"); scheme != std::string_view::npos)
        host.remove_prefix(scheme + 3);
    host = host.substr(0, host.find('/'));
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    char text[INET6_ADDRSTRLEN] = "127.0.0.1";
    int port = 0;
    if (::getsockname(s->socket, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        if (address.ss_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
            ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
            port = ntohs(in6->sin6_port);
        } else {
            const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
            ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
            port = ntohs(in->sin_port);
        }
    }
    std::string local = address.ss_family == AF_INET6 ? "[" + std::string(text) + "]" : text;
    return requestEndpoint(s->ssl != nullptr, host, local + ":" + std::to_string(port));
}

int serveDescription(soap* s, ConnectionState& state, const DescriptionPage& page,
                     const std::string& path)
{
    bool head = s->status == SOAP_HEAD;
    state.request.set(std::string(head ? "HEAD " : "GET ") + path, std::to_string(page.status));
    std::string reply;
    if (page.status == 200) {
        reply = replyHead(s, state, page.mediaType.c_str(), page.body.size());
    } else {
        soap_send_empty_response(s, page.status);
        return SOAP_STOP;
    }
    if (!head)
        reply += page.body;
    if (!RawSender(s, state.ioTimeoutSeconds).send(reply.data(), reply.size())) {
        s->keep_alive = 0;
        state.request.outcome += " (ended by the peer or a write time-out)";
    }
    return SOAP_STOP;
}

std::string sentText(std::uint64_t sent, std::uint64_t size)
{
    return std::to_string(sent) + " of " + std::to_string(size) + " bytes";
}

} // namespace

int serveDownload(soap* s)
{
    auto& state = *static_cast<ConnectionState*>(s->user);
    std::string path = s->path;
    path = path.substr(0, path.find('?'));
    if (path == "/health")
        return serveHealth(s, state);
    if (auto page = descriptionPage(path, endpointOf(s, state)))
        return serveDescription(s, state, *page, path);
    bool head = s->status == SOAP_HEAD;
    state.request.set(std::string(head ? "HEAD " : "GET ") + path, "404");

    const DownloadDirectory* downloads = state.services.downloads;
    auto file = downloads ? downloads->open(path) : std::nullopt;
    if (!file) {
        soap_send_empty_response(s, 404);
        return SOAP_OK;
    }

    // The reply is written here rather than through gSOAP, which would
    // hold the whole file in memory to learn its length before sending.
    const std::uint64_t size = file->size();
    std::string head200 = replyHead(s, state, "application/octet-stream", size);
    RawSender sender(s, state.ioTimeoutSeconds);
    if (!sender.send(head200.data(), head200.size())) {
        s->keep_alive = 0;
        state.request.outcome =
            "200 (ended by the peer or a write time-out), 0 of " + std::to_string(size) + " bytes";
        return SOAP_STOP;
    }
    if (head) {
        state.request.outcome = "200, " + std::to_string(size) + " bytes";
        return SOAP_STOP;
    }

    // The rate floor bounds the download instead of the time limit of one
    // exchange; each write still waits at most the I/O time-out.
    const auto window = std::chrono::seconds(std::max(1, state.ioTimeoutSeconds));
    const std::uint64_t floor =
        state.services.minDownloadRate * static_cast<std::uint64_t>(window.count());
    auto windowStart = Clock::now();
    std::uint64_t windowStartSent = 0;

    char buffer[64 * 1024];
    std::uint64_t sent = 0;
    auto ended = [&](const std::string& why) {
        s->keep_alive = 0; // the client cannot tell where this reply ends
        state.request.outcome = "200 (" + why + "), " + sentText(sent, size);
        return SOAP_STOP;
    };
    while (sent < size) {
        ssize_t n =
            ::read(file->fd(), buffer,
                   static_cast<std::size_t>(std::min<std::uint64_t>(size - sent, sizeof buffer)));
        if (n <= 0)
            return ended("cut short: the file shrank");
        if (!sender.send(buffer, static_cast<std::size_t>(n)))
            return ended("ended by the peer or a write time-out");
        sent += static_cast<std::uint64_t>(n);
        auto now = Clock::now();
        if (now - windowStart >= window) {
            if (sent - windowStartSent < floor)
                return ended("cut: slower than " + std::to_string(state.services.minDownloadRate)
                             + " bytes/s");
            windowStart = now;
            windowStartSent = sent;
        }
    }
    state.request.outcome = "200, " + std::to_string(size) + " bytes";
    return SOAP_STOP;
}

} // namespace zel::mivexd
