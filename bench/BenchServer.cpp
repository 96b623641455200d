/*
 * Serves canned HTTP replies to SOAP requests from a forked child process. The BenchServer
 * constructor opens a loopback listener, forks, and keeps the write end of a pipe; the child runs
 * Server::run(), which gives each accepted connection a detached thread. That thread alternates
 * between serve(), which frames one request, and answer(), which picks the reply by operation
 * name. Most replies are strings built before the first accept and then only read, while a model
 * is streamed by sendModel(). Destroying the BenchServer closes the pipe, which ends the child,
 * and then reaps it.
 */
#include "BenchServer.h"

#include "Base64.h"

#include <zel/testing/FakeMivex.h>
#include <zel/testing/Soap.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace zel::bench {

namespace {

std::string httpReply(const std::string& body)
{
    return testing::httpHead(body.size()) + body;
}

// The getModel reply around its base64 text, from the shared reply builders.
const std::string kModelEnvelope = testing::repositoryEnvelope(
    "getModelResponse",
    "<m:data>@</m:data>"
        + testing::repositoryFields({{"owner", "o"}, {"rev", "1"}, {"status", "MIVEX-SUCCESS"}}));
// The '@' stands where the base64 text goes, so nothing before it in the envelope may contain
// another '@'. Constants of one source file are initialized from top to bottom, so kModelEnvelope
// has to stay above these two.
const std::string kModelHead = kModelEnvelope.substr(0, kModelEnvelope.find('@'));
const std::string kModelTail = kModelEnvelope.substr(kModelEnvelope.find('@') + 1);

/// The four sequences of a listing of `entries` stored models, in the
/// shapes a repository gives them.
std::string listingBody(std::size_t entries)
{
    std::string ids, revs, owners, sizes;
    for (std::size_t i = 0; i < entries; ++i) {
        const std::string n = std::to_string(i);
        // The values are computed from the index, so the listing is the same in every run. Entry
        // 100 becomes models/3/model-100 with revision 21, owner user-100 and size 1700.
        ids += "<m:ids>models/" + std::to_string(i % 97) + "/model-" + n + "</m:ids>";
        revs += "<m:revs>" + std::to_string(1 + i % 40) + "</m:revs>";
        owners += "<m:owners>user-" + std::to_string(i % 1000) + "</m:owners>";
        sizes += "<m:sizes>" + std::to_string(1000 + i * 7 % 5000000) + "</m:sizes>";
    }
    // The reply holds all ids, then all revs, owners and sizes, not one record after another; a
    // reader joins them by position.
    return testing::repositoryEnvelope("getRevisionsOwnersSizesResponse",
                                       ids + revs + owners + sizes
                                           + "<m:status>MIVEX-SUCCESS</m:status>");
}

// send() may take just part of the data, so the loop moves on by what was taken until nothing is
// left. MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE would end the
// whole child and with it the other connections.
bool sendAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Lives in the child and is shared by the connection threads without a lock. That works because
// the reply strings are const and made before run() starts; recorded_ is the one member that
// changes afterwards, and std::once_flag is made for that.
class Server
{
public:
    Server(int listener, std::string requestFile)
        : listener_(listener), requestFile_(std::move(requestFile))
    {
    }

    void run()
    {
        for (;;) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            // Without TCP_NODELAY the kernel could hold back a small last segment until the client
            // acknowledges earlier data, and that wait would show up in the measured times.
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // The descriptor is captured by value and belongs to serve() from here on, which
            // closes it before each of its returns.
            std::thread([this, fd] { serve(fd); }).detach();
        }
    }

private:
    void serve(int fd)
    {
        // Declared outside the loop because a receive may bring the start of the next request
        // along; those bytes must survive until the next round.
        std::string pending;
        std::vector<char> buffer(256 * 1024);
        for (;;) {
            // The head, then the body up to its Content-Length; only its
            // first bytes are kept, which name the operation.
            std::string::size_type headEnd;
            // The whole of pending is searched again after each receive, so a blank line split
            // between two receives is still found.
            while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos) {
                const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
                if (n <= 0) {
                    ::close(fd);
                    return;
                }
                pending.append(buffer.data(), static_cast<std::size_t>(n));
            }
            // A missing header gives npos, the largest value, which fails the comparison with
            // headEnd and leaves length 0; a match inside the body fails it too. The 16 skips
            // "Content-Length: ", and stoull stops at the carriage return.
            const std::string::size_type at = pending.find("Content-Length: ");
            const std::uint64_t length = at < headEnd ? std::stoull(pending.substr(at + 16)) : 0;
            // Counts the body bytes received, kept or not; the 4 is the blank line. It may already
            // exceed length when the next request has begun to arrive.
            std::uint64_t have = pending.size() - headEnd - 4;
            while (have < length && pending.size() < headEnd + 4 + 8192) {
                const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
                if (n <= 0) {
                    ::close(fd);
                    return;
                }
                pending.append(buffer.data(), static_cast<std::size_t>(n));
                have += static_cast<std::uint64_t>(n);
            }
            // The rest of a large upload is read into the buffer and dropped, so the child's
            // memory does not grow with it. The receive is capped at what this body still lacks,
            // since bytes of a following request would be lost here.
            while (have < length) {
                const ssize_t n = ::recv(fd, buffer.data(),
                                         std::min<std::uint64_t>(buffer.size(), length - have), 0);
                if (n <= 0) {
                    ::close(fd);
                    return;
                }
                have += static_cast<std::uint64_t>(n);
            }
            const std::string request =
                pending.substr(0, std::min<std::size_t>(pending.size(), headEnd + 4 + length));
            // When part of the body was dropped, pending is shorter than the request and is
            // emptied. Otherwise the surplus stays: with 700 bytes pending and a request of 500,
            // the last 200 open the next round.
            pending.erase(0, std::min<std::uint64_t>(pending.size(), headEnd + 4 + length));
            if (!answer(fd, request)) {
                ::close(fd);
                return;
            }
        }
    }

    // Returns false only when sending failed, upon which serve() closes the connection. An unknown
    // operation gets a 400 with an empty body, and the connection stays open.
    bool answer(int fd, const std::string& request)
    {
        const std::string operation = testing::operationOf(request).localName;
        if (operation == "list")
            return send(fd, list_);
        if (operation == "open" || operation == "openAuthenticated")
            return send(fd, httpReply(testing::deviceManagerEnvelope(
                                operation + "Response", testing::textElement("dm", "token", "5"))));
        if (operation == "keepAlive" || operation == "close")
            return send(fd, httpReply(testing::deviceManagerEnvelope(operation + "Response", "")));
        if (operation == "getVersionInfo2") {
            // Several connections may ask at once; one writes while the others wait in call_once.
            // The temporary stream is closed at the end of its statement, before the reply goes
            // out, so a client that has its answer can read the complete file.
            std::call_once(recorded_,
                           [&] { std::ofstream(requestFile_, std::ios::binary) << request; });
            return send(fd, version_);
        }
        if (operation == "addModel")
            return send(fd, added_);
        if (operation == "getRevisionsOwnersSizes") {
            return send(fd, listing_);
        }
        if (operation == "getModel") {
            // The 11 skips "identifier>", whatever namespace prefix stands before it, and stoull
            // stops at the '<' of the end tag.
            const std::string::size_type id = request.find("identifier>");
            return sendModel(fd, std::stoull(request.substr(id + 11)));
        }
        return send(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
    }

    bool send(int fd, const std::string& bytes) { return sendAll(fd, bytes.data(), bytes.size()); }

    // Announces the full length first and then streams the text, so a model of any size costs one
    // shared block of memory. What follows the head must add up exactly to the announced length,
    // or the client misreads the next reply.
    bool sendModel(int fd, std::uint64_t size)
    {
        const std::uint64_t encoded = protocol::base64::encodedSize(size);
        const std::string head =
            testing::httpHead(kModelHead.size() + encoded + kModelTail.size()) + kModelHead;
        if (!send(fd, head))
            return false;
        // "A" is 0 in base64: a model of zero bytes, padded at its end.
        static const std::string block(1 << 20, 'A');
        // A size of 4 leaves a remainder of 1, so padding is 2: of the 8 encoded characters, 6 are
        // 'A' and the last two are '='.
        const std::size_t padding = size % 3 == 0 ? 0 : 3 - size % 3;
        for (std::uint64_t sent = 0; sent < encoded - padding;) {
            const std::size_t n = std::min<std::uint64_t>(block.size(), encoded - padding - sent);
            if (!sendAll(fd, block.data(), n))
                return false;
            sent += n;
        }
        return send(fd, std::string(padding, '=') + kModelTail);
    }

    int listener_;
    std::string requestFile_;
    std::once_flag recorded_;
    // Made when the server starts, so that no benchmark times its making.
    const std::string listing_ = httpReply(listingBody(kListingEntries));
    const std::string list_ = httpReply(testing::deviceManagerEnvelope(
        "listResponse", "<dm:devices><dm:id>1</dm:id><dm:type>Mivex</dm:type><dm:maxTimeout>60</"
                        "dm:maxTimeout></dm:devices>"));
    const std::string version_ = [] {
        testing::VersionRecord record{1,
                                      1,
                                      0,
                                      20100301,
                                      "http://127.0.0.1:8080/downloads/Tessamix-1.1.0.zip",
                                      "",
                                      "Faster downloads."};
        return httpReply(testing::versionReply(record).body);
    }();
    const std::string added_ = httpReply(testing::repositoryEnvelope(
        "addModelResponse", testing::textElement("m", "status", "MIVEX-SUCCESS")));
};

} // namespace

// Has to add up the same parts as sendModel(), and then the HTTP head, which is built from the
// body length.
std::uint64_t modelReplyLength(std::uint64_t size)
{
    const std::uint64_t body =
        kModelHead.size() + protocol::base64::encodedSize(size) + kModelTail.size();
    return testing::httpHead(body).size() + body;
}

// The socket listens before the fork, so a client may connect as soon as the constructor returns;
// the connection waits in the backlog until the child accepts it.
BenchServer::BenchServer(std::string requestFile)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, which lets the kernel pick a free one; getsockname() then reads it back
    // for port().
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener, 128) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("BenchServer: cannot listen");
    port_ = ntohs(address.sin_port);
    // O_CLOEXEC keeps the write end out of programs started later, for example through popen. A
    // copy held there would keep the pipe open after the destructor has closed its own.
    int control[2];
    if (::pipe2(control, O_CLOEXEC) != 0)
        throw std::runtime_error("BenchServer: pipe failed");
    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error("BenchServer: fork failed");
    // The child must close its copy of the write end first, because read() reports the end only
    // when no writer is left. It leaves through _exit so that exit handlers inherited from the
    // parent do not run twice.
    if (pid_ == 0) {
        ::close(control[1]);
        // Ends the child when the parent closes its end (or dies).
        std::thread([fd = control[0]] {
            char byte;
            while (::read(fd, &byte, 1) > 0) {
            }
            ::_exit(0);
        }).detach();
        Server(listener, std::move(requestFile)).run();
        ::_exit(0);
    }
    ::close(listener);
    ::close(control[0]);
    control_ = control[1];
}

// The order matters: closing the pipe makes the child exit, and waitpid() then collects it. The
// other way round, the wait would not end.
BenchServer::~BenchServer()
{
    ::close(control_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

} // namespace zel::bench
