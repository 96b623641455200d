// The routes of the service, in one table. A new route is one line here
// and a function that computes its reply (see Dispatcher.h and
// ReplySource.h).

#include "Dispatcher.h"
#include "DownloadDirectory.h"
#include "DownloadHandler.h"
#include "ServiceDescriptions.h"
#include "SoapEndpoint.h"

namespace zel::mivexd {

namespace {

/// A SOAP request, once its body has passed the screen.
Reply serveSoap(Exchange& exchange, RequestScreen::Limits limits)
{
    const HttpRequest& request = exchange.request;
    RequestScreen screen(limits);
    std::optional<std::string> refusal;
    if (!screen.feed(request.body.data(), request.body.size()))
        refusal = *screen.refusal();
    else if (!screen.complete())
        refusal = "the XML ends before its last element";
    if (refusal) {
        Reply reply = textReply(400, "refused: " + *refusal);
        reply.record.set("request", "refused: " + *refusal);
        return reply;
    }
    return exchange.soap.serve(request, exchange.state);
}

/// The WSDL of both services, their schemas and an index, naming the
/// address the request came to (or the public one the service was given).
Reply serveDescription(Exchange& exchange, const ListeningAddress& listening)
{
    const HttpRequest& request = exchange.request;
    const std::string& publicUrl = exchange.state.services.publicUrl;
    const std::string endpoint =
        publicUrl.empty()
            ? requestEndpoint(listening.tls, request.header("host"), listening.hostAndPort)
            : publicUrl;
    auto page = descriptionPage(request.path, endpoint);
    if (!page || page->status != 200) {
        Reply reply = textReply(404, page ? page->body : "Not Found", request.keepAlive,
                                exchange.idleTimeoutSeconds());
        reply.record.set(request.method + " " + request.path, "404");
        return reply;
    }
    Reply reply;
    reply.bytes = replyHead(200, page->mediaType, page->body.size(), request.keepAlive,
                            exchange.idleTimeoutSeconds())
                  + page->body;
    reply.keepAlive = request.keepAlive;
    reply.record.set(request.method + " " + request.path, "200");
    return reply;
}

} // namespace

void addServiceRoutes(Dispatcher& dispatcher, RequestScreen::Limits screen,
                      ListeningAddress listening)
{
    dispatcher.post("/", [screen](Exchange& e) { return serveSoap(e, screen); });
    dispatcher.get("/health", serveHealth);
    auto descriptions = [listening](Exchange& e) { return serveDescription(e, listening); };
    dispatcher.get("/wsdl", descriptions);
    dispatcher.get("/wsdl/", descriptions);
    dispatcher.get(DownloadDirectory::kUrlPrefix, serveDownload);
}

} // namespace zel::mivexd
