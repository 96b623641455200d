#pragma once

#include "HttpMessage.h"
#include "XmlSubset.h"
#include "ServiceContext.h"

#include <functional>
#include <string>
#include <vector>

namespace zel::mivexd {

class SoapEndpoint;

/// What a route works with while it serves one request, on a worker thread.
struct Exchange
{
    const HttpRequest& request;
    ConnectionState& state; ///< services, the peer and the record for the log
    SoapEndpoint& soap;     ///< this worker's SOAP runtime
    int idleTimeoutSeconds() const { return state.services.idleTimeoutSeconds; }
};

/// Serves one request: whatever it returns is sent by the event loop.
/// Routes only compute; they never touch the connection.
using Route = std::function<Reply(Exchange&)>;

/// Which route serves a request, by method and path. A path that ends in
/// '/' stands for every path below it; an exact path wins over a prefix,
/// a longer prefix over a shorter one. All routes are added in one place,
/// `addServiceRoutes`, before the server starts; after that the table is
/// only read, from every worker at once.
class Dispatcher
{
public:
    /// GET, and HEAD, which the route answers as GET without the body.
    void get(std::string path, Route route);
    void post(std::string path, Route route);

    /// The route's reply; 404 for a path without one, 405 for a method.
    Reply dispatch(Exchange& exchange) const;

private:
    struct Entry
    {
        std::string method;
        std::string path;
        Route route;
    };
    const Entry* find(const std::string& method, const std::string& path) const;

    std::vector<Entry> routes_;
};

/// Where the service listens, for the service descriptions: the address
/// they name when a request does not say which one it came to.
struct ListeningAddress
{
    bool tls = false;
    std::string hostAndPort; ///< "127.0.0.1:8080", "[::1]:8080"
};

/// The service's routes: SOAP by POST on every path, GET /health, /ready
/// (which asks `accepting` whether the service still takes requests) and
/// /metrics, the service descriptions under /wsdl/, and the download
/// directory under /downloads/.
void addServiceRoutes(Dispatcher& dispatcher, XmlSubsetLimits requestLimits,
                      ListeningAddress listening, std::function<bool()> accepting);

} // namespace zel::mivexd
