// mivexd as a real process under clients that try to exhaust it, lock others
// out or outlive their rights. Each attack runs against a fresh service; a
// legitimate client must be answered meanwhile, memory must stay bounded,
// the process must stay up, and the log must name what was dropped. The
// sizes are scaled down from what would hurt a real service, far enough to
// keep the tests fast and still far beyond what a faulty service survives.

#include "WireMessages.h"

#include <zel/testing/LoopbackClient.h>
#include <zel/testing/Mivexd.h>
#include <zel/testing/ProcessStatus.h>
#include <zel/testing/Soap.h>
#include <zel/testing/TestCertificates.h>

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <thread>

namespace zel::mivexd::test {
namespace {

using zel::testing::LoopbackClient;
using zel::testing::makeDemoDatabase;
using zel::testing::MivexdServer;
using zel::testing::Response;
using namespace std::chrono_literals;

/// Longest wait that still tells an answer from a hang.
constexpr auto kAnswerBound = 5s;
/// Resident memory that a bounded service stays under through every attack.
constexpr std::size_t kMemoryBoundBytes = std::size_t{200} << 20;

/// The raw envelope text around a body of our own making.
std::string envelope(const std::string& body)
{
    return zel::testing::soap11Envelope(body);
}

/// A legitimate client: the device list, answered within the bound.
bool legitimateClientAnswered(int port)
{
    // A std::exception from the exchange counts as no answer, so callers can use this straight
    // inside an expectation and still go on to their remaining checks.
    try {
        return call(port, zdev("list", ""), kAnswerBound).status == 200;
    } catch (const std::exception&) {
        return false;
    }
}

/// Connects `fd` to the service's port on 127.0.0.1; the caller sets any
/// socket options that must come before the connection.
bool connectToLoopback(int fd, int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    // INADDR_LOOPBACK is defined in host byte order, so it needs htonl just as the port needs
    // htons.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

/// A plain socket to the service, for clients that misbehave below HTTP.
class RawConnection
{
public:
    /// `receiveBuffer` (bytes) keeps the kernel from taking in much on our behalf.
    explicit RawConnection(int port, int receiveBuffer = 0, const char* source = nullptr)
    {
        // SOCK_CLOEXEC keeps the descriptor from being inherited by a program started later with
        // exec. A copy held there would keep the connection open after close() here.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (source) {
            // Another address of the loopback network, as another client would have.
            sockaddr_in local{};
            // The port stays 0 from the braces above, so the kernel picks a free one and many
            // connections can share one source address.
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, source, &local.sin_addr);
            // Binding has to come before connecting, because connect() would otherwise choose the
            // source address itself.
            if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
                throw std::runtime_error("cannot bind to " + std::string(source));
        }
        // Set before connecting, since TCP agrees on its window scale in the handshake. A small
        // buffer makes the service feel an idle reader soon, instead of the kernel taking in
        // megabytes for it.
        if (receiveBuffer > 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        // A recv() that gets nothing for 10 s fails with -1, which ends the loop in receiveAll()
        // and makes receive() return 0. A silent service therefore can't hang a test here.
        timeval timeout{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        if (!connectToLoopback(fd_, port))
            throw std::runtime_error("cannot connect");
    }
    // The tests keep these in vectors, which move their elements when they grow. Resetting the
    // source to -1 keeps its destructor from closing a descriptor that now belongs to the new
    // object.
    RawConnection(RawConnection&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    RawConnection(const RawConnection&) = delete;
    ~RawConnection()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    void send(const std::string& bytes)
    {
        // The service is expected to cut such clients off. MSG_NOSIGNAL turns a write to a closed
        // connection into an error instead of a SIGPIPE that would end the test process, and the
        // error is dropped on purpose.
        [[maybe_unused]] auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    /// Everything up to the end of the stream (or 10 s of nothing).
    std::string receiveAll()
    {
        std::string all;
        char buffer[16384];
        // Ends on 0, the close by the other side, and equally on -1, a time-out or a reset. What
        // had arrived until then is returned in each case.
        for (ssize_t n; (n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0;)
            all.append(buffer, static_cast<std::size_t>(n));
        return all;
    }
    /// Up to `most` bytes; none at the end of the stream (or after 10 s of nothing).
    std::size_t receive(std::size_t most)
    {
        // The bytes themselves are thrown away; callers need just the count, to measure how far a
        // transfer got.
        std::string buffer(most, '\0');
        ssize_t n = ::recv(fd_, buffer.data(), most, 0);
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }

private:
    // Negative means that the object owns no descriptor, as after a move.
    int fd_ = -1;
};

// GoogleTest builds a new fixture for each test, so each has its own directory and demo database,
// and failed logins or stored content from one test don't reach the next.
class Hostile : public ::testing::Test
{
protected:
    // Declared before the database because makeDemoDatabase(dir) uses it during initialisation,
    // and members are initialised in the order of their declaration. For the same reason it is
    // destroyed last.
    zel::testing::TempDir dir{"mivexd-hostile"};
    std::string database = makeDemoDatabase(dir);

    /// Small bounds, so that what they cut off shows within seconds.
    static std::vector<std::string> bounds(std::vector<std::string> more = {})
    {
        // Several tests depend on these numbers: log phrases such as "within 1 s", "within 2 s"
        // and "connection limit 64" repeat them, and the client counts are chosen to exceed the 4
        // threads. Change them together.
        std::vector<std::string> options{"--threads",         "4", "--head-timeout", "1",
                                         "--body-timeout",    "2", "--io-timeout",   "2",
                                         "--max-connections", "64"};
        // Additions go behind the defaults, so an option may appear twice, for example
        // --body-timeout 2 and then 60. Tests that do this count on the later value winning.
        options.insert(options.end(), more.begin(), more.end());
        return options;
    }

    // Closing check of most tests; the service must still be running when it is called. It looks
    // at the peak of resident memory and not at the present value, so a spike that has already
    // been given back still fails the test.
    static void expectStillServing(MivexdServer& server)
    {
        EXPECT_TRUE(server.running());
        EXPECT_TRUE(legitimateClientAnswered(server.port()));
        const std::size_t peak = zel::testing::peakResidentBytes(server.pid());
        // A reading of 0 would pass the upper bound below without having measured anything.
        EXPECT_GT(peak, 0u);
        EXPECT_LT(peak, kMemoryBoundBytes) << "peak resident memory in bytes";
    }

    /// The line of a request is written just after its answer: wait for it, bounded.
    static void expectLogged(MivexdServer& server, const std::string& what)
    {
        // The log is read afresh on each pass, every 20 ms, until the text turns up or the bound
        // is over. The final expectation reads it once more, so a line written at the last moment
        // still counts.
        auto deadline = std::chrono::steady_clock::now() + kAnswerBound;
        while (server.log().find(what) == std::string::npos
               && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        EXPECT_NE(server.log().find(what), std::string::npos) << what << "\n" << server.log();
    }
};

// The size is reserved at once, which matters for the larger callers: 131,072 copies of a 4-byte
// attribute make 512 KiB.
std::string repeated(const std::string& part, int times)
{
    std::string text;
    text.reserve(part.size() * static_cast<std::size_t>(times));
    for (int i = 0; i < times; ++i)
        text += part;
    return text;
}

// Small requests whose cost would grow out of proportion if they were expanded or compared
// pairwise. Each has to be turned down with a 400 and named in the log while another client is
// served.
TEST_F(Hostile, RequestsThatWouldMultiplyTheirCostAreRefused)
{
    MivexdServer server(database, bounds());
    // Referred to 1,000 times, this element would become about 1 GB if each reference were given
    // its own copy, some five times the memory bound.
    const std::string megabyte(1 << 20, 'A');
    auto indexed = [](const char* format, int count) {
        std::string text;
        char buffer[96];
        for (int i = 0; i < count; ++i) {
            // Passing i and i + 1 makes a chain out of a format with two numbers: element l0
            // points to l1, l1 to l2, and so on to l2499, which points to an l2500 that doesn't
            // exist. For attributes the second number merely serves as the value.
            std::snprintf(buffer, sizeof buffer, format, i, i + 1);
            text += buffer;
        }
        return text;
    };
    // The two cases with a name send the same character, U+0100, once as the UTF-8 bytes C4 80 and
    // once as a character reference. The reference is put in after login() has built the body; in
    // the default replacement format of std::regex_replace a bare & stands for itself.
    struct Case
    {
        const char* what;
        std::string body;
        const char* logged;
    } cases[] = {
        {"1,000 references to one 1 MB element",
         tolvar("moveModel", text("t", "token", "1") + text("t", "identifier", "m")
                                 + tolvar("data", repeated("<t:newParent href=\"#big\"/>", 1000)))
             + "<t:blob id=\"big\">" + megabyte + "</t:blob>",
         "multi-reference"},
        {"a chain of 2,500 references",
         tolvar("setContent",
                text("t", "token", "1") + text("t", "identifier", "c") + "<t:data href=\"#l0\"/>")
             + indexed("<t:l id=\"l%d\" href=\"#l%d\"/>", 2500),
         "multi-reference"},
        {"100,000 attributes on one element", "<t:getModel" + indexed(" a%d=\"%d\"", 100000) + "/>",
         "attributes on one element"},
        {"100,000 namespace declarations on one element",
         "<t:getModel" + indexed(" xmlns:n%d=\"urn:%d\"", 100000) + "/>", "namespace declarations"},
        {"a name with U+0100", login("admin\xC4\x80whatever", "admin-pw"), "U+00FF"},
        {"a name with &#256;",
         std::regex_replace(login("admin#256;whatever", "admin-pw"), std::regex("#256;"), "&#256;"),
         "U+00FF"},
    };
    // The ordinary client is asked after each case, so a failure names the request that harmed the
    // service rather than the end of the list.
    for (const auto& c : cases) {
        auto response = call(server.port(), c.body);
        EXPECT_EQ(response.status, 400) << c.what;
        EXPECT_TRUE(legitimateClientAnswered(server.port())) << c.what;
        expectLogged(server, c.logged);
    }

    // Eight chains at once still leave the service to the others.
    std::vector<std::thread> attackers;
    // Written by eight threads at once, hence atomic.
    std::atomic<int> refused{0};
    for (int i = 0; i < 8; ++i)
        attackers.emplace_back([&] {
            // An exception that left the thread function would end the whole test program through
            // std::terminate. Caught here, it shows up as a refusal missing from the count of 8.
            try {
                refused += call(server.port(), cases[1].body).status == 400;
            } catch (const std::exception&) {
            }
        });
    // Asked before the joins, so that the legitimate call competes with the eight requests; after
    // them it would prove nothing about sharing the workers.
    EXPECT_TRUE(legitimateClientAnswered(server.port()));
    for (auto& attacker : attackers)
        attacker.join();
    EXPECT_EQ(refused, 8);
    expectStillServing(server);
}

// Characters above U+00FF must cause a refusal, not a shortened or altered name, while those up to
// U+00FF must pass.
TEST_F(Hostile, TextThatCannotBeStoredAsSentChangesNothing)
{
    MivexdServer server(database, bounds());
    std::string token = field(call(server.port(), login("anna", "anna-demo")), "token");
    ASSERT_FALSE(token.empty());
    // Cut to its low byte, U+0100 becomes 0, which ends a C string. The identifier would then read
    // "welcome" and the request would overwrite an entry that exists, which is why that entry is
    // read back below.
    auto overwrite = call(server.port(),
                          tolvar("setContent", text("t", "token", token)
                                                   + text("t", "identifier", "welcome\xC4\x80x")
                                                   + tolvar("data", text("t", "content", "gone"))));
    EXPECT_EQ(overwrite.status, 400);
    auto kept = call(server.port(), tolvar("getContent", text("t", "token", token)
                                                             + text("t", "identifier", "welcome")));
    EXPECT_EQ(field(kept, "status"), "MIVEX-SUCCESS");
    EXPECT_NE(field(kept, "data"), "Z29uZQ==") << "\"gone\" in base64";
    // The other side of the limit: é is U+00E9, two bytes in UTF-8 but a value that fits into one
    // Latin-1 byte.
    auto latin1 =
        call(server.port(),
             tolvar("setContent", text("t", "token", token) + text("t", "identifier", "caf\xC3\xA9")
                                      + tolvar("data", text("t", "content", "x"))));
    EXPECT_EQ(field(latin1, "status"), "MIVEX-SUCCESS") << "Latin-1 text is stored as it was sent";
}

/// A raw request of our own making, answered on a fresh connection.
Response exchangeRaw(int port, const std::string& request)
{
    // The bytes go out exactly as given, so a caller can send a head that is wrong on purpose or a
    // body in another encoding. The fresh connection keeps a refused request from affecting the
    // next one.
    LoopbackClient client(static_cast<std::uint16_t>(port), kAnswerBound);
    client.send(request);
    return checked(client.receiveResponse());
}

// Each body hides a reference or a NUL behind syntax that a lenient reader might take differently
// from a strict one. Were two readers to disagree on where a tag, comment or value ends, one could
// let pass what the other acts on.
TEST_F(Hostile, ReferencesAndNulAreRefusedInEveryDisguise)
{
    MivexdServer server(database, bounds());
    std::string token = field(call(server.port(), login("anna", "anna-demo")), "token");
    ASSERT_FALSE(token.empty());
    // The content is pasted in unescaped, so that malformed markup reaches the service as written.
    // Each request aims at the same entry, "welcome", and one look at that entry at the end covers
    // them together.
    auto setContent = [&](const std::string& content) {
        return tolvar("setContent", text("t", "token", token) + text("t", "identifier", "welcome")
                                        + "<t:data>" + content + "</t:data>");
    };
    struct Case
    {
        const char* what;
        std::string body;
        const char* logged;
    } cases[] = {
        {"0x01 as a blank", setContent("<t:content\x01href=\"#x\"/>"), "malformed start tag"},
        {"an unquoted value first", setContent("<t:content q=w href=\"#x\"/>"), "quoted value"},
        {"a reference without ';' in 7 bytes",
         setContent("<t:content q=\"&abcdefg\" href=\"#x\" r=\";\"/>"), "short forms"},
        {"a comment ended by '-- >'", setContent("<!-- -- ><t:content href=\"#x\"/> -->"),
         "comment that XML does not allow"},
        {"NUL as &#x0000041;", setContent("<t:content>gone&#x0000041;</t:content>"), "short forms"},
        {"NUL as C0 80", setContent("<t:content>gone\xC0\x80x</t:content>"), "no UTF-8"},
        {"128k unquoted attributes", setContent("<t:content" + repeated(" a=b", 131072) + "/>"),
         "quoted value"},
        {"64k namespaces behind 0x01",
         setContent("<t:content" + repeated("\x01xmlns:n=\"u\"", 65536) + "/>"),
         "malformed start tag"},
    };
    for (const auto& c : cases) {
        // The time is taken because the last two cases are about amount: 131,072 attributes or
        // 65,536 declarations must be refused without work that grows with the square of their
        // number.
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(call(server.port(), c.body).status, 400) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - started, kAnswerBound) << c.what;
        EXPECT_TRUE(legitimateClientAnswered(server.port())) << c.what;
        expectLogged(server, c.logged);
    }
    // An instruction ended by "? >" is read as XML reads it: all of it up to
    // "?>" is the instruction, and what the runtime sees has none of it.
    auto hidden = call(server.port(), setContent("<?pi ? ><t:content href=\"#x\"/> ?><t:content>"
                                                 "hidden</t:content>"));
    EXPECT_EQ(field(hidden, "status"), "MIVEX-SUCCESS");
    // A head that ends in LF CR LF, or a body without a length, is never
    // passed on unchecked.
    const std::string body = zel::testing::soap11Envelope(setContent("<t:content href=\"#x\"/>"));
    // The length is correct and the last header line ends in a bare LF, so the line ending is the
    // one odd thing about this head.
    const std::string oddHead = "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: text/xml\r\n"
                                "Content-Length: "
                                + std::to_string(body.size()) + "\n\r\n" + body;
    EXPECT_EQ(exchangeRaw(server.port(), oddHead).status, 400);
    // Without a Content-Length the end of the body could be told just from the close of the
    // connection; the expected answer is 411, Length Required.
    EXPECT_EQ(exchangeRaw(server.port(), "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: text/xml\r\n"
                                         "Connection: close\r\n\r\n"
                                             + body)
                  .status,
              411);
    expectLogged(server, "a request body needs a Content-Length");
    // Reads the entry that each refused request tried to change. Had one of them got through, the
    // content would no longer be what the single accepted request stored.
    auto kept = call(server.port(), tolvar("getContent", text("t", "token", token)
                                                             + text("t", "identifier", "welcome")));
    EXPECT_EQ(field(kept, "data"), "aGlkZGVu") << "\"hidden\" in base64: only the request read as "
                                                  "XML reads it changed it";
    expectStillServing(server);
}

TEST_F(Hostile, ByteOrderMarkAndLatin1DeclarationAreReadAsXmlSays)
{
    MivexdServer server(database, bounds());
    std::string token = field(call(server.port(), login("anna", "anna-demo")), "token");
    ASSERT_FALSE(token.empty());
    auto set = [&](const std::string& identifier) {
        return tolvar("setContent", text("t", "token", token) + text("t", "identifier", identifier)
                                        + tolvar("data", text("t", "content", "x")));
    };
    // The byte E4 is ä in Latin-1 but no valid UTF-8 in this place, so the declaration has to
    // change along with it. The request can be read correctly only by a service that heeds the
    // declared encoding.
    std::string latin1 = zel::testing::soap11Envelope(set("b\xE4r"));
    latin1.replace(latin1.find("UTF-8"), 5, "ISO-8859-1");
    // The three bytes are the UTF-8 byte order mark, which may stand before the XML declaration
    // and isn't part of the text.
    const std::string marked = "\xEF\xBB\xBF" + zel::testing::soap11Envelope(set("mark"));
    for (const auto& body : {latin1, marked}) {
        auto response = exchangeRaw(server.port(), LoopbackClient::post("/", body));
        EXPECT_EQ(field(response, "status"), "MIVEX-SUCCESS") << response.body;
    }
    // Reading back with ä as C3 A4, in an envelope declared as UTF-8, shows that the name was
    // stored as the character U+00E4 and not as whatever bytes came in.
    for (const char* identifier : {"b\xC3\xA4r", "mark"}) {
        auto stored =
            call(server.port(), tolvar("getContent", text("t", "token", token)
                                                         + text("t", "identifier", identifier)));
        EXPECT_EQ(field(stored, "status"), "MIVEX-SUCCESS") << identifier;
    }
}

// The address space of the running service is capped, then a model is sent three times that can't
// be handled within the cap. The request may fail in any way, but the process and the next caller
// must not.
TEST_F(Hostile, RunningOutOfMemoryEndsOneRequestNotTheService)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer reserves more address space than the limit leaves";
#endif
    // The size limit and the body time-out are raised so that the 80 MB request isn't refused for
    // its size or its duration before memory runs short.
    MivexdServer server(database,
                        bounds({"--max-request-bytes", "200000000", "--body-timeout", "60"}));
    std::string token = field(call(server.port(), login("anna", "anna-demo")), "token");
    ASSERT_FALSE(token.empty());
    // Room for the service as it is and a little more, far less than the
    // copies an 80 MB model would need while it is read and stored.
    rlimit limit{};
    // Set after start and login, so that the usual needs of the service are already in the base
    // figure. The margin is 157,286,400 bytes: one copy of the 80,000,000 byte text fits in it,
    // two copies, at 160,000,000, don't.
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(
        zel::testing::addressSpaceBytes(server.pid()) + (std::size_t{150} << 20));
    ASSERT_EQ(::prlimit(server.pid(), RLIMIT_AS, &limit, nullptr), 0);
    std::string model =
        tolvar("addModel", text("t", "token", token) + text("t", "identifier", "huge")
                               + tolvar("data", "<t:data>" + std::string(80'000'000, 'A')
                                                    + "</t:data>" + text("t", "path", "Models")));
    // Repeated, because memory kept back by a failed request would show in the later rounds, when
    // the small legitimate call no longer finds room.
    for (int i = 0; i < 3; ++i) {
        // Stays empty when the exchange throws, and an empty status passes the check below: a
        // closed connection is as acceptable as a fault.
        std::string status;
        try {
            status = field(call(server.port(), model, std::chrono::seconds(60)), "status");
        } catch (const std::exception&) {
            // The connection of the request that failed may just be closed.
        }
        EXPECT_NE(status, "MIVEX-SUCCESS") << "round " << i;
        EXPECT_TRUE(server.running()) << "round " << i;
        EXPECT_TRUE(legitimateClientAnswered(server.port())) << "round " << i;
    }
    // Whichever allocation failed first: the runtime's (a fault) or ours.
    auto failed = [&] {
        // One copy of the log serves both searches, so they look at the same state of it.
        auto log = server.log();
        return log.find("out of memory") != std::string::npos
               || log.find("t:data fault") != std::string::npos;
    };
    for (auto deadline = std::chrono::steady_clock::now() + kAnswerBound;
         !failed() && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(failed()) << server.log();
}

// Three kinds of unfinished requests at once, each dropped by a different rule: the connection
// limit, the head time-out and the body time-out. The log is searched for all three at the end.
TEST_F(Hostile, SlowAndHalfSentRequestsDoNotTakeTheWorkers)
{
    MivexdServer server(database, bounds());
    // More one-byte connections than the service keeps, heads dripped byte
    // by byte, and complete heads with dripped bodies, all at once.
    std::vector<RawConnection> oneByte;
    // With a limit of 64, the 150 connections push out their own elders, so the newer clients
    // below and the legitimate one still get in.
    for (int i = 0; i < 150; ++i) {
        oneByte.emplace_back(server.port());
        oneByte.back().send("P");
    }
    std::string request = LoopbackClient::post("/", envelope(zdev("list", "")));
    // The 4 takes the blank line along, so the head is complete and what follows in the request is
    // the body.
    std::string head = request.substr(0, request.find("\r\n\r\n") + 4);
    std::vector<RawConnection> headDrippers, bodyDrippers;
    for (int i = 0; i < 8; ++i) {
        headDrippers.emplace_back(server.port());
        bodyDrippers.emplace_back(server.port());
        bodyDrippers.back().send(head);
    }
    std::atomic<bool> dripping{true};
    // The main thread leaves both vectors alone until the join, so they need no lock; the flag is
    // the one thing shared while both run.
    std::thread drip([&] {
        for (std::size_t i = 0; dripping && i < head.size(); ++i) {
            for (auto& c : headDrippers)
                c.send(std::string(1, head[i]));
            for (auto& c : bodyDrippers)
                c.send(std::string(1, request[head.size() + i]));
            // At one byte per 100 ms about ten bytes of a head arrive before its 1 s is over.
            // Steady progress must not extend the time-out.
            std::this_thread::sleep_for(100ms);
        }
    });
    // Five rounds with 500 ms between them last at least 2.5 s, which takes the checks past both
    // the 1 s for heads and the 2 s for bodies.
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(legitimateClientAnswered(server.port())) << "round " << i;
        std::this_thread::sleep_for(500ms);
    }
    // Cleared before the join, which then waits for one pass at most; otherwise it would last
    // until the whole head had been dripped.
    dripping = false;
    drip.join();
    expectStillServing(server);
    for (const char* dropped :
         {"connection limit 64 reached, oldest half-sent request",
          "request head not complete within 1 s", "body not complete within 2 s"})
        expectLogged(server, dropped);
}

/// How long a legitimate call takes; printed, and bounded only far above.
std::chrono::milliseconds legitimateLatency(int port)
{
    // A failed call is reported here and its duration is returned all the same, so a caller's time
    // check never hides a missing answer.
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(legitimateClientAnswered(port));
    auto taken = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    std::printf("legitimate call answered in %lld ms\n", static_cast<long long>(taken.count()));
    return taken;
}

// Unlike the test before, the limits are generous enough that nobody is cut off: the slow clients
// stay connected and the service has to answer others in spite of them.
TEST_F(Hostile, SlowBodiesAndSlowReadersLeaveTheWorkersFree)
{
    // Declared before the service, so that the directory is removed only after the service object
    // is gone.
    zel::testing::TempDir downloads("mivexd-downloads");
    downloads.writeFile("big.zip", std::string(64u << 20, 'z'));
    // Room for 300 connections leaves 32 places beside the 260 slow bodies and 8 downloads. The
    // long time-outs and the floor of 1 byte/s keep the slow clients alive while the latency is
    // measured.
    MivexdServer server(database, bounds({"--max-connections", "300", "--downloads",
                                          downloads.path().string(), "--body-timeout", "30",
                                          "--io-timeout", "10", "--min-download-rate", "1"}));
    // 260 requests whose head is complete and whose body comes a byte at a time.
    std::string request = LoopbackClient::post("/", envelope(zdev("list", "")));
    std::string head = request.substr(0, request.find("\r\n\r\n") + 4);
    std::vector<RawConnection> slowBodies;
    for (int i = 0; i < 260; ++i) {
        slowBodies.emplace_back(server.port());
        // The head and the first byte of the body: enough to count as a request under way, never
        // enough to be answered.
        slowBodies.back().send(head + request[head.size()]);
    }
    // Eight downloads of 64 MiB to clients that read nothing.
    std::vector<RawConnection> slowReaders;
    for (int i = 0; i < 8; ++i) {
        // The small receive buffer fills at once, so the service really has to wait on these
        // clients.
        slowReaders.emplace_back(server.port(), 4096);
        slowReaders.back().send("GET /downloads/big.zip HTTP/1.1\r\nHost: x\r\n\r\n");
    }
    std::this_thread::sleep_for(300ms);
    for (int i = 0; i < 3; ++i)
        EXPECT_LT(legitimateLatency(server.port()), kAnswerBound) << "round " << i;
    // The peak matters here: eight copies of the 64 MiB file would take 512 MiB, well above the
    // bound of 200 MiB.
    expectStillServing(server);
}

// After SIGTERM the service must work off what it has received, including requests that wait
// behind others on the same connection.
TEST_F(Hostile, StopAnswersPipelinedRequestsThatHaveArrived)
{
    MivexdServer server(database, {"--threads", "2", "--stop-timeout", "60"});
    // 400 requests on 8 connections for 2 threads, so that a good part is likely to be still
    // unanswered when the signal comes.
    constexpr int kConnections = 8, kPipelined = 50;
    std::string one = LoopbackClient::post("/", envelope(zdev("list", "")));
    std::string batch;
    for (int i = 0; i < kPipelined; ++i)
        batch += one;
    std::vector<LoopbackClient> clients;
    for (int i = 0; i < kConnections; ++i)
        clients.emplace_back(static_cast<std::uint16_t>(server.port()), 30s);
    for (auto& client : clients)
        client.send(batch);
    std::this_thread::sleep_for(300ms); // all of it has arrived by now
    ::kill(server.pid(), SIGTERM);
    int answered = 0;
    for (auto& client : clients) {
        // A connection that ends early stops the reading for this client alone. Its missing
        // answers lower the count, and the others are still read.
        try {
            for (int i = 0; i < kPipelined; ++i)
                answered += client.receiveResponse().status == 200;
        } catch (const std::exception&) {
        }
    }
    EXPECT_EQ(answered, kConnections * kPipelined);
    // The result 0 stands for an orderly end; SecondSignalAndStuckRequestsEndTheProcess expects 1
    // where requests were abandoned.
    EXPECT_EQ(server.stop(0), 0) << "the end of the stop, without a second signal";
}

TEST_F(Hostile, NamesThatClientsChooseKeepTheLogSmallAndPlain)
{
    MivexdServer server(database, bounds());
    // Marks where the log stands now, so that what the service wrote at its start isn't counted as
    // growth.
    const std::size_t before = server.log().size();
    const std::string huge(256u << 10, 'N');
    // U+009B is the control sequence introducer, which some terminals obey like ESC [. Written
    // raw, a login name could act on the screen of whoever reads the log.
    call(server.port(), login("admin\xC2\x9B[2J", "x"));
    for (int i = 0; i < 40; ++i)
        call(server.port(), login(huge + std::to_string(i), "x"), 10s);
    std::this_thread::sleep_for(200ms);
    const std::string log = server.log().substr(before);
    std::printf("log grew by %zu bytes for 40 logins with 256 KiB names\n", log.size());
    // Written in full, the 40 names would add 10 MiB. The bound of 64 KiB leaves about 1,600 bytes
    // for each login.
    EXPECT_LT(log.size(), std::size_t{64} << 10);
    // A name here is 262,145 or 262,146 bytes long. The count of bytes left out begins with 262 as
    // long as no more than about 145 bytes of the name are kept.
    EXPECT_NE(log.find("[+262"), std::string::npos) << "cut, and says how much";
    // The runtime reads U+009B as the byte 0x9B, as it reads any text up to U+00FF.
    EXPECT_NE(log.find("admin\\x9B[2J"), std::string::npos) << log.substr(0, 2000);
    // Looking for the single byte also finds the UTF-8 form, C2 9B, which ends in it.
    EXPECT_EQ(log.find("\x9B"), std::string::npos) << "no C1 control reaches the log";
    expectStillServing(server);
}

// Sixteen clients begin a handshake and fall silent, four times as many as there are threads. A
// handshake that blocked its thread would leave none for the real client.
TEST_F(Hostile, SlowTlsHandshakesDoNotTakeTheWorkers)
{
    auto localhost =
        zel::testing::TestCertificates::instance().server(zel::testing::CertificateKind::Localhost);
    MivexdServer server(database,
                        bounds({"--tls-cert", localhost.certFile, "--tls-key", localhost.keyFile}));
    std::vector<RawConnection> stalled;
    for (int i = 0; i < 16; ++i) {
        stalled.emplace_back(server.port());
        // The length is given because the last byte is 0: built from the plain literal, the string
        // would end after four bytes.
        stalled.back().send(
            std::string("\x16\x03\x01\x02\x00", 5)); // a record header, then nothing
    }
    auto client = LoopbackClient::tls(static_cast<std::uint16_t>(server.port()),
                                      zel::testing::TestCertificates::instance().caFile(),
                                      "127.0.0.1", kAnswerBound);
    client.send(LoopbackClient::post("/", envelope(zdev("list", ""))));
    EXPECT_EQ(checked(client.receiveResponse()).status, 200);
    // Takes the test past the 1 s that the expected log line names, before the bounded search for
    // it begins.
    std::this_thread::sleep_for(1500ms);
    expectLogged(server, "TLS handshake not done within 1 s");
}

/// Whether a TLS 1.2 handshake offering only `ciphers` succeeds.
bool tls12HandshakeWith(int port, const char* ciphers)
{
    // The result is also false when the list is unusable or the connection fails. A refusal
    // therefore says something only next to a handshake that succeeds, which the caller below
    // checks first.
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    // The list set below governs suites up to TLS 1.2 and not those of TLS 1.3. Without this
    // ceiling the two sides could agree on 1.3 and succeed whatever the list says.
    SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);
    bool done = SSL_CTX_set_cipher_list(context, ciphers) == 1;
    SSL* ssl = SSL_new(context);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    done = done && connectToLoopback(fd, port);
    SSL_set_fd(ssl, fd);
    done = done
           && SSL_connect(ssl) == 1; // the certificate is not checked: only the suite matters here
    // SSL_set_fd leaves the descriptor with the caller, so freeing the session doesn't close it
    // and close() is still needed.
    SSL_free(ssl);
    ::close(fd);
    SSL_CTX_free(context);
    return done;
}

TEST_F(Hostile, TlsOffersForwardSecretSuitesAndWarnsOfAnExpiredCertificate)
{
    const auto& certificates = zel::testing::TestCertificates::instance();
    auto localhost = certificates.server(zel::testing::CertificateKind::Localhost);
    {
        MivexdServer server(database,
                            {"--tls-cert", localhost.certFile, "--tls-key", localhost.keyFile});
        // One suite for each key type, so the check holds whether the certificate has an ECDSA or
        // an RSA key.
        EXPECT_TRUE(tls12HandshakeWith(
            server.port(), "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256"));
        // The first two use RSA key exchange, which has no forward secrecy. The third pair has it,
        // but works in CBC mode with a SHA-1 MAC and is to be refused as well.
        for (const char* refused :
             {"AES128-SHA", "AES256-GCM-SHA384", "ECDHE-ECDSA-AES128-SHA:ECDHE-RSA-AES128-SHA"})
            EXPECT_FALSE(tls12HandshakeWith(server.port(), refused)) << refused;
        // The counterpart to the check below: a valid certificate must not bring up the warning.
        EXPECT_EQ(server.log().find("expired"), std::string::npos);
    }
    auto expired = certificates.server(zel::testing::CertificateKind::Expired);
    MivexdServer server(database, {"--tls-cert", expired.certFile, "--tls-key", expired.keyFile});
    expectLogged(server, "warning: the TLS certificate " + expired.certFile + " has expired");
}

TEST_F(Hostile, PipelinedAndBadlyFramedRequests)
{
    // A long I/O time-out: waiting for bytes that do not come would be a hang.
    MivexdServer server(database, {"--io-timeout", "60", "--max-request-bytes", "100000"});
    {
        // The client gives up after 5 s while the service would wait 60 s for more input, so an
        // answer that comes at all came without waiting for bytes that were never sent.
        LoopbackClient client(static_cast<std::uint16_t>(server.port()), kAnswerBound);
        std::string token =
            field(call(server.port(), zdev("open", text("d", "id", "1")
                                                       + text("d", "accessMode", "SERVICE-READ"))),
                  "token");
        std::string first = LoopbackClient::post("/", envelope(zdev("list", "")));
        std::string second = LoopbackClient::post(
            "/", envelope(tolvar("getVersionInfo2",
                                 text("t", "token", token) + text("t", "id", "Tessamix"))));
        // Three requests in one write. The middle one asks for something else, so answers in the
        // wrong order would show as a type where a build is expected.
        client.send(first + second + first);
        EXPECT_EQ(field(checked(client.receiveResponse()), "type"), "Mivex");
        EXPECT_EQ(field(checked(client.receiveResponse()), "build"), "20100301");
        EXPECT_EQ(field(checked(client.receiveResponse()), "type"), "Mivex");
    }
    {
        LoopbackClient client(static_cast<std::uint16_t>(server.port()), kAnswerBound);
        // The HTTP side is complete and it is the XML that stops short, so the refusal has to come
        // from reading the XML and not from a time-out.
        client.send(LoopbackClient::post(
            "/", "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body>"));
        EXPECT_EQ(checked(client.receiveResponse()).status, 400)
            << "an unfinished fragment, at once";
    }
    {
        LoopbackClient client(static_cast<std::uint16_t>(server.port()), kAnswerBound);
        // Announces 1,000,000,000 bytes against a limit of 100,000 and sends none of them; the
        // refusal has to rest on the header alone.
        client.send("POST / HTTP/1.1\r\nHost: x\r\nContent-Type: text/xml\r\nContent-Length: "
                    "1000000000\r\n\r\n");
        EXPECT_EQ(checked(client.receiveResponse()).status, 413) << "before the body";
    }
    expectStillServing(server);
    expectLogged(server, "the XML ends before its last element");
    expectLogged(server, "request larger than 100000 bytes");
}

TEST_F(Hostile, GuessingPasswordsIsSlowedDownAndLogged)
{
    MivexdServer server(database, bounds());
    // Five failures are let through and answered as ordinary wrong logins. The next attempt meets
    // the hold, whatever its password.
    for (int i = 0; i < 5; ++i)
        EXPECT_NE(call(server.port(), login("anna", "guess" + std::to_string(i)))
                      .body.find("wrong user name"),
                  std::string::npos);
    auto held = call(server.port(), login("anna", "anna-demo"));
    EXPECT_NE(held.body.find("too many failed logins"), std::string::npos)
        << "even the right password waits";
    EXPECT_FALSE(field(call(server.port(), login("ben", "ben-demo")), "token").empty())
        << "other accounts go on";
    expectStillServing(server);
    expectLogged(
        server,
        "127.0.0.1 zdev:openAuthenticated refused: wrong user name or password (account anna)");
    expectLogged(server, "too many failed logins");
    // The hold ends by itself.
    std::string token;
    // The loop keeps trying while the hold lasts, so it also shows that held attempts don't push
    // the end of the hold beyond 20 s.
    for (auto deadline = std::chrono::steady_clock::now() + 20s;
         token.empty() && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(300ms);
        token = field(call(server.port(), login("anna", "anna-demo")), "token");
    }
    EXPECT_FALSE(token.empty());
}

/// The reply to one request sent from `source`, an address of the loopback
/// network, on a connection of its own: its body, or "" when none came.
std::string callFrom(const char* source, int port, const std::string& body)
{
    std::string request = zel::testing::LoopbackClient::post("/", envelope(body));
    // Put in right behind the request line. With it the service closes after its reply and
    // receiveAll() returns at once; on a connection kept open it would wait out its 10 s.
    request.insert(request.find("\r\n") + 2, "Connection: close\r\n");
    RawConnection connection(port, 0, source);
    connection.send(request);
    // This is the reply as it came, status line and headers included, so callers search in it
    // instead of comparing it.
    return connection.receiveAll();
}

// Takes the first token element with or without a namespace prefix, and numbers with a minus sign:
// <x:token>-42< gives "-42". A reply without a token, such as a refused login, gives an empty
// string.
std::string tokenIn(const std::string& reply)
{
    std::smatch match;
    return std::regex_search(reply, match, std::regex("<(?:[A-Za-z0-9_-]+:)?token>(-?[0-9]+)<"))
               ? match[1].str()
               : std::string();
}

// Failures must be held against the address they come from. The test uses four loopback addresses
// as four clients: a guesser, the real administrator, a parallel guesser and a shared address
// exempt from the penalty.
TEST_F(Hostile, WrongLoginsCostTheirSourceNotTheAccount)
{
    MivexdServer server(database, bounds({"--penalty-exempt", "127.0.0.3"}));
    // Someone who knows only the name "admin" tries from elsewhere, steadily.
    for (int i = 0; i < 12; ++i)
        callFrom("127.0.0.2", server.port(), login("admin", "guess" + std::to_string(i)));
    // Even the right password is refused from the guessing address, so the answer gives away
    // nothing about it.
    std::string refused = callFrom("127.0.0.2", server.port(), login("admin", "admin-pw"));
    EXPECT_NE(refused.find("too many failed logins"), std::string::npos) << refused;
    EXPECT_EQ(refused.find("try again in"), std::string::npos) << "no hint when to come back";
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(tokenIn(callFrom("127.0.0.1", server.port(), login("admin", "admin-pw"))).empty())
        << "the administrator, from their own address, is not locked out";
    EXPECT_LT(std::chrono::steady_clock::now() - started, kAnswerBound);

    // 64 wrong logins for one account at once: no more password checks than free failures.
    std::vector<std::thread> parallel;
    for (int i = 0; i < 64; ++i)
        parallel.emplace_back([&, i] {
            callFrom("127.0.0.4", server.port(), login("ben", "guess" + std::to_string(i)));
        });
    for (auto& t : parallel)
        t.join();
    std::this_thread::sleep_for(200ms);
    const std::string log = server.log();
    std::ptrdiff_t checked = 0;
    // Counts the log lines for real password checks from this address. Moving on by one after each
    // match keeps the search from finding the same line again.
    for (std::size_t at = 0;
         (at =
              log.find("127.0.0.4 zdev:openAuthenticated refused: wrong user name or password", at))
         != std::string::npos;
         ++at)
        ++checked;
    // Five is the number of free failures seen in GuessingPasswordsIsSlowedDownAndLogged. Parallel
    // requests that were counted only after their check could bring about more.
    EXPECT_LE(checked, 5) << "password checks of 64 parallel guesses";

    // Behind a shared address (exempt), 25 names guessed do not lock out another user.
    for (int i = 0; i < 25; ++i)
        callFrom("127.0.0.3", server.port(), login("user" + std::to_string(i), "x"));
    EXPECT_FALSE(tokenIn(callFrom("127.0.0.3", server.port(), login("anna", "anna-demo"))).empty());
    expectStillServing(server);
}

// Changing a password asks for the present one and so tells right from wrong just as a login does.
// Both ways must draw on the same count, or one could be used to get round the hold on the other.
TEST_F(Hostile, ChangingOnesOwnPasswordIsNoFasterOracle)
{
    MivexdServer server(database, bounds());
    std::string token = field(call(server.port(), login("anna", "anna-demo")), "token");
    ASSERT_FALSE(token.empty());
    auto change = [&](const std::string& own) {
        // The new password is the one the account already has, so a change that did go through
        // would leave the login below valid and its refusal could come from nothing but the hold.
        return field(
            call(server.port(),
                 tolvar("setUserPassword",
                        text("t", "token", token) + text("t", "user-id", "anna")
                            + tolvar("data", text("t", "own-password", own)
                                                 + text("t", "new-password", "anna-demo")))),
            "status");
    };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(change("guess" + std::to_string(i)), "MIVEX-ACCESSDENIED") << i;
    EXPECT_EQ(change("anna-demo"), "MIVEX-ACCESSDENIED") << "the right one waits as a login does";
    // No login with a wrong password was made here, so this refusal can come only from the
    // failures of the change request.
    EXPECT_NE(call(server.port(), login("anna", "anna-demo")).body.find("too many failed logins"),
              std::string::npos)
        << "one count for both";
}

// The limit goes by the address that guesses. The session was opened from a second address, which
// lets the test tell the guesser from the rightful client although both present the same token.
TEST_F(Hostile, GuessedTokensAreRefusedAfterAHundredAMinute)
{
    MivexdServer server(database, bounds());
    std::string first = callFrom("127.0.0.2", server.port(), login("anna", "anna-demo"));
    std::string token = tokenIn(first);
    ASSERT_FALSE(token.empty()) << first;
    auto read = [&](const char* source, const std::string& withToken) {
        std::string reply =
            callFrom(source, server.port(),
                     tolvar("getContent",
                            text("t", "token", withToken) + text("t", "identifier", "welcome")));
        return reply.find("MIVEX-SUCCESS") != std::string::npos;
    };
    // Shows that the token works from its own address beforehand; without this a refusal below
    // might have another cause.
    EXPECT_TRUE(read("127.0.0.2", token));
    // Guesses in streams of kept-alive requests, as a guesser sends them.
    for (int stream = 0; stream < 2; ++stream) {
        LoopbackClient guesser(static_cast<std::uint16_t>(server.port()), kAnswerBound);
        for (int i = 0; i < 51; ++i)
            call(guesser, tolvar("getContent", text("t", "token", std::to_string(1000 + i))
                                                   + text("t", "identifier", "welcome")));
    }
    EXPECT_FALSE(read("127.0.0.1", token)) << "even a right token, from the guessing address";
    EXPECT_TRUE(read("127.0.0.2", token)) << "the session's own client goes on";
    EXPECT_TRUE(legitimateClientAnswered(server.port())) << "calls without a token go on";
}

TEST_F(Hostile, DownloadsEndByTheirRateFloorAndAreLogged)
{
    zel::testing::TempDir downloads("mivexd-downloads");
    // These are 33,554,432 bytes, and the pattern for the log line at the end of the test spells
    // that number out; change both together.
    const std::size_t size = 32u << 20;
    downloads.writeFile("big.zip", std::string(size, 'z'));
    MivexdServer server(database, bounds({"--downloads", downloads.path().string(), "--io-timeout",
                                          "1", "--min-download-rate", "4000000"}));
    {
        LoopbackClient head(static_cast<std::uint16_t>(server.port()), kAnswerBound);
        head.send("HEAD /downloads/big.zip HTTP/1.1\r\nHost: x\r\n\r\n");
        // The reply announces 33,554,432 bytes that a HEAD request never gets, so a reader going
        // by Content-Length would wait for them in vain. Taking what has arrived avoids that.
        std::string reply = head.receiveSome();
        EXPECT_NE(reply.find("Content-Length: " + std::to_string(size)), std::string::npos)
            << reply;
        EXPECT_NE(reply.find("application/octet-stream"), std::string::npos) << reply;
        EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), "") << "no body";
    }
    {
        // A reader far below the floor is cut off, and the log says after how much.
        RawConnection slow(server.port(), 64 * 1024);
        slow.send("GET /downloads/big.zip HTTP/1.1\r\nHost: x\r\n\r\n");
        std::size_t received = 0;
        for (auto deadline = std::chrono::steady_clock::now() + 20s;
             std::chrono::steady_clock::now() < deadline;) {
            // At most 16 KiB every 20 ms, about 819,000 bytes/s and so a fifth of the floor of
            // 4,000,000. A result of 0 means the end of the stream.
            std::size_t some = slow.receive(16 * 1024);
            if (some == 0)
                break;
            received += some;
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_LT(received, size);
    }
    EXPECT_TRUE(legitimateClientAnswered(server.port()));
    // Waits for the line, so that the pattern below can be tried once without a loop of its own.
    expectLogged(server, "cut: slower than 4000000 bytes/s");
    EXPECT_TRUE(std::regex_search(
        server.log(),
        std::regex("GET /downloads/big.zip 200 \\(cut[^,]*\\), [0-9]+ of 33554432 bytes")))
        << server.log();
}

// The counterpart to the pipelined test: one slow request on each of many connections, and the
// effect must be on disk afterwards as well as in the answer.
TEST_F(Hostile, StopAnswersEveryRequestReceived)
{
    // Requests that take a while each (password hashing), more than there
    // are threads: most are received and waiting when the signal comes.
    MivexdServer server(
        database, {"--threads", "2", "--pbkdf2-iterations", "150000", "--stop-timeout", "60"});
    // Logged in before the signal, since the one session serves the twelve requests that follow.
    std::string admin = field(call(server.port(), login("admin", "admin-pw")), "token");
    ASSERT_FALSE(admin.empty());
    constexpr int kWriters = 12;
    std::vector<LoopbackClient> writers;
    for (int i = 0; i < kWriters; ++i)
        writers.emplace_back(static_cast<std::uint16_t>(server.port()), 60s);
    for (int i = 0; i < kWriters; ++i) {
        std::string user = "writer" + std::to_string(i);
        writers[i].send(LoopbackClient::post(
            "/", envelope(tolvar("addUser", text("t", "token", admin) + text("t", "user-id", user)
                                                + tolvar("data", text("t", "passwd", "pw")
                                                                     + text("t", "role", "1"))))));
    }
    std::this_thread::sleep_for(300ms); // all heads have arrived by now
    ::kill(server.pid(), SIGTERM);
    // One answer is read per writer and the status inside it is checked, because an HTTP reply
    // alone wouldn't prove that the user was added.
    int answered = 0;
    for (auto& writer : writers)
        answered += field(checked(writer.receiveResponse()), "status") == "MIVEX-SUCCESS";
    EXPECT_EQ(answered, kWriters);
    EXPECT_EQ(server.stop(0), 0) << "the end of the stop, without a second signal";

    // A second service on the same database shows that the users were stored and not just
    // acknowledged by the first.
    MivexdServer again(database);
    std::string reader = field(call(again.port(), login("admin", "admin-pw")), "token");
    auto list = call(again.port(), tolvar("getUserList", text("t", "token", reader)));
    for (int i = 0; i < kWriters; ++i)
        EXPECT_NE(list.body.find(">writer" + std::to_string(i) + "<"), std::string::npos) << i;
}

// The opposite of the orderly stop: a request that can't finish must not keep the process alive,
// whether a second signal or the stop time-out brings the end. Both ways give the result 1.
TEST_F(Hostile, SecondSignalAndStuckRequestsEndTheProcess)
{
    zel::testing::TempDir downloads("mivexd-downloads");
    downloads.writeFile("big.zip", std::string(64u << 20, 'z'));
    for (bool secondSignal : {true, false}) {
        // A download to a client that reads nothing holds its thread for
        // the long I/O time-out.
        MivexdServer server(database, {"--downloads", downloads.path().string(), "--io-timeout",
                                       "120", "--min-download-rate", "0", "--stop-timeout",
                                       secondSignal ? "120" : "1"});
        LoopbackClient stuck(static_cast<std::uint16_t>(server.port()));
        stuck.send("GET /downloads/big.zip HTTP/1.1\r\nHost: x\r\n\r\n");
        std::this_thread::sleep_for(300ms);
        ::kill(server.pid(), SIGTERM);
        // Makes sure that the first signal alone has not ended the process; otherwise the second
        // would have nothing to prove.
        if (secondSignal) {
            std::this_thread::sleep_for(200ms);
            EXPECT_TRUE(server.running()) << "still waiting for the download";
        }
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(server.stop(secondSignal ? SIGINT : 0), 1);
        // Twenty seconds lie far below the 120 s of the I/O time-out, so an end within them can't
        // come from the download giving up.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
        expectLogged(server, secondSignal ? "second SIGINT, stopping at once"
                                          : "requests still in progress after 1 s");
    }
}

} // namespace
} // namespace zel::mivexd::test
