// What mivexd answers beside SOAP, byte for byte: resumable and conditional
// downloads, its Server field, /ready, /metrics read by a real parser of the
// Prometheus text format, and TLS failures with their reason in the log.

#include "WireMessages.h"

#include <zel/testing/LoopbackClient.h>
#include <zel/testing/Mivexd.h>
#include <zel/testing/Process.h>
#include <zel/testing/TempDir.h>
#include <zel/testing/TestCertificates.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace zel::mivexd::test {
namespace {

using zel::testing::LoopbackClient;
using zel::testing::makeDemoDatabase;
using zel::testing::MivexdServer;
using zel::testing::Response;

// MIVEXD_VERSION has to be a string literal, as the compiler joins it to the one before it.
const std::string kServerField = "mivexd/" MIVEXD_VERSION;

// Gives each test a temporary directory and a demo database of its own. The server is started in
// the test itself, because the options differ from one to the next. Both helpers open a new
// connection for each request, so no reply can be mixed up with the remains of an earlier one.
class ServiceEndpoints : public ::testing::Test
{
protected:
    /// GET `path` with extra header lines (each ending in \r\n).
    static Response get(const MivexdServer& server, const std::string& path,
                        const std::string& fields = {}, const std::string& method = "GET")
    {
        LoopbackClient client(static_cast<std::uint16_t>(server.port()));
        // The last \r\n is the empty line that ends the request head. Without it the server would
        // go on waiting for more fields.
        client.send(method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + fields + "\r\n");
        return client.receiveResponse();
    }

    /// The head of a reply that has no body (to HEAD, or 304), as received.
    static std::string headOf(const MivexdServer& server, const std::string& path,
                              const std::string& fields, const std::string& method = "GET")
    {
        LoopbackClient client(static_cast<std::uint16_t>(server.port()));
        client.send(method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + fields + "\r\n");
        std::string head;
        // Reads up to the empty line that ends the head and no further. A reply to HEAD states a
        // Content-Length with no body after it, so a reader that trusted the number would wait in
        // vain. An empty piece ends the loop too, and the caller then gets as much of the head as
        // arrived.
        while (head.find("\r\n\r\n") == std::string::npos) {
            const std::string some = client.receiveSome();
            if (some.empty())
                break;
            head += some;
        }
        return head;
    }

    // Must stay declared before the database: members are set up in this order, and
    // makeDemoDatabase needs the directory.
    zel::testing::TempDir dir{"mivexd-endpoints"};
    std::string database = makeDemoDatabase(dir);
};

// Fetches the file whole to learn its tag and date, builds the table of conditional and partial
// requests from those two values, and at last replaces the file to see that the old tag is out of
// use.
TEST_F(ServiceEndpoints, DownloadsAnswerRangesAndConditionalRequests)
{
    zel::testing::TempDir downloads("mivexd-ranges");
    std::string content;
    for (int i = 0; content.size() < 3000000; ++i)
        content += std::to_string(i) + "\n";
    // The loop stops at the first number that reaches or passes the size, so the surplus is cut
    // off to make the totals in Content-Range exact. Counting numbers as content make a range read
    // from a wrong offset show up as different bytes.
    content.resize(3000000);
    downloads.writeFile("Tessamix-1.1.0.zip", content);
    MivexdServer server(database, {"--downloads", downloads.path().string()});
    const std::string path = "/downloads/Tessamix-1.1.0.zip";

    const Response whole = get(server, path);
    ASSERT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, content);
    EXPECT_EQ(whole.header("Server"), kServerField);
    EXPECT_EQ(whole.header("Accept-Ranges"), std::string("bytes"));
    const std::string tag = whole.header("ETag").value_or("");
    const std::string modified = whole.header("Last-Modified").value_or("");
    // A strong tag starts with a quote, a weak one with W/. The If-Range cases below need a strong
    // one, as a weak tag does not allow a partial reply.
    ASSERT_EQ(tag.front(), '"') << tag;
    // An HTTP date has a fixed length: "Sat, 01 Jan 2000 00:00:00 GMT" is 29 characters.
    ASSERT_EQ(modified.size(), 29u) << modified;

    struct Case
    {
        std::string fields;
        int status;
        std::string contentRange; ///< empty: none
        std::string body;
    };
    // Both ends of a range are included, so 0-99 is 100 bytes and 2999990- is the last 10. A
    // suffix of 5 starts at 2999995. An end past the file is cut to 2999999, the last byte. A
    // start at 3000000 lies one past it, so nothing can be sent and the 416 names just the size.
    const Case cases[] = {
        {"Range: bytes=0-99\r\n", 206, "bytes 0-99/3000000", content.substr(0, 100)},
        {"Range: bytes=2999990-\r\n", 206, "bytes 2999990-2999999/3000000",
         content.substr(2999990)},
        {"Range: bytes=-5\r\n", 206, "bytes 2999995-2999999/3000000", content.substr(2999995)},
        {"Range: bytes=100-99999999\r\n", 206, "bytes 100-2999999/3000000", content.substr(100)},
        {"Range: bytes=3000000-\r\n", 416, "bytes */3000000", ""},
        {"Range: bytes=0-1,5-6\r\n", 200, "", content}, // several ranges: the whole file
        {"Range: lines=0-1\r\n", 200, "", content},     // another unit: left out
        {"If-None-Match: " + tag + "\r\n", 304, "", ""},
        {"If-None-Match: \"other\", W/" + tag + "\r\n", 304, "", ""},
        {"If-None-Match: *\r\n", 304, "", ""},
        {"If-None-Match: \"other\"\r\n", 200, "", content},
        {"If-Modified-Since: " + modified + "\r\n", 304, "", ""},
        {"If-Modified-Since: Sat, 01 Jan 2000 00:00:00 GMT\r\n", 200, "", content},
        {"If-Modified-Since: yesterday\r\n", 200, "", content},
        // If-None-Match decides alone when both are there.
        {"If-None-Match: \"other\"\r\nIf-Modified-Since: " + modified + "\r\n", 200, "", content},
        // A resumed download of the same version gets the rest; of another
        // version, the whole new file.
        {"Range: bytes=1000-\r\nIf-Range: " + tag + "\r\n", 206, "bytes 1000-2999999/3000000",
         content.substr(1000)},
        {"Range: bytes=1000-\r\nIf-Range: " + modified + "\r\n", 206, "bytes 1000-2999999/3000000",
         content.substr(1000)},
        {"Range: bytes=1000-\r\nIf-Range: \"older\"\r\n", 200, "", content},
        {"Range: bytes=1000-\r\nIf-Range: W/" + tag + "\r\n", 200, "", content},
    };
    for (const auto& c : cases) {
        // A 304 has no body, so only its head is read. It must still carry the tag and the date,
        // which let the client go on using its copy.
        if (c.status == 304) {
            const std::string head = headOf(server, path, c.fields);
            EXPECT_EQ(head.rfind("HTTP/1.1 304 Not Modified\r\n", 0), 0u) << c.fields << head;
            EXPECT_NE(head.find("\r\nETag: " + tag + "\r\n"), std::string::npos) << head;
            EXPECT_NE(head.find("\r\nLast-Modified: " + modified + "\r\n"), std::string::npos);
            continue;
        }
        const Response response = get(server, path, c.fields);
        EXPECT_EQ(response.status, c.status) << c.fields;
        EXPECT_EQ(response.header("Content-Range").value_or(""), c.contentRange) << c.fields;
        EXPECT_EQ(response.body.size(), c.body.size()) << c.fields;
        // Compared inside EXPECT_TRUE and not with EXPECT_EQ, so that a failure does not print
        // three million bytes; the line before has already shown the two sizes.
        EXPECT_TRUE(response.body == c.body) << c.fields;
        EXPECT_EQ(response.header("ETag"), tag) << c.fields;
    }
    // HEAD has no ranges: it tells what GET of the whole file would.
    const std::string head = headOf(server, path, "Range: bytes=0-9\r\n", "HEAD");
    EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
    // The full length is stated although the request asked for ten bytes.
    EXPECT_NE(head.find("\r\nContent-Length: 3000000\r\n"), std::string::npos) << head;

    // The file replaced: another tag, and an old one no longer matches.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The pause before this lets the clock move on between the two files. Their sizes differ as
    // well, 11 bytes against 3000000.
    downloads.writeFile("Tessamix-1.1.0.zip", "new release");
    const Response fresh = get(server, path, "If-None-Match: " + tag + "\r\n");
    ASSERT_EQ(fresh.status, 200);
    EXPECT_EQ(fresh.status, 200);
    EXPECT_EQ(fresh.body, "new release");
    EXPECT_NE(fresh.header("ETag"), tag);
    // This is the entry of the first case in the table, bytes 0-99: the log gives the bytes sent
    // and not the size of the file.
    EXPECT_NE(server.log().find("GET /downloads/Tessamix-1.1.0.zip 206, 100 bytes"),
              std::string::npos)
        << server.log();
}

// Asks for a SOAP reply, a plain page and a path that is not served, as these are answered in
// different ways.
TEST_F(ServiceEndpoints, EveryReplyNamesMivexdAsItsServer)
{
    MivexdServer server(database);
    EXPECT_EQ(call(server.port(), zdev("list", "")).header("Server"), kServerField);
    EXPECT_EQ(get(server, "/health").header("Server"), kServerField);
    EXPECT_EQ(get(server, "/nowhere").header("Server"), kServerField);
}

/// The samples of a metrics text as the reference parser of the format reads
/// them, one "name{labels} value" line each; empty when it refuses the text.
std::string parsedByPrometheus(const std::string& text, const zel::testing::TempDir& dir)
{
    const std::string file = dir.writeFile("metrics.txt", text);
    // The text goes through a file, whose name the script finds in sys.argv[1]. Labels are sorted
    // before they are joined, so their order in the reply does not matter, and values print as
    // floats: 1 becomes 1.0.
    const zel::testing::ProcessResult result = zel::testing::runProcess(
        "/usr/bin/python3",
        {"-c",
         "import sys\n"
         "from prometheus_client.parser import text_string_to_metric_families\n"
         "for family in text_string_to_metric_families(open(sys.argv[1]).read()):\n"
         "    for s in family.samples:\n"
         "        labels = ','.join(k + '=' + v for k, v in sorted(s.labels.items()))\n"
         "        print(family.type, s.name + '{' + labels + '}', s.value)\n",
         file});
    // EXPECT_EQ and not ASSERT_EQ, since the latter returns without a value and cannot be used in
    // a function that returns a string. The empty result makes the searches of the caller fail as
    // well.
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    return result.exitStatus == 0 ? result.out : std::string();
}

TEST_F(ServiceEndpoints, ReadyAndMetricsInThePrometheusTextFormat)
{
    // One second for a request head, so that the unfinished one below is dropped within the test.
    MivexdServer server(database, {"--head-timeout", "1"});
    const Response ready = get(server, "/ready");
    EXPECT_EQ(ready.status, 200);
    EXPECT_EQ(ready.body, "{\"status\":\"ready\"}\n");

    // Some traffic: a session, a refused login, a request head that never
    // ends (dropped after a second).
    const std::string token = field(
        call(server.port(), zdev("open", text("d", "id", "1") + text("d", "accessMode", "1"))),
        "token");
    ASSERT_FALSE(token.empty());
    // The refusal travels as a SOAP fault, hence status 500. In the figures it counts as refused.
    EXPECT_EQ(call(server.port(), login("anna", "wrong")).status, 500);
    {
        LoopbackClient slow(static_cast<std::uint16_t>(server.port()));
        // The empty line that would end the head is left out. The wait of 1.6 seconds outlasts the
        // limit of one second while the client is still open, so it is the server that ends the
        // connection.
        slow.send("GET /health HTTP/1.1\r\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    }

    // Asked for last, so that the figures hold all the traffic above.
    const Response metrics = get(server, "/metrics");
    ASSERT_EQ(metrics.status, 200);
    EXPECT_EQ(metrics.header("Content-Type").value_or("").rfind("text/plain; version=0.0.4", 0),
              0u);
    const std::string samples = parsedByPrometheus(metrics.body, dir);
    // The duration count of 3 stands for /ready, the opened session and the refused login. The
    // unfinished head is no request, and the /metrics request is not yet counted while its own
    // reply is written. The +Inf bucket takes in every duration, so it equals the count. One
    // session is live, as the refused login opened none.
    for (const char* expected :
         {"counter mivexd_requests_total{operation=zdev:open,status=ok} 1.0\n",
          "counter mivexd_requests_total{operation=zdev:openAuthenticated,status=refused} 1.0\n",
          "counter mivexd_requests_total{operation=GET /ready,status=200} 1.0\n",
          "gauge mivexd_sessions{} 1.0\n",
          "counter mivexd_connections_dropped_total{reason=head-timeout} 1.0\n",
          "counter mivexd_refused_logins_total{} 1.0\n",
          "histogram mivexd_request_duration_seconds_bucket{le=+Inf} 3.0\n",
          "histogram mivexd_request_duration_seconds_count{} 3.0\n"})
        EXPECT_NE(samples.find(expected), std::string::npos) << expected << "\n" << samples;
    // The connection of this request is open; bytes went out.
    EXPECT_NE(samples.find("gauge mivexd_connections{} 1.0\n"), std::string::npos) << samples;
    // The exact number of bytes is not fixed, so the check is that the sample does not read zero.
    EXPECT_EQ(samples.find("mivexd_sent_bytes_total{} 0.0\n"), std::string::npos) << samples;
    // The refused login above was made under this name.
    EXPECT_EQ(metrics.body.find("anna"), std::string::npos) << "no account name in the figures";
}

TEST_F(ServiceEndpoints, ReadyAnswers503WhileTheServiceStops)
{
    // A download to a client that reads nothing yet holds the connection;
    // the /ready behind it is answered during the stop that SIGTERM begins,
    // and the download goes on to its end meanwhile.
    zel::testing::TempDir downloads("mivexd-ready");
    // 32 MiB, far more than socket buffers usually take, so the server cannot finish sending
    // before the client starts to read.
    const std::string big(32u << 20, 'z');
    downloads.writeFile("big.zip", big);
    // A minimum rate of 0 and 30 seconds for the stop give a client that reads nothing for a while
    // the time to finish its download.
    MivexdServer server(database, {"--downloads", downloads.path().string(), "--min-download-rate",
                                   "0", "--stop-timeout", "30"});
    LoopbackClient client(static_cast<std::uint16_t>(server.port()), std::chrono::seconds(30));
    // Both requests go out at once on one connection. HTTP/1.1 answers in the order of the
    // requests, so the reply to /ready has to wait behind the download.
    client.send("GET /downloads/big.zip HTTP/1.1\r\nHost: x\r\n\r\n"
                "GET /ready HTTP/1.1\r\nHost: x\r\n\r\n");
    // Time for the server to take up the download before the signal arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(::kill(server.pid(), SIGTERM), 0);
    // Waits up to 100 times 20 milliseconds, two seconds in all. Reading must not begin earlier:
    // the download could end before the stop began, and /ready would then answer 200.
    for (int i = 0; i < 100 && server.log().find("stopping on SIGTERM") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

    // The replies have to be taken in the order of their requests, the download first.
    const Response download = client.receiveResponse();
    EXPECT_EQ(download.status, 200);
    EXPECT_EQ(download.body.size(), big.size());
    const Response ready = client.receiveResponse();
    EXPECT_EQ(ready.status, 503);
    EXPECT_EQ(ready.body, "{\"status\":\"not ready\"}\n");
    EXPECT_EQ(server.stop(0), 0) << server.log();
    EXPECT_NE(server.log().find("GET /ready 503, stopping"), std::string::npos) << server.log();
}

TEST_F(ServiceEndpoints, TlsFailuresAreLoggedWithTheirReasonAndPeer)
{
    const auto& certificates = zel::testing::TestCertificates::instance();
    const auto localhost = certificates.server(zel::testing::CertificateKind::Localhost);
    const std::string cert = dir.file("cert.pem");
    const std::string key = dir.file("key.pem");
    // Copied because the files are overwritten further down under the same paths, while the
    // certificates themselves come from an instance shared with other users of it.
    std::filesystem::copy_file(localhost.certFile, cert);
    std::filesystem::copy_file(localhost.keyFile, key);
    MivexdServer server(database, {"--tls-cert", cert, "--tls-key", key});
    {
        LoopbackClient plain(static_cast<std::uint16_t>(server.port()));
        // Plain HTTP sent to the TLS port. The TLS library recognises the request line and gives
        // "http request" as the reason, which the log must pass on.
        plain.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_TRUE(plain.peerClosed());
    }
    // The log comes from another process and may lag behind the closed connection, so it is polled
    // for up to two seconds.
    for (int i = 0; i < 100 && server.log().find("TLS handshake failed") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(server.log().find(" mivexd: 127.0.0.1 connection dropped: TLS handshake failed: "
                                "http request "),
              std::string::npos)
        << server.log();

    // SIGHUP loads the certificate again: the next handshakes show the new one.
    const auto other = certificates.server(zel::testing::CertificateKind::OtherHost);
    // Without overwrite_existing, copy_file fails when its target exists. The signal is sent only
    // after both files are replaced, since a new certificate does not fit the old key.
    std::filesystem::copy_file(other.certFile, cert,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(other.keyFile, key,
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(::kill(server.pid(), SIGHUP), 0);
    for (int i = 0; i < 100 && server.log().find("TLS certificate") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(server.log().find("mivexd: SIGHUP: TLS certificate " + cert + " loaded"),
              std::string::npos)
        << server.log();
    // Asks the running server for its certificate from outside. Input from /dev/null makes
    // s_client end after the handshake instead of waiting for something to send, and x509 prints
    // the subject of the certificate received.
    const zel::testing::ProcessResult subject = zel::testing::runProcess(
        "/bin/sh", {"-c", "openssl s_client -connect 127.0.0.1:" + std::to_string(server.port())
                              + " </dev/null 2>/dev/null | openssl x509 -noout -subject"});
    EXPECT_NE(subject.out.find("other.example"), std::string::npos) << subject.out << subject.err;
}

} // namespace
} // namespace zel::mivexd::test
