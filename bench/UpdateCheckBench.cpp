// The update check as a user meets it: connect, getVersionInfo2,
// disconnect against mivexd over plain HTTP and over TLS. A relay between
// the two counts TCP connections and TLS handshakes (a ClientHello that
// offers a pre-shared key or a session ticket asks for resumption); mivexd's
// request log gives the round trips.

#include "Goals.h"

#include <zel/mivex/client/Mivex.h>
#include <zel/testing/EnvVarGuard.h>
#include <zel/testing/Mivexd.h>
#include <zel/testing/TestCertificates.h>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zel::bench {

namespace {

/// True when these first bytes of a connection are a TLS ClientHello that
/// offers to resume a session (extension pre_shared_key, 41, or a non-empty
/// session_ticket, 35).
bool asksForResumption(const std::string& hello)
{
    // Reads past the received bytes give 0, so the length fields below can be followed without a
    // bounds check at each step.
    auto byte = [&](std::size_t i) -> std::size_t {
        return i < hello.size() ? static_cast<unsigned char>(hello[i]) : 0;
    };
    // 0x16 is a TLS handshake record and 0x01 a ClientHello. Plain HTTP starts with a letter and
    // stops here, so the relay needs no mode of its own.
    if (byte(0) != 0x16 || byte(5) != 0x01)
        return false;
    // The sum is 43, the offset of the session id's length byte. With a 32-byte session id the
    // next step lands on 43 + 1 + 32 = 76, where the two-byte length of the cipher suites starts.
    std::size_t at = 5 + 4 + 2 + 32;          // record, handshake header, version, random
    at += 1 + byte(at);                       // session id
    at += 2 + (byte(at) << 8 | byte(at + 1)); // cipher suites
    at += 1 + byte(at);                       // compression methods
    const std::size_t end = at + 2 + (byte(at) << 8 | byte(at + 1));
    // Each extension has a four-byte header, type then length, so even an empty one moves the
    // position on and the loop ends.
    for (at += 2; at + 4 <= end && at + 4 <= hello.size();) {
        const std::size_t type = byte(at) << 8 | byte(at + 1);
        const std::size_t length = byte(at + 2) << 8 | byte(at + 3);
        // An empty session_ticket only says that the client supports tickets; it offers none, so
        // it does not count.
        if (type == 41 || (type == 35 && length > 0))
            return true;
        at += 4 + length;
    }
    return false;
}

/// Forwards every connection to `target` and counts what passes.
class CountingRelay
{
public:
    explicit CountingRelay(std::uint16_t target) : target_(target)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in the address is still 0, so the system picks a free one at bind, and
        // getsockname then reads it back for port().
        socklen_t length = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 64);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~CountingRelay()
    {
        // The order matters: the acceptor is the only thread that adds to pipes_, so once it is
        // joined the vector can be walked without a lock. Relay threads see the flag after at most
        // one poll timeout of 50 ms when idle.
        stopping_ = true;
        acceptor_.join();
        for (std::thread& t : pipes_)
            t.join();
        ::close(listener_);
    }

    std::uint16_t port() const { return port_; }
    int connections() const { return connections_; }
    int resumptionOffers() const { return resumptions_; }

private:
    void acceptLoop()
    {
        while (!stopping_) {
            // The timeout lets the loop look at stopping_ again while no client connects; a plain
            // blocking accept would leave the destructor waiting in join.
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            ++connections_;
            const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            // The relay forwards every piece at once, as the two ends send
            // them: with Nagle's algorithm a handshake's small records would
            // wait for delayed acknowledgements (40 ms each).
            int one = 1;
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(target_);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address);
            // The two descriptors are captured by value because these locals end with the loop
            // pass; from here on the relay thread owns and closes them.
            pipes_.emplace_back([this, client, server] { relay(client, server); });
        }
    }

    // Copies bytes both ways on one thread until either end closes or the relay stops. The bytes
    // pass unopened, so a TLS session runs between the library and mivexd themselves.
    void relay(int client, int server)
    {
        bool first = true;
        std::string hello;
        char buffer[16384];
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        while (!stopping_) {
            if (::poll(fds, 2, 50) <= 0)
                continue;
            bool closed = false;
            for (int i = 0; i < 2; ++i) {
                // Hang-ups and errors also go on to recv, whose result of 0 or less then ends the
                // relay for both directions.
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    closed = true;
                    break;
                }
                // Index 0 is the client, the side that sends the ClientHello. The flag is cleared
                // before the check, so one connection adds at most one to resumptions_.
                if (i == 0 && first) {
                    hello.append(buffer, static_cast<std::size_t>(n));
                    if (hello.size() >= 5) {
                        first = false;
                        if (asksForResumption(hello))
                            ++resumptions_;
                    }
                }
                ::send(fds[1 - i].fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL);
            }
            if (closed)
                break;
        }
        ::close(client);
        ::close(server);
    }

    std::uint16_t target_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    // The counters are atomic because the acceptor and relay threads raise them while the
    // benchmark's thread reads them.
    std::atomic<int> connections_{0};
    std::atomic<int> resumptions_{0};
    std::thread acceptor_;
    std::vector<std::thread> pipes_;
};

// Counts occurrences of the marker in the whole log so far, so a caller needs the difference of
// two counts to measure a span.
std::size_t requestLines(const std::string& log)
{
    std::size_t lines = 0;
    for (std::string::size_type at = log.find("mivexd: "); at != std::string::npos;
         at = log.find("mivexd: ", at + 1))
        ++lines;
    return lines;
}

// Runs the same loop for both transports. The relay's port goes into the URL, so every connection
// of the library is counted on its way to mivexd. The guard in `ca` lives until the function
// returns, which keeps the test CA in SSL_CERT_FILE for all checks.
void runChecks(benchmark::State& state, bool tls)
{
    testing::TempDir dir("bench-update-check");
    const std::string database = testing::makeDemoDatabase(dir);
    std::vector<std::string> options;
    std::unique_ptr<testing::EnvVarGuard> ca;
    if (tls) {
        const auto& certificates = testing::TestCertificates::instance();
        const auto server = certificates.server(testing::CertificateKind::Localhost);
        options = {"--tls-cert", server.certFile, "--tls-key", server.keyFile};
        ca = std::make_unique<testing::EnvVarGuard>("SSL_CERT_FILE", certificates.caFile());
    }
    testing::MivexdServer mivexd(database, options);
    CountingRelay relay(static_cast<std::uint16_t>(mivexd.port()));
    mivex::client::ConnectionParameters parameters;
    parameters.url =
        (tls ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(relay.port());
    // Taken before the loop so that what the log already holds is not charged to the checks.
    const std::size_t requestsBefore = requestLines(mivexd.log());

    for (auto _ : state) {
        // A new client object for each pass, so no check can reuse the connection of an earlier
        // object; its construction is part of the measured time.
        mivex::client::Mivex mivex;
        int major = 0;
        if (!mivex.connect(parameters)
            || mivex.getVersionInfo2("Tessamix", &major, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr)
                   != 0)
            state.SkipWithError("update check failed");
        mivex.disconnect();
    }
    const double checks = static_cast<double>(state.iterations());
    // Let the log catch up with the last requests.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // All counters are averages per check: 10 connections over 10 iterations give 1.0, and 30 new
    // markers in the log give 3.0 round trips.
    state.counters["tcp_connections"] = relay.connections() / checks;
    state.counters["round_trips"] =
        static_cast<double>(requestLines(mivexd.log()) - requestsBefore) / checks;
    // Over TLS each TCP connection is taken as one handshake. tls_resumed counts offers by the
    // client, not whether the server accepted them.
    if (tls) {
        state.counters["tls_handshakes"] = relay.connections() / checks;
        state.counters["tls_resumed"] = relay.resumptionOffers() / checks;
    }
}

void BM_UpdateCheck_Http(benchmark::State& state)
{
    runChecks(state, false);
}

void BM_UpdateCheck_Tls(benchmark::State& state)
{
    runChecks(state, true);
}

} // namespace

// Real time is used because much of a check is spent waiting for other threads and the server,
// which the CPU time of this thread would leave out.
BENCHMARK(BM_UpdateCheck_Http)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateCheck_Tls)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace zel::bench
