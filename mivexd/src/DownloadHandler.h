#pragma once

struct soap;

namespace zel::mivexd {

/// gSOAP's HTTP GET hook: answers with a file of the download directory, as
/// application/octet-stream with its length, or with 404.
int serveDownload(soap* s);

} // namespace zel::mivexd
