// The routes of the service, in one table. A new route is one line here
// and a function that computes its reply (see Dispatcher.h and
// ReplySource.h).

#include "Dispatcher.h"
#include "DownloadDirectory.h"
#include "DownloadHandler.h"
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

} // namespace

void addServiceRoutes(Dispatcher& dispatcher, XmlSubsetLimits requestLimits)
{
    dispatcher.post("/", [requestLimits](Exchange& e) { return serveSoap(e, requestLimits); });
    dispatcher.get("/health", serveHealth);
    dispatcher.get(DownloadDirectory::kUrlPrefix, serveDownload);
}

} // namespace zel::mivexd
