#include "DownloadHandler.h"

#include "DownloadDirectory.h"
#include "Schema.h"

#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace zel::mivexd {

namespace {

/// A file of the download directory as the body of a reply.
class FileSource : public ReplySource
{
public:
    explicit FileSource(OpenFile file) : file_(std::move(file)) {}

    std::size_t read(char* buffer, std::size_t size) override
    {
        const ssize_t n = ::pread(file_.fd(), buffer, size, static_cast<off_t>(offset_));
        if (n < 0)
            throw std::runtime_error("cannot read the file");
        offset_ += static_cast<std::uint64_t>(n);
        return static_cast<std::size_t>(n);
    }
    std::optional<FileRange> fileRange() const override { return FileRange{file_.fd(), 0}; }

private:
    OpenFile file_;
    std::uint64_t offset_ = 0;
};

} // namespace

Reply serveHealth(Exchange& exchange)
{
    const auto& services = exchange.state.services;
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

Reply serveDownload(Exchange& exchange)
{
    const HttpRequest& request = exchange.request;
    const DownloadDirectory* downloads = exchange.state.services.downloads;
    auto file = downloads ? downloads->open(request.path) : std::nullopt;
    if (!file) {
        Reply reply = textReply(404, "Not Found", request.keepAlive, exchange.idleTimeoutSeconds());
        reply.record.set(request.method + " " + request.path, "404");
        return reply;
    }
    const std::uint64_t size = file->size();
    Reply reply;
    reply.bytes = replyHead(200, "application/octet-stream", size, request.keepAlive,
                            exchange.idleTimeoutSeconds());
    reply.keepAlive = request.keepAlive;
    reply.record.set(request.method + " " + request.path,
                     "200, " + std::to_string(size) + " bytes");
    reply.source = std::make_unique<FileSource>(std::move(*file));
    reply.sourceBytes = size;
    reply.countsSentBytes = true;
    return reply;
}

} // namespace zel::mivexd
