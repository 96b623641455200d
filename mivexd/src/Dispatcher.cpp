/*
 * Finds the route for a request's method and path and runs it, or builds the 404 or 405 reply
 * itself. HEAD is looked up as GET and the finished reply is cut back to its head, so routes are
 * registered once for both.
 */
#include "Dispatcher.h"

namespace zel::mivexd {

namespace {

bool matches(const std::string& route, const std::string& path)
{
    // "/downloads/" matches "/downloads/a.zip" but not "/downloads", which lacks the slash.
    if (!route.empty() && route.back() == '/')
        return path.compare(0, route.size(), route) == 0;
    return route == path;
}

/// HEAD is answered as GET, without the body.
void dropBody(Reply& reply)
{
    auto end = reply.bytes.find("\r\n\r\n");
    // The 4 keeps the blank line that ends the head.
    if (end != std::string::npos)
        reply.bytes.resize(end + 4);
    reply.source.reset();
    reply.sourceBytes = 0;
    reply.countsSentBytes = false;
}

} // namespace

void Dispatcher::get(std::string path, Route route)
{
    routes_.push_back({"GET", std::move(path), std::move(route)});
}

void Dispatcher::post(std::string path, Route route)
{
    routes_.push_back({"POST", std::move(path), std::move(route)});
}

const Dispatcher::Entry* Dispatcher::find(const std::string& method, const std::string& path) const
{
    const Entry* best = nullptr;
    for (const auto& entry : routes_) {
        if (entry.method != method || !matches(entry.path, path))
            continue;
        const bool exact = entry.path == path;
        // For "/wsdl/a", a route "/wsdl/" beats "/" in either order of registration; equal paths
        // keep the one added first.
        if (!best || exact || (best->path != path && entry.path.size() > best->path.size()))
            best = &entry;
        if (exact)
            break;
    }
    return best;
}

Reply Dispatcher::dispatch(Exchange& exchange) const
{
    const HttpRequest& request = exchange.request;
    const std::string method = request.isHead() ? "GET" : request.method;
    Reply reply;
    if (const Entry* entry = find(method, request.path)) {
        reply = entry->route(exchange);
    } else {
        // A GET for a path that has only a POST route gets 404, not 405.
        const int status = method == "GET" || method == "POST" ? 404 : 405;
        reply = textReply(status, reasonPhrase(status), request.keepAlive,
                          exchange.idleTimeoutSeconds());
        reply.record.set(request.method + " " + clientField(request.path), std::to_string(status));
    }
    if (request.isHead())
        dropBody(reply);
    return reply;
}

} // namespace zel::mivexd
