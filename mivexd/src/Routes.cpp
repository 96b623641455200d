// The routes of the service, in one table. A new route is one line here
// and a function that computes its reply (see Dispatcher.h and
// ReplySource.h).

#include "Dispatcher.h"
#include "DownloadDirectory.h"
#include "DownloadHandler.h"
#include "ServiceDescriptions.h"
#include "SoapEndpoint.h"
#include "XmlRewrite.h"

namespace zel::mivexd {

namespace {

Reply refused(const std::string& why)
{
    Reply reply = textReply(400, "refused: " + why);
    reply.record.set("request", "refused: " + why);
    return reply;
}

/// A SOAP request, once its body lies inside the request subset of XML, as
/// sent or as rewritten by a real XML parser.
Reply serveSoap(Exchange& exchange, const XmlSubsetLimits& limits)
{
    const HttpRequest& request = exchange.request;
    XmlSubsetVerdict verdict = checkXmlSubset(request.body, limits);
    if (verdict.kind == XmlSubsetVerdict::Kind::Inside)
        return exchange.soap.serve(request, request.body, exchange.state);
    if (verdict.kind == XmlSubsetVerdict::Kind::Refused)
        return refused(verdict.reason);
    std::string why;
    auto rewritten = rewriteXml(request.body, why);
    if (!rewritten)
        return refused(verdict.reason + " in XML that cannot be read: " + why);
    XmlSubsetVerdict again = checkXmlSubset(*rewritten, limits);
    if (again.kind != XmlSubsetVerdict::Kind::Inside)
        return refused(again.reason);
    return exchange.soap.serve(request, *rewritten, exchange.state);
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
        reply.record.set(request.method + " " + clientField(request.path), "404");
        return reply;
    }
    Reply reply;
    reply.bytes = replyHead(200, page->mediaType, page->body.size(), request.keepAlive,
                            exchange.idleTimeoutSeconds())
                  + page->body;
    reply.keepAlive = request.keepAlive;
    reply.record.set(request.method + " " + clientField(request.path), "200");
    return reply;
}

} // namespace

void addServiceRoutes(Dispatcher& dispatcher, XmlSubsetLimits requestLimits,
                      ListeningAddress listening, std::function<bool()> accepting)
{
    dispatcher.post("/", [requestLimits](Exchange& e) { return serveSoap(e, requestLimits); });
    dispatcher.get("/health", serveHealth);
    dispatcher.get("/ready", [accepting](Exchange& e) { return serveReady(e, accepting()); });
    dispatcher.get("/metrics", serveMetrics);
    auto descriptions = [listening](Exchange& e) { return serveDescription(e, listening); };
    dispatcher.get("/wsdl", descriptions);
    dispatcher.get("/wsdl/", descriptions);
    dispatcher.get(DownloadDirectory::kUrlPrefix, serveDownload);
}

} // namespace zel::mivexd
