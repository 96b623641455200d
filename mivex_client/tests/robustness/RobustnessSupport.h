#pragma once

#include <zel/mivex/client/Mivex.h>
#include <zel/testing/FakeService.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zel::test {

/// A Mivex service on a fake HTTP server: the device manager lists one
/// device of type "Mivex" and hands out sessions; every repository request
/// is answered by a handler the test chooses (an empty status-0 reply until
/// it does). Requests are recorded only on request, so that long runs cost
/// no memory.
class MivexService
{
public:
    using RepositoryHandler = std::function<testing::Reply(const std::string& operation)>;

    MivexService();
    explicit MivexService(const testing::TlsOptions& tls);

    std::string url() const { return fake_.url(); }
    testing::FakeService& fake() { return fake_; }

    void answerRepository(RepositoryHandler handler);
    /// Every reply, of the device manager too, closes the connection without
    /// saying so first, as a server that drops idle connections does.
    void dropConnectionsAfterEachReply(bool drop);
    /// Requests for this operation ("list", "open", "close", "getModel", ...).
    std::size_t count(const std::string& operation) const;

private:
    testing::Reply answer(const testing::Request& request);

    mutable std::mutex mutex_;
    RepositoryHandler repository_;
    bool drop_ = false;
    std::vector<std::string> operations_;
    testing::FakeService fake_; // last: its threads call answer() until it is gone
};

/// The local name of the operation element of a SOAP request, found
/// without a full parse (requests of these tests are ours and well formed).
std::string operationOf(const std::string& body);

/// A SOAP 1.1 envelope with `<m:name xmlns:m="urn:tolvar">inner</m:name>`.
std::string tolvarEnvelope(const std::string& name, const std::string& inner);
/// The HTTP head of a 200 reply announcing `contentLength` bytes of XML.
std::string httpHead(std::uint64_t contentLength);

/// A connected Mivex (anonymous session), or null when connect failed.
std::unique_ptr<mivex::client::Mivex> connectTo(const std::string& url);

/// The version record every "good" getVersionInfo2 reply carries.
testing::Reply goodVersionReply();
/// Calls getVersionInfo2 and checks the record of goodVersionReply().
::testing::AssertionResult readsGoodVersion(mivex::client::Mivex& mivex);

/// Whether the resident size of this process tells what the code under test
/// holds: the sanitizers keep freed memory in quarantine and copy on realloc.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kResidentSizeMeansSomething = false;
#else
constexpr bool kResidentSizeMeansSomething = true;
#endif

/// Memory and threads of this process, from /proc/self.
std::size_t residentBytes();
/// Peak resident size since the last resetPeakResident() (or the start).
std::size_t peakResidentBytes();
void resetPeakResident();
std::size_t threadCount();

/// A MivexService in a child process, so that its memory and threads are
/// not counted with the client's. `configure` runs in the child before it
/// serves. Construct it before this process starts any thread.
class MivexServiceProcess
{
public:
    explicit MivexServiceProcess(std::function<void(MivexService&)> configure);
    ~MivexServiceProcess();
    MivexServiceProcess(const MivexServiceProcess&) = delete;
    MivexServiceProcess& operator=(const MivexServiceProcess&) = delete;

    std::string url() const { return url_; }

private:
    int pid_ = -1;
    int control_ = -1; // closing it tells the child to stop
    std::string url_;
};

/// A TCP peer on 127.0.0.1 that reads each request and answers with the
/// bytes it is given, then ends the connection with a reset (RST) instead
/// of an orderly close: a server or middlebox that dies mid-reply.
class ResettingPeer
{
public:
    explicit ResettingPeer(std::string bytesBeforeReset);
    ~ResettingPeer();
    ResettingPeer(const ResettingPeer&) = delete;
    ResettingPeer& operator=(const ResettingPeer&) = delete;

    std::string url() const;

private:
    void serve();

    std::string bytes_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace zel::test
