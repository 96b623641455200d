// The shared library is made of the archive of the client code; this unit
// only carries its version, for tools that ask.
#include <zel/mivex/client/Export.h>

extern "C" ZEL_MIVEX_CLIENT_EXPORT const char* zel_mivex_client_version()
{
    return ZEL_MIVEX_CLIENT_VERSION;
}
