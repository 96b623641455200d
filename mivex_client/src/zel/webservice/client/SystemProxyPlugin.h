#pragma once

#include <string>

struct soap;
struct soap_plugin;

namespace zel::webservice::client::transport {

/// Id of the system-proxy plugin on a context.
extern const char systemProxyPluginId[];

/// The gSOAP plugin that applies the desktop's proxy configuration, as
/// libproxy resolves it (environment variables, GNOME or KDE settings, PAC),
/// to every request of a context: before each request the proxy for the
/// endpoint is resolved, and a kept-alive connection is reused only while
/// it still goes the way resolved. An "https" endpoint gets a TLS client of
/// its own that verifies the server like every other TLS client of this
/// library. Register with soap_register_plugin_arg (no argument).
int registerSystemProxyPlugin(soap* context, soap_plugin* plugin, void* arg);

/// One way to the service: straight, or through an HTTP proxy (with an
/// account when user and password are both given).
struct ProxyRoute
{
    bool direct = true;
    std::string host;
    int port = 0;
    std::string user;
    std::string password;

    bool operator==(const ProxyRoute& other) const;
    bool operator!=(const ProxyRoute& other) const { return !(*this == other); }
};

/// Reads one proxy URL as libproxy gives it: "direct://" or
/// "http://[user:password@]host[:port]" (user and password percent-encoded,
/// port 80 when absent). False for every other kind of proxy (SOCKS, ...)
/// and for a malformed URL.
bool parseProxyUrl(const std::string& url, ProxyRoute& route);

} // namespace zel::webservice::client::transport
