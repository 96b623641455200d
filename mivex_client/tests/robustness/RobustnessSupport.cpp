/*
 * Helpers that put a real client in front of peers on the loopback interface. connectTo() yields a
 * connected client, goodVersionReply() supplies a record and readsGoodVersion() fetches and
 * compares it, so the two must hold the same values. ResettingPeer listens as soon as it is
 * constructed and answers one connection at a time on its own thread. Its destructor raises the
 * shared stop flag, joins that thread and only then closes the listening socket.
 */
#include "RobustnessSupport.h"

#include <zel/testing/Soap.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <unistd.h>

#include <stdexcept>

namespace zel::test {

using namespace zel::testing;

std::unique_ptr<mivex::client::Mivex> connectTo(const std::string& url)
{
    auto mivex = std::make_unique<mivex::client::Mivex>();
    mivex::client::ConnectionParameters parameters;
    parameters.url = url;
    if (!mivex->connect(parameters))
        return nullptr;
    return mivex;
}

Reply goodVersionReply()
{
    // readsGoodVersion() compares against these literals, so a change here needs the same change
    // there.
    return versionReply({1, 2, 3, 4, "http://dl/T.zip", "pw", "c"});
}

::testing::AssertionResult readsGoodVersion(mivex::client::Mivex& mivex)
{
    int major = 0, minor = 0, patch = 0, build = 0;
    std::string link, password, changes;
    const int result = mivex.getVersionInfo2("Tessamix", &major, &minor, &patch, &build, &link,
                                             &password, &changes);
    if (result != 0)
        return ::testing::AssertionFailure() << "getVersionInfo2 returned " << result;
    if (major != 1 || minor != 2 || patch != 3 || build != 4 || link != "http://dl/T.zip"
        || password != "pw" || changes != "c")
        return ::testing::AssertionFailure() << "wrong record " << major << '.' << minor << '.'
                                             << patch << ' ' << build << ' ' << link;
    return ::testing::AssertionSuccess();
}

ResettingPeer::ResettingPeer(std::string bytesBeforeReset) : bytes_(std::move(bytesBeforeReset))
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port stays 0 from the zeroed address, so the system picks a free one at bind();
    // getsockname() then writes it back into the same structure.
    socklen_t length = sizeof address;
    if (listener_ < 0
        || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener_, 16) != 0
        || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("ResettingPeer: cannot listen");
    port_ = ntohs(address.sin_port);
    // Started last, because serve() uses the listening socket at once.
    thread_ = std::thread([this] { serve(); });
}

ResettingPeer::~ResettingPeer()
{
    // The flag has to be set before join(), since serve() leaves its loops only when it sees it.
    stopping_ = true;
    thread_.join();
    ::close(listener_);
}

std::string ResettingPeer::url() const
{
    return "http://127.0.0.1:" + std::to_string(port_);
}

void ResettingPeer::serve()
{
    while (!stopping_) {
        pollfd waiting{listener_, POLLIN, 0};
        // The 50 ms limit bounds how long a stop request goes unnoticed while no client connects.
        if (::poll(&waiting, 1, 50) <= 0)
            continue;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Read the request: its head, then as many bytes as it announces.
        std::string request;
        char buffer[4096];
        std::string::size_type headEnd = std::string::npos;
        std::size_t wanted = 0;
        while (!stopping_) {
            pollfd readable{fd, POLLIN, 0};
            if (::poll(&readable, 1, 50) <= 0)
                continue;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            request.append(buffer, static_cast<std::size_t>(n));
            if (headEnd == std::string::npos
                && (headEnd = request.find("\r\n\r\n")) != std::string::npos) {
                std::string::size_type at = request.find("Content-Length: ");
                // The label is 16 characters long and stoul() stops at the line end. With the
                // blank line found at 150 and "Content-Length: 20", wanted is 150 + 4 + 20 = 174
                // bytes; without the header it is the head alone, 154.
                wanted = headEnd + 4
                         + (at == std::string::npos ? 0 : std::stoul(request.substr(at + 16)));
            }
            if (headEnd != std::string::npos && request.size() >= wanted)
                break;
        }
        ::send(fd, bytes_.data(), bytes_.size(), MSG_NOSIGNAL);
        // Lingering switched on with zero seconds makes close() abort the connection, so the
        // option must be set before it.
        linger reset{1, 0}; // close with RST
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(fd);
    }
}

} // namespace zel::test
