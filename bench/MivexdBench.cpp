// mivexd against minimal servers of this benchmark's own on the same
// machine, which send the very reply bytes that mivexd sent: small calls
// (getVersionInfo2) from 1 and from 16 clients, a 64 MiB getModel against
// a server that sends the same reply from a file with sendfile(2), and the
// rate of other clients while such downloads run. The clients are minimal
// too (blocking sockets, one kept-alive connection each), and send the
// request bytes the library sent. Each comparison runs several rounds, one
// after the other, and keeps the ratio of every round.

#include "Goals.h"

#include <zel/core/memory/ByteArray.h>
#include <zel/mivex/client/Mivex.h>
#include <zel/testing/Mivexd.h>
#include <zel/testing/RecordingRelay.h>
#include <zel/testing/TempDir.h>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zel::bench {

namespace {

using Clock = std::chrono::steady_clock;
using core::memory::ByteArray;

constexpr std::uint64_t kModelBytes = 64u << 20;
constexpr int kRounds = 3;
constexpr auto kRateTime = std::chrono::milliseconds(1500);

int connectTo(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error("cannot connect to port " + std::to_string(port));
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

void writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            throw std::runtime_error("send failed");
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

/// The length of the body that the head in `text` (ending at `headEnd`) announces.
std::uint64_t contentLength(const std::string& text, std::size_t headEnd)
{
    std::string head = text.substr(0, headEnd);
    std::transform(head.begin(), head.end(), head.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::size_t at = head.find("\r\ncontent-length:");
    return at == std::string::npos ? 0 : std::stoull(head.substr(at + 17));
}

/// One end of a kept-alive connection that reads whole HTTP messages.
class MessageReader
{
public:
    explicit MessageReader(int fd) : fd_(fd) {}

    /// Reads one message (head and Content-Length body): its length, and
    /// its bytes into `keep` when given; 0 when the peer closed first.
    std::uint64_t next(std::string* keep = nullptr)
    {
        std::size_t headEnd;
        while ((headEnd = pending_.find("\r\n\r\n")) == std::string::npos)
            if (!fill())
                return 0;
        headEnd += 4;
        const std::uint64_t total = headEnd + contentLength(pending_, headEnd);
        // Bodies are counted as they come; only a kept one is stored.
        std::uint64_t seen = 0;
        while (seen < total) {
            if (pending_.empty() && !fill())
                throw std::runtime_error("the connection ended inside a message");
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(pending_.size(), total - seen));
            if (keep)
                keep->append(pending_, 0, n);
            pending_.erase(0, n);
            seen += n;
        }
        return total;
    }

private:
    bool fill()
    {
        char buffer[1 << 16];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        pending_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    int fd_;
    std::string pending_;
};

/// A client on a kept-alive connection; it connects again when the server
/// ends a connection (mivexd does after 100 requests).
class Client
{
public:
    explicit Client(std::uint16_t port) : port_(port) { open(); }
    ~Client() { ::close(fd_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    /// Sends `request` and reads the reply whole: its length.
    std::uint64_t exchange(const std::string& request, std::string* keep = nullptr)
    {
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                writeAll(fd_, request.data(), request.size());
                if (const std::uint64_t n = reader_->next(keep))
                    return n;
            } catch (const std::runtime_error&) {
                if (keep)
                    keep->clear();
            }
            ::close(fd_);
            open();
        }
        throw std::runtime_error("no reply");
    }

private:
    void open()
    {
        fd_ = connectTo(port_);
        reader_ = std::make_unique<MessageReader>(fd_);
    }

    std::uint16_t port_;
    int fd_ = -1;
    std::unique_ptr<MessageReader> reader_;
};

/// The least a server can do: one thread per connection, each request read
/// whole and answered with the same bytes, from memory or, with `file`,
/// from that file with sendfile(2).
class MinimalServer
{
public:
    explicit MinimalServer(std::string reply) : reply_(std::move(reply)) { start(); }
    MinimalServer(int file, std::uint64_t length) : file_(file), fileLength_(length) { start(); }
    ~MinimalServer()
    {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        {
            std::lock_guard lock(mutex_);
            for (int fd : connections_)
                ::shutdown(fd, SHUT_RDWR);
        }
        for (std::thread& t : threads_)
            t.join();
        ::close(listener_);
    }
    MinimalServer(const MinimalServer&) = delete;
    MinimalServer& operator=(const MinimalServer&) = delete;

    std::uint16_t port() const { return port_; }

private:
    void start()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 128);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] {
            for (;;) {
                const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0 || stopping_) {
                    if (fd >= 0)
                        ::close(fd);
                    return;
                }
                const int on = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                std::lock_guard lock(mutex_);
                connections_.push_back(fd);
                threads_.emplace_back([this, fd] { serve(fd); });
            }
        });
    }

    void serve(int fd)
    {
        MessageReader requests(fd);
        try {
            while (requests.next() > 0) {
                if (file_ < 0) {
                    writeAll(fd, reply_.data(), reply_.size());
                    continue;
                }
                off_t offset = 0;
                while (static_cast<std::uint64_t>(offset) < fileLength_)
                    if (::sendfile(fd, file_, &offset, fileLength_ - offset) <= 0)
                        throw std::runtime_error("sendfile failed");
            }
        } catch (const std::exception&) {
        }
        ::shutdown(fd, SHUT_RDWR);
    }

    std::string reply_;
    int file_ = -1;
    std::uint64_t fileLength_ = 0;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<int> connections_;
    std::vector<std::thread> threads_;
};

/// Exchanges per second of `clients` clients, each sending `request` on a
/// connection of its own as fast as the replies come.
double rate(std::uint16_t port, const std::string& request, int clients)
{
    std::vector<std::unique_ptr<Client>> connections;
    for (int i = 0; i < clients; ++i) {
        connections.push_back(std::make_unique<Client>(port));
        connections.back()->exchange(request); // warm
    }
    std::atomic<bool> go{false};
    std::atomic<std::uint64_t> total{0};
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + kRateTime;
    std::vector<std::thread> threads;
    for (auto& connection : connections)
        threads.emplace_back([&, c = connection.get()] {
            std::uint64_t done = 0;
            while (Clock::now() < end) {
                c->exchange(request);
                ++done;
            }
            total += done;
        });
    for (std::thread& t : threads)
        t.join();
    return double(total) / std::chrono::duration<double>(Clock::now() - start).count();
}

/// Seconds for one whole reply to `request`, the best of three.
double replySeconds(std::uint16_t port, const std::string& request)
{
    Client client(port);
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const Clock::time_point start = Clock::now();
        client.exchange(request);
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

/// The request as it crossed the relay, byte for byte as far as a server
/// reads it.
std::string rawRequest(const testing::Request& request)
{
    std::string bytes = request.method + " " + request.target + " " + request.version + "\r\n";
    for (const auto& [name, value] : request.headers)
        bytes += name + ": " + value + "\r\n";
    return bytes + "\r\n" + request.body;
}

const testing::Request& requestFor(const std::vector<testing::Exchange>& exchanges,
                                   const std::string& operation)
{
    for (const testing::Exchange& e : exchanges)
        if (e.request.body.find(operation) != std::string::npos)
            return e.request;
    throw std::runtime_error("no recorded " + operation);
}

/// Keeps the ratios of the rounds: their median, least and greatest.
void record(benchmark::State& state, const std::string& name, std::vector<double> ratios)
{
    std::sort(ratios.begin(), ratios.end());
    state.counters[name] = ratios[ratios.size() / 2];
    state.counters[name + "_min"] = ratios.front();
    state.counters[name + "_max"] = ratios.back();
}

void BM_Mivexd(benchmark::State& state)
{
    for (auto _ : state) {
        testing::TempDir dir("mivexd-bench");
        const std::string database = testing::makeDemoDatabase(dir);
        testing::MivexdServer mivexd(database, {"--max-request-bytes", "200000000"});

        // A model to download, then the library's own requests through a
        // relay that records them; its session stays open meanwhile.
        {
            mivex::client::Mivex writer;
            mivex::client::ConnectionParameters parameters;
            parameters.url = mivexd.url();
            parameters.user = "admin";
            parameters.password = "admin-pw";
            std::string bytes(kModelBytes, '\0');
            for (std::size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
            const ByteArray model =
                ByteArray::fromRawData(reinterpret_cast<unsigned char*>(bytes.data()), kModelBytes);
            if (!writer.connect(parameters)
                || writer.addModel("bench", model, {"Models"}, true) != 0)
                throw std::runtime_error("cannot store the model in mivexd");
        }
        testing::RecordingRelay relay(static_cast<std::uint16_t>(mivexd.port()));
        mivex::client::Mivex reader;
        mivex::client::ConnectionParameters parameters;
        parameters.url = relay.url();
        if (!reader.connect(parameters))
            throw std::runtime_error("cannot connect to mivexd");
        int major = 0;
        ByteArray downloaded;
        std::string owner;
        int revision = 0;
        if (reader.getVersionInfo2("Tessamix", &major, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr)
                != 0
            || reader.getModel("bench", &downloaded, &owner, &revision) != 0)
            throw std::runtime_error("mivexd did not answer the recorded calls");
        const std::vector<testing::Exchange> exchanges = relay.exchanges();
        const std::string small = rawRequest(requestFor(exchanges, "getVersionInfo2"));
        const std::string download = rawRequest(requestFor(exchanges, "getModel"));

        // The reply bytes mivexd sends, for the minimal servers.
        const auto port = static_cast<std::uint16_t>(mivexd.port());
        std::string smallReply, modelReply;
        Client(port).exchange(small, &smallReply);
        Client(port).exchange(download, &modelReply);
        const std::string replyFile = dir.file("model-reply");
        std::ofstream(replyFile, std::ios::binary) << modelReply;
        const int file = ::open(replyFile.c_str(), O_RDONLY | O_CLOEXEC);
        MinimalServer minimal(smallReply);
        MinimalServer sendfileServer(file, modelReply.size());

        std::vector<double> one, sixteen, scaling, model, others;
        for (int round = 0; round < kRounds; ++round) {
            const double mivexd1 = rate(port, small, 1);
            const double minimal1 = rate(minimal.port(), small, 1);
            const double mivexd16 = rate(port, small, 16);
            const double minimal16 = rate(minimal.port(), small, 16);
            one.push_back(mivexd1 / minimal1);
            sixteen.push_back(mivexd16 / minimal16);
            scaling.push_back(mivexd16 / mivexd1);
            model.push_back(replySeconds(sendfileServer.port(), download)
                            / replySeconds(port, download));
            // Four clients' small calls alone, then while downloads run.
            const double alone = rate(port, small, 4);
            std::atomic<bool> downloading{true};
            std::thread downloader([&] {
                Client client(port);
                while (downloading)
                    client.exchange(download);
            });
            const double during = rate(port, small, 4);
            downloading = false;
            downloader.join();
            others.push_back(during / alone);
            state.counters["mivexd1_calls_per_s"] = mivexd1;
            state.counters["minimal1_calls_per_s"] = minimal1;
            state.counters["mivexd16_calls_per_s"] = mivexd16;
            state.counters["minimal16_calls_per_s"] = minimal16;
        }
        ::close(file);
        record(state, "small1_ratio", one);
        record(state, "small16_ratio", sixteen);
        record(state, "scaling16", scaling);
        record(state, "model_ratio", model);
        record(state, "others_ratio", others);
    }
}

BENCHMARK(BM_Mivexd)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace

} // namespace zel::bench
