// One run of the program against the reference service mivexd with its demo
// data, end to end: real client library, real server.

#include <zel/testing/Mivexd.h>
#include <zel/testing/Process.h>
#include <zel/testing/TempDir.h>

#include <gtest/gtest.h>

#include <regex>

namespace zel::mivex::cli::test {
namespace {

using zel::testing::ProcessOptions;
using zel::testing::ProcessResult;

// GoogleTest builds a new fixture for each test, so each one has its own directory, demo database
// and server, and nothing carries over between them.
class AgainstMivexd : public ::testing::Test
{
protected:
    // Runs the program once to its end. The URL goes before the words, and input is what the
    // program reads on standard input, empty unless a password is to be given.
    ProcessResult mivex(const std::vector<std::string>& words, const std::string& input = {})
    {
        std::vector<std::string> arguments{"--url", server.url()};
        arguments.insert(arguments.end(), words.begin(), words.end());
        ProcessOptions options;
        options.input = input;
        return zel::testing::runProcess(MIVEX_PROGRAM, arguments, options);
    }

    // Has to stay the first member: the initialisers of portFile and server both use it, and as
    // members are destroyed in reverse order, the server goes before the directory that holds its
    // database.
    zel::testing::TempDir directory{"mivex-cli-mivexd"};
    const std::string portFile = directory.file("port");
    zel::testing::MivexdServer server{zel::testing::makeDemoDatabase(directory),
                                      {"--port-file", portFile}};
};

// Three runs against one server: a query without a user, a read with a password, and a query for a
// product that does not exist.
TEST_F(AgainstMivexd, ReadsTheDemoRepository)
{
    // Scripts find the service through its port file.
    EXPECT_EQ(zel::testing::readFile(portFile), std::to_string(server.port()) + "\n");

    ProcessResult result = mivex({"getVersionInfo2", "Tessamix"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // Searched for rather than compared whole, so other output around these four lines does not
    // matter.
    EXPECT_NE(result.out.find("major: 1\nminor: 1\npatch: 0\nbuild: 20100301\n"), std::string::npos)
        << result.out;

    result =
        mivex({"--user", "anna", "--password-stdin", "getModel", "arch-bridge"}, "anna-demo\n");
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // Compared whole: standard output carries the model and nothing else, so it can be redirected
    // to a file.
    EXPECT_EQ(result.out, "TESSAMIX-MODEL 1\nname: arch bridge\nspan: 120 m\n");

    result = mivex({"getVersionInfo2", "NoSuchProduct"});
    // The exit status is the program's own number, 12; the service's status, 2, shows only in the
    // message.
    EXPECT_EQ(result.exitStatus, 12) << result.err;
    EXPECT_EQ(result.err, "mivex: getVersionInfo2: MIVEX-NOTFOUND (status 2)\n");
}

// The steps go to standard error, so standard output stays the same as in a run without -v.
TEST_F(AgainstMivexd, VerboseShowsTheLayersAsDiagnoseDoes)
{
    const ProcessResult result = mivex(
        {"-v", "--user", "anna", "--password-stdin", "getModel", "arch-bridge"}, "anna-demo\n");
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "TESSAMIX-MODEL 1\nname: arch bridge\nspan: 120 m\n");
    // The server's port differs between runs, so it is put into the pattern. The dots of
    // server.url() go in unescaped and match any character, the real dots among them.
    const std::string port = std::to_string(server.port());
    // The lines of diagnose, in its order, then the operation and the close.
    const std::regex steps("ok    address    " + server.url() + ": http to 127\\.0\\.0\\.1:" + port
                           + " \\(0 ms\\)\n"
                             "ok    resolution 127\\.0\\.0\\.1: 127\\.0\\.0\\.1 \\(0 ms\\)\n"
                             "ok    tcp        connected to 127\\.0\\.0\\.1:"
                           + port
                           + " .* ms\\)\n"
                             "--    proxy      no proxy\n"
                             "--    tls        plain HTTP\n"
                             "ok    http       \"zdev:list\": HTTP 200 .* ms\\)\n"
                             "ok    devices    .*\n(                 .*\n)*"
                             "ok    device     .*\n"
                             "ok    session    a session as \"anna\" is open \\([0-9]+ ms\\)\n"
                             "ok    getModel   MIVEX-SUCCESS \\(status 0\\) \\([0-9]+ ms\\)\n"
                             "ok    close      the session is closed \\([0-9]+ ms\\)\n");
    // regex_match has to cover the whole text, so a missing, additional or reordered step fails. A
    // "." does not match a line end, which keeps each ".*" on its own line; the indented group
    // after "devices" admits any number of continuation lines.
    EXPECT_TRUE(std::regex_match(result.err, steps)) << result.err;
    // The password went in on standard input and must not come back, even in verbose output.
    EXPECT_EQ(result.err.find("anna-demo"), std::string::npos) << "no password";
}

// Uses its own server instead of the fixture because the limit is set when the server starts.
TEST(AgainstSmallMivexd, RequestOverTheServicesLimitIsItsOwnCause)
{
    zel::testing::TempDir directory{"mivex-cli-small-mivexd"};
    zel::testing::MivexdServer server(zel::testing::makeDemoDatabase(directory),
                                      {"--max-request-bytes", "65536"});
    // 300000 bytes exceed the limit of 65536 on their own, however the request wraps or encodes
    // them.
    const std::string model = directory.writeFile("big.mdl", std::string(300000, 'm'));
    ProcessOptions options;
    options.input = "admin-pw\n";
    const ProcessResult result =
        zel::testing::runProcess(MIVEX_PROGRAM,
                                 {"--url", server.url(), "--user", "admin", "--password-stdin",
                                  "addModel", "big", "", "true", "--input", model},
                                 options);
    EXPECT_EQ(result.exitStatus, 223) << result.err;
    // rfind() with position 0 matches only at the very start. The request's size follows there and
    // is left open, as it depends on the envelope around the model.
    EXPECT_EQ(result.err.rfind("mivex: addModel: the request of ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(" bytes is over the service's limit (127.0.0.1:"
                              + std::to_string(server.port())
                              + " answered HTTP 413 Payload Too Large)\n"
                                "mivex: hint: the service takes requests up to its limit"),
              std::string::npos)
        << result.err;
    // Turning the request down must not bring the server down with it.
    EXPECT_TRUE(server.running());
}

TEST(AgainstNewMivexd, DiagnosePassesOnAServiceWithoutAVersionRecord)
{
    // A database as init leaves it: an administrator, no product yet.
    zel::testing::TempDir directory{"mivex-cli-new-mivexd"};
    const std::string database = directory.file("new.db");
    // init runs to its end before the server starts on the same file.
    const ProcessResult init = zel::testing::runMivexd(
        {"--database", database, "--pbkdf2-iterations", "1000", "init", "--admin", "admin"},
        "admin-pw\n");
    // ASSERT rather than EXPECT, since without a database the remaining checks would say nothing.
    ASSERT_EQ(init.exitStatus, 0) << init.err;
    zel::testing::MivexdServer server(database);
    const ProcessResult result =
        zel::testing::runProcess(MIVEX_PROGRAM, {"--url", server.url(), "diagnose"});
    // A missing version record is reported as an "ok" step, so diagnose still ends with 0.
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    // The leading line break pins the text to the start of a line, and the pattern stops at the
    // parenthesis, leaving open what stands inside.
    EXPECT_NE(result.out.find("\nok    version    no version record for Tessamix yet ("),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("every step passed\n"), std::string::npos) << result.out;
}

} // namespace
} // namespace zel::mivex::cli::test
