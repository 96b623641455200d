#include "DownloadHandler.h"

#include "DownloadDirectory.h"
#include "ServiceContext.h"

#include "soapH.h"

#include <unistd.h>

#include <algorithm>

namespace zel::mivexd {

int serveDownload(soap* s)
{
    auto& state = *static_cast<ConnectionState*>(s->user);
    std::string path = s->path;
    state.request.set("GET " + path.substr(0, path.find('?')), "404");

    const DownloadDirectory* downloads = state.services.downloads;
    auto file = downloads ? downloads->open(path) : std::nullopt;
    if (!file) {
        soap_send_empty_response(s, 404);
        return SOAP_OK;
    }

    s->http_content = "application/octet-stream";
    s->length = file->size();
    s->count = file->size();
    if (soap_response(s, SOAP_FILE))
        return s->error;
    char buffer[64 * 1024];
    std::uint64_t left = file->size();
    while (left > 0) {
        ssize_t n = ::read(file->fd(), buffer, static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof buffer)));
        if (n <= 0) {
            // The file shrank while it was sent: the short body tells the
            // client, and the connection cannot be used any more.
            s->keep_alive = 0;
            state.request.outcome = "200 (cut short)";
            soap_end_send(s);
            return SOAP_OK;
        }
        if (soap_send_raw(s, buffer, static_cast<std::size_t>(n)))
            return s->error;
        left -= static_cast<std::uint64_t>(n);
    }
    state.request.outcome = "200";
    return soap_end_send(s);
}

} // namespace zel::mivexd
