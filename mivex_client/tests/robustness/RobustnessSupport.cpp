#include "RobustnessSupport.h"

#include <zel/testing/Soap.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zel::test {

using namespace zel::testing;

MivexService::MivexService() : fake_([this](const Request& r) { return answer(r); }) {}

MivexService::MivexService(const TlsOptions& tls)
    : fake_([this](const Request& r) { return answer(r); }, tls)
{
}

void MivexService::answerRepository(RepositoryHandler handler)
{
    std::lock_guard<std::mutex> lock(mutex_);
    repository_ = std::move(handler);
}

void MivexService::dropConnectionsAfterEachReply(bool drop)
{
    std::lock_guard<std::mutex> lock(mutex_);
    drop_ = drop;
}

std::size_t MivexService::count(const std::string& operation) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<std::size_t>(std::count(operations_.begin(), operations_.end(), operation));
}

Reply MivexService::answer(const Request& request)
{
    const std::string operation = operationOf(request.body);
    RepositoryHandler repository;
    bool drop;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        operations_.push_back(operation);
        repository = repository_;
        drop = drop_;
    }
    const std::string dm = deviceManagerNamespace();
    auto zdev = [&](const std::string& inner) {
        return Reply::ok(soap11Envelope(qualifiedElement("d", dm, operation + "Response", inner)));
    };
    Reply reply;
    if (operation == "list")
        reply = zdev("<d:devices><d:id>1</d:id><d:type>Mivex</d:type><d:maxTimeout>60</d:maxTimeout></d:devices>");
    else if (operation == "open" || operation == "openAuthenticated")
        reply = zdev("<d:token>77</d:token>");
    else if (operation == "close" || operation == "keepAlive")
        reply = zdev("");
    else if (repository)
        reply = repository(operation);
    else
        reply = Reply::ok(tolvarEnvelope(operation + "Response", ""));
    if (drop && reply.kind == Reply::Kind::Http) {
        // The whole reply as raw bytes: no "Connection: close" warns the
        // client, and the connection is closed right after it.
        return Reply::rawBytes(httpHead(reply.body.size()) + reply.body);
    }
    return reply;
}

std::string operationOf(const std::string& body)
{
    // The operation element is the first child of the Body element.
    std::string::size_type body_ = body.find(":Body");
    if (body_ == std::string::npos)
        return {};
    std::string::size_type open = body.find('<', body_);
    if (open == std::string::npos)
        return {};
    std::string::size_type end = body.find_first_of(" />", open);
    std::string name = body.substr(open + 1, end - open - 1);
    std::string::size_type colon = name.find(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

std::string tolvarEnvelope(const std::string& name, const std::string& inner)
{
    return soap11Envelope(qualifiedElement("m", ns::tolvar, name, inner));
}

std::string httpHead(std::uint64_t contentLength)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: "
        + std::to_string(contentLength) + "\r\n\r\n";
}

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
    return Reply::ok(tolvarEnvelope(
        "getVersionInfo2Response",
        "<m:major>1</m:major><m:minor>2</m:minor><m:patch>3</m:patch><m:build>4</m:build>"
        "<m:link>http://dl/T.zip</m:link><m:password>pw</m:password><m:changes>c</m:changes>"
        "<m:status>MIVEX-SUCCESS</m:status>"));
}

::testing::AssertionResult readsGoodVersion(mivex::client::Mivex& mivex)
{
    int major = 0, minor = 0, patch = 0, build = 0;
    std::string link, password, changes;
    const int result = mivex.getVersionInfo2("Tessamix", &major, &minor, &patch, &build, &link, &password, &changes);
    if (result != 0)
        return ::testing::AssertionFailure() << "getVersionInfo2 returned " << result;
    if (major != 1 || minor != 2 || patch != 3 || build != 4 || link != "http://dl/T.zip" || password != "pw"
        || changes != "c")
        return ::testing::AssertionFailure() << "wrong record " << major << '.' << minor << '.' << patch << ' '
                                             << build << ' ' << link;
    return ::testing::AssertionSuccess();
}

namespace {

std::size_t statusField(const std::string& name)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, name.size() + 1, name + ":") == 0) {
            std::istringstream value(line.substr(name.size() + 1));
            std::size_t number = 0;
            value >> number;
            return number;
        }
    }
    throw std::runtime_error("no " + name + " in /proc/self/status");
}

} // namespace

std::size_t residentBytes()
{
    return statusField("VmRSS") * 1024;
}

std::size_t peakResidentBytes()
{
    return statusField("VmHWM") * 1024;
}

void resetPeakResident()
{
    // Writing 5 resets the peak resident size (VmHWM) to the current one.
    std::ofstream("/proc/self/clear_refs") << "5";
}

std::size_t threadCount()
{
    return statusField("Threads");
}

MivexServiceProcess::MivexServiceProcess(std::function<void(MivexService&)> configure)
{
    int toChild[2], fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
        throw std::runtime_error("MivexServiceProcess: pipe failed");
    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error("MivexServiceProcess: fork failed");
    if (pid_ == 0) {
        ::close(toChild[1]);
        ::close(fromChild[0]);
        {
            MivexService service;
            configure(service);
            const std::string url = service.url() + "\n";
            if (::write(fromChild[1], url.data(), url.size()) != static_cast<ssize_t>(url.size()))
                ::_exit(1);
            char byte;
            while (::read(toChild[0], &byte, 1) > 0) {
            }
        }
        ::_exit(0);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    control_ = toChild[1];
    char c;
    while (::read(fromChild[0], &c, 1) == 1 && c != '\n')
        url_ += c;
    ::close(fromChild[0]);
    if (url_.empty())
        throw std::runtime_error("MivexServiceProcess: the service did not start");
}

MivexServiceProcess::~MivexServiceProcess()
{
    ::close(control_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

ResettingPeer::ResettingPeer(std::string bytesBeforeReset) : bytes_(std::move(bytesBeforeReset))
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener_, 16) != 0
        || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("ResettingPeer: cannot listen");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

ResettingPeer::~ResettingPeer()
{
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
            if (headEnd == std::string::npos && (headEnd = request.find("\r\n\r\n")) != std::string::npos) {
                std::string::size_type at = request.find("Content-Length: ");
                wanted = headEnd + 4 + (at == std::string::npos ? 0 : std::stoul(request.substr(at + 16)));
            }
            if (headEnd != std::string::npos && request.size() >= wanted)
                break;
        }
        ::send(fd, bytes_.data(), bytes_.size(), MSG_NOSIGNAL);
        linger reset{1, 0}; // close with RST
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(fd);
    }
}

} // namespace zel::test
