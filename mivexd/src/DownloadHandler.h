#pragma once

struct soap;

namespace zel::mivexd {

/// gSOAP's HTTP GET and HEAD hook. `/health` answers 200 with a small JSON
/// text (status, schema version, uptime) and needs no session; any other
/// path is a file of the download directory, as application/octet-stream
/// with its length, or 404. HEAD answers as GET does, without the body.
///
/// A download is bounded by a rate floor, not by the time limit of a
/// request: it may take as long as it needs while it moves at least the
/// minimum rate over each I/O time-out. Every download ends with a log line
/// that says how many bytes went out.
int serveDownload(soap* s);

} // namespace zel::mivexd
