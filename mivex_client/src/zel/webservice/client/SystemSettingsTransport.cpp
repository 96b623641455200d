// The one place where the platform decides how the system's connection
// settings reach a request. On Windows it is the WinINet transport plugin of
// the gSOAP distribution (plugin/wininet2.c, id "wininet-2.0"), which sends
// through the operating system's Internet client; elsewhere it is our own
// plugin, which resolves the desktop's proxy configuration with libproxy.

#include "zel/webservice/client/SystemSettingsTransport.h"

#ifdef _WIN32
#include "wininet2.h"
#else
#include "zel/webservice/client/SystemProxyPlugin.h"
#endif

#include "stdsoap2.h"

namespace zel::webservice::client::transport {

namespace {

struct Plugin
{
    const char* id;
    int (*create)(soap*, soap_plugin*, void*);
};

#ifdef _WIN32
const Plugin systemSettingsPlugin{"wininet-2.0", wininet_plugin};
#else
const Plugin systemSettingsPlugin{systemProxyPluginId, registerSystemProxyPlugin};
#endif

} // namespace

void attachSystemSettingsTransport(soap* context)
{
    // Registration fails only when memory runs out; the context then goes on
    // with the library's own transport, whose TLS set-up still refuses to
    // open TLS that was not set up to verify the server.
    if (!soap_lookup_plugin(context, systemSettingsPlugin.id))
        soap_register_plugin_arg(context, systemSettingsPlugin.create, nullptr);
}

} // namespace zel::webservice::client::transport
