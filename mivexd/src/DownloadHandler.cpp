#include "DownloadHandler.h"

#include "DownloadDirectory.h"
#include "Schema.h"
#include "ServiceContext.h"

#include "soapH.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace zel::mivexd {

namespace {

using Clock = std::chrono::steady_clock;

int serveHealth(soap* s, ConnectionState& state)
{
    auto uptime = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - state.services.started).count();
    // The database was brought to the current schema when the service started.
    std::string body = "{\"status\":\"ok\",\"schemaVersion\":" + std::to_string(currentSchemaVersion())
        + ",\"uptimeSeconds\":" + std::to_string(uptime) + "}\n";
    state.request.set(std::string(s->status == SOAP_HEAD ? "HEAD" : "GET") + " /health", "200");
    s->http_content = "application/json";
    s->length = body.size();
    if (soap_response(s, SOAP_FILE))
        return s->error;
    if (s->status != SOAP_HEAD && soap_send_raw(s, body.data(), body.size()))
        return s->error;
    return soap_end_send(s);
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
    bool head = s->status == SOAP_HEAD;
    state.request.set(std::string(head ? "HEAD " : "GET ") + path, "404");

    const DownloadDirectory* downloads = state.services.downloads;
    auto file = downloads ? downloads->open(path) : std::nullopt;
    if (!file) {
        soap_send_empty_response(s, 404);
        return SOAP_OK;
    }

    const std::uint64_t size = file->size();
    s->http_content = "application/octet-stream";
    s->length = size;
    if (soap_response(s, SOAP_FILE))
        return s->error;
    if (head) {
        state.request.outcome = "200, " + std::to_string(size) + " bytes";
        return soap_end_send(s);
    }

    // The rate floor bounds the download instead of the time limit of one
    // exchange; each write still waits at most the I/O time-out.
    const int savedTransferTimeout = s->transfer_timeout;
    s->transfer_timeout = 0;
    const auto window = std::chrono::seconds(std::max(1, state.ioTimeoutSeconds));
    const std::uint64_t floor = state.services.minDownloadRate * static_cast<std::uint64_t>(window.count());
    auto windowStart = Clock::now();
    std::uint64_t windowStartSent = 0;

    char buffer[64 * 1024];
    std::uint64_t sent = 0;
    auto end = [&](std::string outcome, int result) {
        s->transfer_timeout = savedTransferTimeout;
        state.request.outcome = std::move(outcome);
        return result;
    };
    while (sent < size) {
        ssize_t n = ::read(file->fd(), buffer, static_cast<std::size_t>(std::min<std::uint64_t>(size - sent, sizeof buffer)));
        if (n <= 0) {
            // The file shrank while it was sent: the short body tells the
            // client, and the connection cannot be used any more.
            s->keep_alive = 0;
            soap_end_send(s);
            return end("200 (cut short: the file shrank), " + sentText(sent, size), SOAP_OK);
        }
        if (soap_send_raw(s, buffer, static_cast<std::size_t>(n))) {
            s->keep_alive = 0;
            return end("200 (ended by the peer or a write time-out), " + sentText(sent, size), s->error);
        }
        sent += static_cast<std::uint64_t>(n);
        auto now = Clock::now();
        if (now - windowStart >= window) {
            if (sent - windowStartSent < floor) {
                s->keep_alive = 0;
                return end("200 (cut: slower than " + std::to_string(state.services.minDownloadRate)
                               + " bytes/s), " + sentText(sent, size),
                           SOAP_STOP);
            }
            windowStart = now;
            windowStartSent = sent;
        }
    }
    int result = soap_end_send(s);
    return end("200, " + std::to_string(size) + " bytes", result);
}

} // namespace zel::mivexd
