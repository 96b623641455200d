// mivexd as a real process, spoken to byte for byte: sessions, faults,
// downloads, keep-alive, the request log, and requests that are no SOAP.

#include "WireMessages.h"

#include <zel/testing/LoopbackClient.h>
#include <zel/testing/Mivexd.h>
#include <zel/testing/Soap.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

namespace zel::mivexd::test {
namespace {

using zel::testing::LoopbackClient;
using zel::testing::makeDemoDatabase;
using zel::testing::MivexdServer;
using zel::testing::Response;

// A reply without a token leaves an empty string, since field() returns one when nothing matches
// and the status check here does not end the test. Callers that need the session therefore assert
// that the token is not empty.
std::string openSession(int port)
{
    auto response =
        call(port, zdev("open", text("d", "id", "1") + text("d", "accessMode", "SERVICE-READ")));
    EXPECT_EQ(response.status, 200) << response.body;
    return field(response, "token");
}

// The probe for whether a token still opens anything: a live session answers MIVEX-SUCCESS, a
// closed or expired one MIVEX-ACCESSDENIED in the same field. Each probe makes its own connection,
// so a session that answers here is not bound to the connection that opened it. A reply without a
// status gives an empty string, which equals neither.
std::string versionStatus(int port, const std::string& token)
{
    return field(call(port, tolvar("getVersionInfo2",
                                   text("t", "token", token) + text("t", "id", "Tessamix"))),
                 "status");
}

// GoogleTest builds a new fixture for each test, so a password changed or an account removed in
// one test is not seen by the next.
class Wire : public ::testing::Test
{
protected:
    // Must stay declared before the database: members are initialised in this order, and
    // makeDemoDatabase() needs the directory.
    zel::testing::TempDir dir{"mivexd-wire"};
    std::string database = makeDemoDatabase(dir);
};

TEST_F(Wire, DeviceListAndSessionFaults)
{
    MivexdServer server(database, {"--session-timeout", "45"});
    auto list = call(server.port(), zdev("list", ""));
    EXPECT_EQ(field(list, "type"), "Mivex");
    // The limit told to clients is the one given on the command line, not a fixed value.
    EXPECT_EQ(field(list, "maxTimeout"), "45");
    EXPECT_EQ(field(list, "status"), "ready");

    std::string token = openSession(server.port());
    ASSERT_FALSE(token.empty());
    EXPECT_NE(token, "0");
    EXPECT_EQ(call(server.port(), zdev("keepAlive", text("d", "token", token))).status, 200);

    // One reason for refusal each: a device id other than 1, a wrong password, and a token that no
    // open returned, tried on both operations that take one. All four must come back as SOAP
    // faults.
    const std::string refused[] = {
        zdev("open", text("d", "id", "2") + text("d", "accessMode", "SERVICE-READ")),
        zdev("openAuthenticated",
             text("d", "id", "1")
                 + zdev("credentials",
                        text("d", "user-id", "anna") + text("d", "user-password", "wrong"))
                 + text("d", "accessMode", "SERVICE-READ")),
        zdev("keepAlive", text("d", "token", "12345")),
        zdev("close", text("d", "token", "12345")),
    };
    for (const auto& body : refused) {
        auto response = call(server.port(), body);
        EXPECT_TRUE(isFault(response)) << body << "\n" << response.body;
    }
    // Closing works once. After that the two services refuse the same token in different ways:
    // keepAlive answers with a fault, getVersionInfo2 with an ordinary reply whose status is
    // MIVEX-ACCESSDENIED.
    EXPECT_EQ(call(server.port(), zdev("close", text("d", "token", token))).status, 200);
    EXPECT_TRUE(isFault(call(server.port(), zdev("keepAlive", text("d", "token", token)))))
        << "closed";
    EXPECT_EQ(versionStatus(server.port(), token), "MIVEX-ACCESSDENIED");
}

TEST_F(Wire, SessionExpiresWithoutRequests)
{
    MivexdServer server(database, {"--session-timeout", "1"});
    std::string token = openSession(server.port());
    // Wait, bounded, until the session has expired; it must, by itself.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Longer than the one-second time-out on purpose. The probe below is itself a request with the
    // token, so if it renews the session, shorter pauses could keep the session alive until the
    // deadline.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    std::string status = versionStatus(server.port(), token);
    // Only success is retried, so a slow machine gets more rounds while any other status ends the
    // loop at once and is judged below. If the session never expires, the loop gives up after 20
    // seconds with MIVEX-SUCCESS still in hand and the test fails.
    while (status == "MIVEX-SUCCESS" && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        status = versionStatus(server.port(), token);
    }
    EXPECT_EQ(status, "MIVEX-ACCESSDENIED");
    EXPECT_TRUE(isFault(call(server.port(), zdev("keepAlive", text("d", "token", token)))));
}

// Makes exactly three requests, a login, a read and a password change, then reads the log for what
// must be there and what must not.
TEST_F(Wire, LogHasALinePerRequestAndNoSecrets)
{
    MivexdServer server(database);
    auto opened = call(server.port(),
                       zdev("openAuthenticated",
                            text("d", "id", "1")
                                + zdev("credentials", text("d", "user-id", "anna")
                                                          + text("d", "user-password", "anna-demo"))
                                + text("d", "accessMode", "SERVICE-READ")));
    std::string token = field(opened, "token");
    ASSERT_FALSE(token.empty()) << opened.body;
    EXPECT_EQ(versionStatus(server.port(), token), "MIVEX-SUCCESS");
    auto changed = call(
        server.port(), tolvar("setUserPassword",
                              text("t", "token", token) + text("t", "user-id", "anna")
                                  + tolvar("data", text("t", "own-password", "anna-demo")
                                                       + text("t", "new-password", "s3cret-new"))));
    EXPECT_EQ(field(changed, "status"), "MIVEX-SUCCESS");
    // The process is ended before its log is read, so all three requests are finished by then.
    EXPECT_EQ(server.stop(), 0);

    // The blank after the account name in the expected text ends the name: without it, a longer
    // name that merely begins with "anna" would pass as well.
    std::string log = server.log();
    // Reads name no account; a change names the account behind it.
    for (const char* expected :
         {"zdev:openAuthenticated ok", "tolvar:getVersionInfo2 MIVEX-SUCCESS",
          "tolvar:setUserPassword MIVEX-SUCCESS by anna "})
        EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n" << log;
    EXPECT_EQ(log.find("getVersionInfo2 MIVEX-SUCCESS by"), std::string::npos) << log;
    // Each line begins with its ISO 8601 UTC time stamp.
    std::regex line("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z "
                    "mivexd: 127\\.0\\.0\\.1 \\S+ .+ [0-9]+ ms");
    std::istringstream lines(log);
    // regex_match needs the whole line to fit, so a line of another form is passed over and not
    // counted. The count of 3 then proves one line for each request: a missing line gives 2, a
    // doubled one 4.
    int requests = 0;
    for (std::string l; std::getline(lines, l);)
        requests += std::regex_match(l, line);
    EXPECT_EQ(requests, 3) << log;
    // The old password was sent twice, at login and as own-password, and the new one and the token
    // once or more. None of them may show up anywhere in the log, not just in the request lines.
    for (const std::string& secret : {std::string("anna-demo"), std::string("s3cret-new"), token})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << "\n" << log;
}

TEST_F(Wire, LogNamesTheAccountOfAChangeThatEndsItsOwnSession)
{
    // A second administrator removes its own account, which ends its session;
    // the change is still logged with the account that made it.
    MivexdServer server(database);
    // Two sessions are open side by side: the administrator's, used only to add the account, and
    // the deputy's, used to remove it.
    std::string admin = field(call(server.port(), login("admin", "admin-pw")), "token");
    ASSERT_FALSE(admin.empty());
    auto added = call(server.port(),
                      tolvar("addUser", text("t", "token", admin) + text("t", "user-id", "deputy")
                                            + tolvar("data", text("t", "passwd", "deputy-pw")
                                                                 + text("t", "role", "9"))));
    // An assertion that ends the test, because the login below needs the account to exist.
    ASSERT_EQ(field(added, "status"), "MIVEX-SUCCESS") << added.body;
    std::string deputy = field(call(server.port(), login("deputy", "deputy-pw")), "token");
    ASSERT_FALSE(deputy.empty());
    // The token and the account to remove belong to the same user. By the time the request is
    // done, the session that named the account is gone, so the name for the log cannot be looked
    // up through it afterwards.
    auto removed = call(server.port(), tolvar("removeUser", text("t", "token", deputy)
                                                                + text("t", "user-id", "deputy")));
    EXPECT_EQ(field(removed, "status"), "MIVEX-SUCCESS") << removed.body;
    EXPECT_EQ(versionStatus(server.port(), deputy), "MIVEX-ACCESSDENIED")
        << "its session ended with it";
    EXPECT_EQ(server.stop(), 0);

    std::string log = server.log();
    for (const char* expected :
         {"tolvar:addUser MIVEX-SUCCESS by admin ", "tolvar:removeUser MIVEX-SUCCESS by deputy "})
        EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n" << log;
}

TEST_F(Wire, KeptAliveConnectionServesRequestAfterRequest)
{
    MivexdServer server(database);
    // All six requests, the open and five reads, go through this one client. The overload of
    // call() that takes a port would connect anew each time and prove nothing about keep-alive.
    LoopbackClient client(static_cast<std::uint16_t>(server.port()));
    std::string token = field(
        call(client, zdev("open", text("d", "id", "1") + text("d", "accessMode", "SERVICE-READ"))),
        "token");
    for (int i = 0; i < 5; ++i) {
        auto response = call(client, tolvar("getVersionInfo2", text("t", "token", token)
                                                                   + text("t", "id", "Tessamix")));
        EXPECT_EQ(field(response, "build"), "20100301");
        // A missing header makes value_or("") yield an empty string, so the check below fails
        // instead of throwing. rfind() with position 0 can only match at the start, which makes it
        // a prefix test: 0 means the header begins with the text. The server was started without
        // --idle-timeout, so 120 is its default.
        EXPECT_EQ(response.header("Connection"), std::string("keep-alive"));
        // The time it tells is the time it waits for the next request.
        EXPECT_EQ(response.header("Keep-Alive").value_or("").rfind("timeout=120,", 0), 0u)
            << response.header("Keep-Alive").value_or("none");
    }
}

TEST_F(Wire, HealthNeedsNoSession)
{
    // With the option set, the Keep-Alive header must follow it: 30 here, against 120 in the test
    // before.
    MivexdServer server(database, {"--idle-timeout", "30"});
    LoopbackClient client(static_cast<std::uint16_t>(server.port()));
    client.send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    auto health = checked(client.receiveResponse());
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.header("Content-Type"), std::string("application/json"));
    EXPECT_TRUE(std::regex_match(
        health.body, std::regex(R"(\{"status":"ok","schemaVersion":2,"uptimeSeconds":[0-9]+\}\n)")))
        << health.body;
    EXPECT_EQ(health.header("Keep-Alive").value_or("").rfind("timeout=30", 0), 0u);
    // The reply to HEAD announces the length of a body that is not sent. It is read with
    // receiveSome() because a reader that trusts Content-Length would wait for bytes that never
    // come.
    client.send("HEAD /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    std::string head = client.receiveSome();
    EXPECT_NE(head.find("Content-Length: " + std::to_string(health.body.size())), std::string::npos)
        << head;
    // Nothing may follow the blank line that ends the head. If there is no blank line, npos plus 4
    // wraps round to 3 and the rest of the head remains, so the check fails then too.
    EXPECT_EQ(head.substr(head.find("\r\n\r\n") + 4), "");
}

TEST_F(Wire, DescriptionsNameTheAddressTheRequestCameTo)
{
    // Gives "none" when the document holds no address, which differs from every address expected
    // below and so shows up in the failure message.
    auto location = [](const Response& response) {
        std::smatch match;
        std::regex address("<SOAP:address location=\"([^\"]*)\"");
        return std::regex_search(response.body, match, address) ? match[1].str() : "none";
    };
    // The Host header is a parameter of its own because it, and not the connection, is what the
    // descriptions are expected to follow.
    auto get = [](LoopbackClient& client, const std::string& path, const std::string& host) {
        client.send("GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
        return client.receiveResponse();
    };
    {
        // This server lives in a block of its own, so it is gone before the second one starts on
        // the same database.
        MivexdServer server(database);
        const std::string self = "127.0.0.1:" + std::to_string(server.port());
        LoopbackClient client(static_cast<std::uint16_t>(server.port()));
        auto wsdl = get(client, "/wsdl/Mivex.wsdl", "mivex.example:8080");
        EXPECT_EQ(wsdl.status, 200);
        EXPECT_EQ(wsdl.header("Content-Type"), std::string("text/xml; charset=utf-8"));
        EXPECT_EQ(location(wsdl), "http://mivex.example:8080/");
        EXPECT_EQ(location(get(client, "/wsdl/DeviceManager.wsdl", "a b<c>")),
                  "http://" + self + "/")
            << "a Host header that is no host: the address the connection came to";
        EXPECT_EQ(get(client, "/wsdl/zdev.xsd", self).status, 200);
        EXPECT_EQ(get(client, "/wsdl/", self).header("Content-Type"),
                  std::string("text/html; charset=utf-8"));
        EXPECT_EQ(get(client, "/wsdl/nothing.wsdl", self).status, 404);
        EXPECT_EQ(server.stop(), 0);
        EXPECT_NE(server.log().find("GET /wsdl/Mivex.wsdl 200"), std::string::npos) << server.log();
    }
    // A configured public address wins over the Host header and is written as given, with its path
    // and without an added slash.
    MivexdServer server(database, {"--public-url", "https://mivex.example/soap"});
    LoopbackClient client(static_cast<std::uint16_t>(server.port()));
    EXPECT_EQ(location(get(client, "/wsdl/Mivex.wsdl", "127.0.0.1")), "https://mivex.example/soap");
}

TEST_F(Wire, IdleConnectionsDoNotHoldThePool)
{
    MivexdServer server(database, {"--threads", "1"});
    std::vector<LoopbackClient> idle;
    for (int i = 0; i < 8; ++i)
        idle.emplace_back(static_cast<std::uint16_t>(server.port()));
    // One of them has served a request and stays open.
    EXPECT_EQ(call(idle[0], zdev("list", "")).status, 200);
    // A ninth connection. If one of the eight idle ones held the only worker, this call would get
    // no answer and run into its ten-second time-out.
    EXPECT_EQ(call(server.port(), zdev("list", "")).status, 200)
        << "the one thread is free for a new client";
    // This client has sent nothing since it connected, so its connection must have been kept while
    // others were served.
    EXPECT_EQ(call(idle[3], zdev("list", "")).status, 200) << "and for an old one";
}

TEST_F(Wire, RequestsThatAreNoSoapMessageAreRefused)
{
    // One worker: what a fault leaves behind in its runtime must not reach the next request.
    MivexdServer server(database, {"--threads", "1"});
    struct Case
    {
        const char* what;
        std::string request;
        // The HTTP status expected: 400 when there is no SOAP message to answer, 500 when the
        // envelope is sound but the operation ends in a fault, as SOAP 1.1 demands over HTTP.
        int status;
    } cases[] = {
        {"XML that is no envelope", LoopbackClient::post("/", "<x/>"), 400},
        {"unknown operation",
         LoopbackClient::post("/", zel::testing::soap11Envelope(tolvar("bogus", ""))), 500},
        {"token that is no number",
         LoopbackClient::post(
             "/", zel::testing::soap11Envelope(tolvar("getModel", text("t", "token", "abc")))),
         500},
    };
    for (const auto& c : cases) {
        // A new connection for each case, so a server that closes after a refusal does not spoil
        // the next one.
        LoopbackClient client(static_cast<std::uint16_t>(server.port()));
        client.send(c.request);
        EXPECT_EQ(checked(client.receiveResponse()).status, c.status) << c.what;
    }
    EXPECT_EQ(call(server.port(), zdev("list", "")).status, 200) << "the service carries on";
}

TEST_F(Wire, DownloadsOfOneDirectory)
{
    namespace fs = std::filesystem;
    zel::testing::TempDir downloads("mivexd-downloads");
    // The body is 100003 bytes, and its last three differ from the rest, so a reply cut short or
    // filled up with repeated data cannot compare equal.
    std::string content(100000, 'z');
    content += "end";
    downloads.writeFile("Tessamix-1.1.0.zip", content);
    // The link has a harmless name inside the directory but leads to the database outside it. It
    // must be refused for where it leads.
    fs::create_symlink(database, downloads.path() / "database.zip");
    fs::create_directory(downloads.path() / "sub");
    downloads.writeFile("sub/inner.zip", "inner");
    MivexdServer server(database, {"--downloads", downloads.path().string()});

    // The path goes into the request line as it stands. No client library folds ".." or decodes
    // "%2f" first, so the server sees exactly these spellings.
    auto get = [&](const std::string& path) {
        LoopbackClient client(static_cast<std::uint16_t>(server.port()));
        client.send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        return checked(client.receiveResponse());
    };
    auto file = get("/downloads/Tessamix-1.1.0.zip");
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.header("Content-Type"), std::string("application/octet-stream"));
    EXPECT_EQ(file.header("Content-Length"), std::to_string(content.size()));
    EXPECT_EQ(file.body, content);

    // A link, two ways to climb out, a directory, a file below it, a missing name and a path
    // without the prefix all get the same 404, so the reply does not tell which of them exist.
    for (const char* refused :
         {"/downloads/database.zip", "/downloads/../repository.db", "/downloads/..%2frepository.db",
          "/downloads/sub", "/downloads/sub/inner.zip", "/downloads/missing.zip", "/repository.db"})
        EXPECT_EQ(get(refused).status, 404) << refused;
}

TEST_F(Wire, NoDownloadsWithoutADirectory)
{
    // Started without --downloads; the path that gives 200 in the test above must then be unknown.
    MivexdServer server(database);
    LoopbackClient client(static_cast<std::uint16_t>(server.port()));
    client.send("GET /downloads/Tessamix-1.1.0.zip HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(checked(client.receiveResponse()).status, 404);
}

} // namespace
} // namespace zel::mivexd::test
