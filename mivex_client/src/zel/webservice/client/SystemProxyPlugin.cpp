/*
 * Routes a gSOAP context's requests by the desktop's proxy settings. Registration keeps the
 * context's opener and poll in a PluginData and puts its own hooks in front. Opening a connection
 * resolves the endpoint's route, writes it into the context's proxy fields, makes sure an "https"
 * endpoint has a verifying TLS client and then calls the kept opener. The poll resolves again and
 * compares the result with the stored route. The context's proxy fields point into PluginData, so
 * copying and deleting the plugin must mend them.
 */
#include "zel/webservice/client/SystemProxyPlugin.h"

#include "zel/webservice/Url.h"
#include "zel/webservice/client/Transport.h"

#include "stdsoap2.h"

#include <proxy.h>

#include <openssl/ssl.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <new>

namespace zel::webservice::client::transport {

const char systemProxyPluginId[] = "zel-system-proxy-1.0";

namespace {

/// libproxy's factory caches the configuration and PAC scripts, so there is
/// one for the process. Its look-ups are thread-safe. It is never freed: a
/// keep-alive thread may still resolve while the process exits.
pxProxyFactory* proxyFactory()
{
    // Initialised once even when threads race here. A null result is kept too, so each later
    // resolveRoute() then fails in the same way.
    static pxProxyFactory* const factory = px_proxy_factory_new();
    return factory;
}

/// The way libproxy advises for `endpoint`: the first entry of its list that
/// this transport can take. False, with the reason in `why`, when there is
/// none.
bool resolveRoute(const char* endpoint, ProxyRoute& route, std::string& why)
{
    pxProxyFactory* factory = proxyFactory();
    if (!factory) {
        why = "the system's proxy settings cannot be read";
        return false;
    }
    std::unique_ptr<char*, void (*)(char**)> proxies(
        px_proxy_factory_get_proxies(factory, endpoint), px_proxy_factory_free_proxies);
    if (!proxies) {
        why = "the system's proxy settings give no way to the service";
        return false;
    }
    for (char** entry = proxies.get(); *entry; ++entry) {
        if (parseProxyUrl(*entry, route))
            return true;
    }
    why = "the system's proxy settings name only proxies of a kind this client cannot use";
    return false;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Decodes in a single pass, so "p%40ss" gives "p@ss" (4 * 16 + 0 = 64) and "%2540" gives "%40". An
// incomplete or non-hex escape is copied as it stands.
std::string percentDecoded(const std::string& text)
{
    std::string decoded;
    for (std::string::size_type i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                decoded += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        decoded += text[i];
    }
    return decoded;
}

struct PluginData
{
    SOAP_SOCKET (*open)(soap*, const char*, const char*, int) = nullptr;
    int (*poll)(soap*) = nullptr;
    /// The way of the current connection; the context's proxy fields point
    /// into it.
    ProxyRoute route;
    /// The TLS client this plugin made for "https" endpoints, owned.
    SSL_CTX* tls = nullptr;

    // Stores the route first and takes the pointers from the stored copy, since `next` may be a
    // temporary. Changing `route` in any other way would leave the context's fields dangling. A
    // user without a password counts as no account.
    void apply(soap* context, const ProxyRoute& next)
    {
        route = next;
        const bool account = !route.direct && !route.user.empty() && !route.password.empty();
        context->proxy_host = route.direct ? nullptr : route.host.c_str();
        context->proxy_port = route.direct ? 0 : route.port;
        context->proxy_userid = account ? route.user.c_str() : nullptr;
        context->proxy_passwd = account ? route.password.c_str() : nullptr;
    }
};

PluginData* dataOf(soap* context)
{
    return static_cast<PluginData*>(soap_lookup_plugin(context, systemProxyPluginId));
}

/// A TLS client for an "https" endpoint that verifies like every other of
/// this library: the context's own one (made here once), or the one its
/// connection was configured with.
bool verifyingTls(soap* context, PluginData& data, const char* endpoint)
{
    if (!context->ctx) {
        const bool made = setUpTlsClient(context, endpoint);
        // deletePlugin() frees what is recorded here, and the comparison below recognises the
        // client by it on later connections.
        data.tls = context->ctx; // owned even when the set-up failed half-way
        return made;
    }
    // The client made here may have been set up for another endpoint's host, so the expected name
    // is set again. A client that came from elsewhere keeps its own settings.
    if (context->ctx == data.tls)
        return expectServerName(context, Url(endpoint).host());
    return true;
}

// Fails the connection when no route is found; it does not fall back to a direct one.
SOAP_SOCKET openConnection(soap* context, const char* endpoint, const char* host, int port)
{
    PluginData* data = dataOf(context);
    ProxyRoute route;
    std::string why;
    if (!data) {
        soap_set_sender_error(context, "System connection settings", "transport not registered",
                              SOAP_TCP_ERROR);
        return SOAP_INVALID_SOCKET;
    }
    if (!resolveRoute(endpoint, route, why)) {
        // The fault keeps the pointer it is given, and `why` ends with this call, so the text is
        // copied into the context's memory.
        soap_set_sender_error(context, "System connection settings",
                              soap_strdup(context, why.c_str()), SOAP_TCP_ERROR);
        return SOAP_INVALID_SOCKET;
    }
    // Must come before the opener, which reads proxy_host to choose the name to look up and to
    // tell whether a CONNECT comes first.
    data->apply(context, route);
    if (Url::isHttps(endpoint) && !verifyingTls(context, *data, endpoint))
        return SOAP_INVALID_SOCKET;
    return data->open(context, endpoint, host, port);
}

/// Asked before a kept-alive connection is reused for the next request: it
/// is reused only while the settings still route the endpoint the same way.
int pollConnection(soap* context)
{
    PluginData* data = dataOf(context);
    ProxyRoute route;
    std::string why;
    // SOAP_EOF makes the runtime connect afresh. `why` is dropped here because openConnection()
    // resolves again and reports the fault itself. A changed proxy password also counts as another
    // route.
    if (!data || !resolveRoute(context->endpoint, route, why) || route != data->route)
        return SOAP_EOF;
    return data->poll ? data->poll(context) : SOAP_OK;
}

int copyPlugin(soap* copy, soap_plugin* target, soap_plugin* source)
{
    auto* from = static_cast<PluginData*>(source->data);
    auto* data = new (std::nothrow) PluginData(*from);
    if (!data)
        return SOAP_EOM;
    // Each PluginData owns one reference to the TLS client, as deletePlugin() gives one back for
    // each.
    if (data->tls)
        SSL_CTX_up_ref(data->tls);
    // The copied context still points at the source's strings, which go with the source; its
    // fields are moved to the copy's own route.
    if (copy->proxy_host == from->route.host.c_str())
        data->apply(copy, data->route);
    target->data = data;
    return SOAP_OK;
}

void deletePlugin(soap* context, soap_plugin* plugin)
{
    auto* data = static_cast<PluginData*>(plugin->data);
    // Clears the proxy fields before their strings are deleted, but only when they are this
    // plugin's.
    if (context->proxy_host == data->route.host.c_str())
        data->apply(context, ProxyRoute{});
    if (data->tls) {
        if (context->ctx == data->tls)
            context->ctx = nullptr;
        SSL_CTX_free(data->tls);
    }
    delete data;
}

} // namespace

bool ProxyRoute::operator==(const ProxyRoute& other) const
{
    return direct == other.direct && host == other.host && port == other.port && user == other.user
           && password == other.password;
}

// `route` is written only on success, so an entry that resolveRoute() skips leaves nothing behind
// in it.
bool parseProxyUrl(const std::string& url, ProxyRoute& route)
{
    if (url.rfind("direct://", 0) == 0) {
        route = ProxyRoute{};
        return true;
    }
    const std::string scheme = "http://";
    if (url.size() <= scheme.size())
        return false;
    for (std::string::size_type i = 0; i < scheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i])
            return false;
    }
    std::string authority = url.substr(scheme.size(), url.find('/', scheme.size()) - scheme.size());
    ProxyRoute parsed;
    parsed.direct = false;
    // Splits at the last '@' and then the first ':', so "u:p:q@b" gives user "u" and password
    // "p:q". Decoding comes after the split, so an encoded separator stays part of its value.
    if (std::string::size_type at = authority.rfind('@'); at != std::string::npos) {
        const std::string account = authority.substr(0, at);
        authority.erase(0, at + 1);
        const std::string::size_type colon = account.find(':');
        parsed.user = percentDecoded(account.substr(0, colon));
        if (colon != std::string::npos)
            parsed.password = percentDecoded(account.substr(colon + 1));
    }
    std::string port;
    // An IPv6 address has colons of its own, so its brackets mark where it ends: "[::1]:3128"
    // gives host "::1" and port "3128".
    if (!authority.empty() && authority[0] == '[') {
        const std::string::size_type close = authority.find(']');
        if (close == std::string::npos)
            return false;
        parsed.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':')
                return false;
            port = authority.substr(close + 2);
        }
    } else {
        const std::string::size_type colon = authority.find(':');
        parsed.host = authority.substr(0, colon);
        if (colon != std::string::npos)
            port = authority.substr(colon + 1);
    }
    if (parsed.host.empty())
        return false;
    parsed.port = 80;
    if (!port.empty()) {
        char* end = nullptr;
        const long value = std::strtol(port.c_str(), &end, 10);
        // strtol() would accept leading blanks and a sign, hence the digit check. "80x" fails on
        // `end`, and an overflowing number is clamped to a value outside the range.
        if (*end != '\0' || value < 1 || value > 65535
            || !std::isdigit(static_cast<unsigned char>(port[0])))
            return false;
        parsed.port = static_cast<int>(value);
    }
    route = parsed;
    return true;
}

int registerSystemProxyPlugin(soap* context, soap_plugin* plugin, void*)
{
    auto* data = new (std::nothrow) PluginData;
    if (!data)
        return SOAP_EOM;
    // Kept before the hooks are replaced below; in the other order openConnection() would call
    // itself.
    data->open = context->fopen;
    data->poll = context->fpoll;
    plugin->id = systemProxyPluginId;
    plugin->data = data;
    plugin->fcopy = copyPlugin;
    plugin->fdelete = deletePlugin;
    context->fopen = openConnection;
    context->fpoll = pollConnection;
    return SOAP_OK;
}

} // namespace zel::webservice::client::transport
