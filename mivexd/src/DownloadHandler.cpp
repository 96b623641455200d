/*
 * Answers the requests for health, readiness, metrics and downloads, each with a Reply that holds
 * the head, the keep-alive choice and a record for the log. The first three put their short body
 * straight into reply.bytes. A download puts only the head there and passes the open file on as a
 * FileSource, from which the body is taken later. What part of the file is sent, if any, follows
 * from the file's validators and the conditional and range headers of the request.
 */
#include "DownloadHandler.h"

#include "ConditionalGet.h"
#include "Database.h"
#include "DownloadDirectory.h"
#include "Metrics.h"
#include "Schema.h"
#include "SessionTable.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace zel::mivexd {

namespace {

/// A file of the download directory, from `offset` on, as the body of a reply.
class FileSource : public ReplySource
{
public:
    // Takes the file over, so the descriptor stays open as long as the source lives.
    FileSource(OpenFile file, std::uint64_t offset)
        : file_(std::move(file)), start_(offset), offset_(offset)
    {
    }

    std::size_t read(char* buffer, std::size_t size) override
    {
        // pread takes its position as an argument and leaves the descriptor's own alone, so
        // offset_ is the only record of progress. At the end of the file it returns 0.
        const ssize_t n = ::pread(file_.fd(), buffer, size, static_cast<off_t>(offset_));
        if (n < 0)
            throw std::runtime_error("cannot read the file");
        offset_ += static_cast<std::uint64_t>(n);
        return static_cast<std::size_t>(n);
    }
    // Reports where the body starts, not how far read has come, which is why start_ is kept apart
    // from offset_.
    std::optional<FileRange> fileRange() const override { return FileRange{file_.fd(), start_}; }

private:
    OpenFile file_;
    const std::uint64_t start_;
    std::uint64_t offset_;
};

} // namespace

Reply serveHealth(Exchange& exchange)
{
    const auto& services = exchange.state.services;
    // The steady clock keeps the uptime right when the system time is changed.
    auto uptime = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now()
                                                                   - services.started)
                      .count();
    // The database was brought to the current schema when the service started.
    std::string body =
        "{\"status\":\"ok\",\"schemaVersion\":" + std::to_string(currentSchemaVersion())
        + ",\"uptimeSeconds\":" + std::to_string(uptime) + "}\n";
    Reply reply;
    reply.bytes = replyHead(200, "application/json", body.size(), exchange.request.keepAlive,
                            exchange.idleTimeoutSeconds())
                  + body;
    reply.keepAlive = exchange.request.keepAlive;
    reply.record.set(exchange.request.method + " /health", "200");
    return reply;
}

Reply serveReady(Exchange& exchange, bool accepting)
{
    const HttpRequest& request = exchange.request;
    std::string why;
    // While the service is stopping the database is not asked at all. A service without a database
    // counts as ready.
    if (!accepting) {
        why = "stopping";
    } else if (Database* db = exchange.state.services.database) {
        try {
            // The version itself is not used; the query only has to come back without an
            // exception.
            db->read([&] { return db->schemaVersion(); });
        } catch (const std::exception& e) {
            why = std::string("the database does not answer: ") + e.what();
        }
    }
    const int status = why.empty() ? 200 : 503;
    // The client learns only that the service is not ready; the reason goes into the record below.
    const std::string body =
        why.empty() ? "{\"status\":\"ready\"}\n" : "{\"status\":\"not ready\"}\n";
    Reply reply;
    reply.bytes = replyHead(status, "application/json", body.size(), request.keepAlive,
                            exchange.idleTimeoutSeconds())
                  + body;
    reply.keepAlive = request.keepAlive;
    reply.record.set(request.method + " /ready",
                     std::to_string(status) + (why.empty() ? "" : ", " + why));
    return reply;
}

Reply serveMetrics(Exchange& exchange)
{
    const HttpRequest& request = exchange.request;
    SessionTable* sessions = exchange.state.services.sessions;
    // Without a session table the count is reported as 0.
    const std::string body = Metrics::instance().text(sessions ? sessions->liveCount() : 0);
    Reply reply;
    reply.bytes = replyHead(200, "text/plain; version=0.0.4; charset=utf-8", body.size(),
                            request.keepAlive, exchange.idleTimeoutSeconds())
                  + body;
    reply.keepAlive = request.keepAlive;
    reply.record.set(request.method + " /metrics", "200");
    return reply;
}

Reply serveDownload(Exchange& exchange)
{
    const HttpRequest& request = exchange.request;
    const DownloadDirectory* downloads = exchange.state.services.downloads;
    auto file = downloads ? downloads->open(request.path) : std::nullopt;
    struct stat info
    {
    };
    // A service without a download directory, a refused name and a missing file all get the same
    // 404. The fstat supplies the modification time and inode, which OpenFile does not carry.
    if (!file || ::fstat(file->fd(), &info) != 0) {
        Reply reply = textReply(404, "Not Found", request.keepAlive, exchange.idleTimeoutSeconds());
        reply.record.set(request.method + " " + clientField(request.path), "404");
        return reply;
    }
    const std::uint64_t size = file->size();
    // The time is passed in nanoseconds, and the seconds are widened to 64 bits before the
    // multiplication: 5 s and 20 ns give 5000000020.
    const Validators validators = validatorsOf(
        size, static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
        static_cast<std::uint64_t>(info.st_ino));
    const ConditionalAnswer answer =
        decide({request.header("if-none-match"), request.header("if-modified-since"),
                request.header("range"), request.header("if-range"), !request.isHead()},
               validators, size);
    // Shared by the 200, 206, 304 and 416 replies; the last two return from the switch before any
    // source is attached.
    std::string fields = "Accept-Ranges: bytes\r\nETag: " + validators.entityTag
                         + "\r\nLast-Modified: " + httpDate(validators.lastModified) + "\r\n";
    Reply reply;
    reply.keepAlive = request.keepAlive;
    const std::string what = request.method + " " + clientField(request.path);
    const std::string total = std::to_string(size);
    switch (answer.status) {
    case 304:
        // The length is the file's, as a 200 would have had it; no body.
        reply.bytes =
            replyHead(304, {}, size, request.keepAlive, exchange.idleTimeoutSeconds(), fields);
        reply.record.set(what, "304");
        return reply;
    case 416:
        reply.bytes = replyHead(416, {}, 0, request.keepAlive, exchange.idleTimeoutSeconds(),
                                fields + "Content-Range: bytes */" + total + "\r\n");
        reply.record.set(what, "416");
        return reply;
    default:
        break;
    }
    // Without a range the whole file is sent. `last` is inclusive, so 1000 bytes give 0 to 999;
    // for an empty file nothing is subtracted, as 0 - 1 would wrap around in the unsigned type.
    const ByteRange range = answer.range.value_or(ByteRange{0, size - (size > 0)});
    // A range of 100 to 199 gives 100 bytes. An empty file needs its own case, because its range 0
    // to 0 would count as one byte.
    const std::uint64_t length = size == 0 ? 0 : range.last - range.first + 1;
    if (answer.status == 206)
        fields += "Content-Range: bytes " + std::to_string(range.first) + "-"
                  + std::to_string(range.last) + "/" + total + "\r\n";
    reply.bytes = replyHead(answer.status, "application/octet-stream", length, request.keepAlive,
                            exchange.idleTimeoutSeconds(), fields);
    reply.record.set(what,
                     std::to_string(answer.status) + ", " + std::to_string(length) + " bytes");
    // `file` is moved from here on, so whatever needs it must come before this line.
    reply.source = std::make_unique<FileSource>(std::move(*file), range.first);
    // FileSource knows only where to start and would read on to the end of the file; the end of a
    // range is carried by this number, which equals the length in the head.
    reply.sourceBytes = length;
    reply.countsSentBytes = true;
    return reply;
}

} // namespace zel::mivexd
