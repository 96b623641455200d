#include "SoapEndpoint.h"

#include "BinaryTarget.h"
#include "StoredBlobSource.h"
#include "soapH.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>

namespace zel::mivexd {

namespace {

/// What the runtime reads and writes while it serves one request.
struct SoapExchange : ConnectionState, protocol::DeferredBinarySink
{
    SoapExchange(ConnectionState& state, std::string_view head, std::string_view body)
        : ConnectionState{state.services, {}, state.peer, {}}, unread{head, body}
    {
    }
    /// The text of a stored blob belongs here in the output.
    void reached(soap*) override { blobAt = output.size(); }

    std::string_view unread[2]; ///< the head we wrote, then the body
    std::string output;
    std::optional<std::size_t> blobAt;
    /// The runtime's own writer of header fields, which postHeader wraps.
    int (*runtimePostHeader)(soap*, const char*, const char*) = nullptr;
};

SoapExchange& exchangeOf(soap* s)
{
    return static_cast<SoapExchange&>(*static_cast<ConnectionState*>(s->user));
}

std::size_t receive(soap* s, char* buffer, std::size_t size)
{
    for (auto& part : exchangeOf(s).unread)
        if (!part.empty()) {
            const std::size_t n = std::min(size, part.size());
            std::memcpy(buffer, part.data(), n);
            part.remove_prefix(n);
            return n;
        }
    return 0;
}

int send(soap* s, const char* data, std::size_t size)
{
    exchangeOf(s).output.append(data, size);
    return SOAP_OK;
}

int keepSocket(soap*)
{
    return SOAP_OK; // the event loop owns the connection
}

int connectionIsFine(soap*)
{
    return SOAP_OK; // the reply goes to memory, whatever became of the client
}

/// gSOAP tells clients its per-read time-out as the keep-alive time; the
/// time a kept-alive connection really waits for its next request is the
/// idle time-out. And it names itself as the server, where every reply of
/// ours names mivexd.
int postHeader(soap* s, const char* key, const char* value)
{
    const auto gsoapPostHeader = exchangeOf(s).runtimePostHeader;
    if (key && std::strcmp(key, "Server") == 0)
        return gsoapPostHeader(s, key, serverName().c_str());
    if (key && value && std::strcmp(key, "Keep-Alive") == 0) {
        auto& state = *static_cast<ConnectionState*>(s->user);
        std::string text = value;
        auto rest = text.find(',');
        text = "timeout=" + std::to_string(state.services.idleTimeoutSeconds)
               + (rest == std::string::npos ? std::string() : text.substr(rest));
        return gsoapPostHeader(s, key, text.c_str());
    }
    return gsoapPostHeader(s, key, value);
}

std::string faultText(soap* s)
{
    const char** string = soap_faultstring(s);
    return string && *string ? *string : "error " + std::to_string(s->error);
}

/// The SOAPAction of the request, when it is a plain quoted URI; the
/// dispatcher goes by the element, so anything else is left out.
std::string actionField(const HttpRequest& request)
{
    std::string_view action = request.header("soapaction");
    if (action.size() >= 2 && action.front() == '"' && action.back() == '"')
        action = action.substr(1, action.size() - 2);
    bool plain = std::all_of(action.begin(), action.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
               || std::strchr(":/._#-?=&", c);
    });
    return plain ? "SOAPAction: \"" + std::string(action) + "\"\r\n" : std::string();
}

/// A new context. The workers make theirs at the same time, and the first
/// context would run the runtime's process-wide start-up (of its TLS
/// library) unguarded; so that runs once before, under the guard of a
/// function-local static.
soap* newContext()
{
    static const bool started = [] {
        soap_ssl_init();
        return true;
    }();
    (void)started;
    return soap_new1(SOAP_IO_KEEPALIVE);
}

} // namespace

SoapEndpoint::SoapEndpoint(SoapLimits limits) : soap_(newContext())
{
    if (!soap_)
        throw std::bad_alloc();
    soap_->recv_maxlength = limits.maxRequestBytes;
    // Our messages nest fewer than ten levels deep.
    soap_->maxlevel = 64;
    soap_->frecv = receive;
    soap_->fsend = send;
    soap_->fclose = keepSocket;
    soap_->fpoll = connectionIsFine;
    // Only for the Keep-Alive field of replies, which postHeader rewrites:
    // nothing here reads a socket.
    soap_->recv_timeout = 1;
    runtimePostHeader_ = soap_->fposthdr;
    soap_->fposthdr = postHeader;
}

SoapEndpoint::~SoapEndpoint()
{
    soap_destroy(soap_);
    soap_end(soap_);
    soap_free(soap_);
}

Reply SoapEndpoint::serve(const HttpRequest& request, std::string_view body, ConnectionState& state)
{
    const std::string head = "POST " + request.path
                             + " HTTP/1.1\r\nHost: mivexd\r\nContent-Type: text/xml; "
                               "charset=utf-8\r\nContent-Length: "
                             + std::to_string(body.size()) + "\r\n" + actionField(request)
                             + "Connection: " + (request.keepAlive ? "keep-alive" : "close")
                             + "\r\n\r\n";
    SoapExchange exchange(state, head, body);
    exchange.runtimePostHeader = runtimePostHeader_;
    soap* s = soap_;
    s->user = static_cast<ConnectionState*>(&exchange);
    s->socket = SOAP_INVALID_SOCKET;
    // No standard streams either: without them the runtime would write a
    // CGI reply ("Status: 200") instead of an HTTP one.
    s->recvfd = -1;
    s->sendfd = -1;
    // Nothing a request before left unread counts for this one.
    s->bufidx = 0;
    s->buflen = 0;
    s->ahead = 0;
    s->keep_alive = request.keepAlive ? std::max(1, request.requestsLeft) : 0;
    s->error = SOAP_OK;
    auto& record = exchange.request;
    protocol::setDeferredBinarySink(s, &exchange);
    struct SinkReset
    {
        soap* s;
        ~SinkReset() { protocol::setDeferredBinarySink(s, nullptr); }
    } sinkReset{s};
    bool began = false;
    try {
        began = soap_begin_serve(s) == SOAP_OK;
        if (began)
            soap_serve_request(s);
    } catch (const std::bad_alloc&) {
        // The request asked for more memory than there is: it ends, the
        // service does not.
        soap_destroy(s);
        soap_end(s);
        s->user = nullptr;
        Reply reply;
        reply.record.set("request", "dropped: out of memory");
        state.request = reply.record;
        return reply;
    }
    if (s->error > SOAP_STOP && !began) {
        // Well-framed, but no SOAP message at all: refused plainly.
        soap_destroy(s);
        soap_end(s);
        s->user = nullptr;
        Reply reply = textReply(400, "refused: the request is no SOAP message");
        reply.record.set("POST " + clientField(request.path), "400");
        return reply;
    }
    if (s->error) {
        if (record.operation.empty())
            record.set(*s->tag ? clientField(s->tag) : "request", "fault: " + faultText(s));
        s->keep_alive = 0;
        exchange.output.clear();
        exchange.blobAt.reset();
        soap_send_fault(s);
    }
    Reply reply;
    reply.keepAlive = request.keepAlive && !s->error && s->keep_alive != 0;
    if (exchange.blobAt && exchange.streamedBlob && *exchange.blobAt <= exchange.output.size()) {
        // The blob's text goes out from the database between the two parts.
        auto source = std::make_unique<StoredBlobSource>(exchange.streamedBlob,
                                                         exchange.output.substr(*exchange.blobAt));
        exchange.output.resize(*exchange.blobAt);
        reply.sourceBytes = source->length();
        reply.source = std::move(source);
    }
    reply.bytes = std::move(exchange.output);
    reply.record = record;
    state.request = record;
    soap_destroy(s);
    soap_end(s);
    s->user = nullptr;
    return reply;
}

} // namespace zel::mivexd
