// The routes of the service, in one table. A new route is one line here
// and a function that computes its reply (see Dispatcher.h and
// ReplySource.h).

#include "Dispatcher.h"
#include "DownloadDirectory.h"
#include "DownloadHandler.h"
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

} // namespace

void addServiceRoutes(Dispatcher& dispatcher, RequestScreen::Limits screen)
{
    dispatcher.post("/", [screen](Exchange& e) { return serveSoap(e, screen); });
    dispatcher.get("/health", serveHealth);
    dispatcher.get(DownloadDirectory::kUrlPrefix, serveDownload);
}

} // namespace zel::mivexd
