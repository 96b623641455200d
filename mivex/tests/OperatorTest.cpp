// What an administrator and a script rely on beyond one operation's result:
// bytes alone on standard output, the steps of -v and the silence of -q, the
// configuration file with its profiles, failures as JSON, hints that name
// the option to use, and a manual page with every operation and exit status.

#include <zel/testing/EnvVarGuard.h>
#include <zel/testing/FakeMivex.h>
#include <zel/testing/Process.h>
#include <zel/testing/TempDir.h>
#include <zel/testing/TestCertificates.h>

#include <gtest/gtest.h>

#include <regex>

namespace zel::mivex::cli::test {
namespace {

using zel::testing::EnvVarGuard;
using zel::testing::FakeMivex;
using zel::testing::ProcessResult;
using zel::testing::runProcess;

using Words = std::vector<std::string>;

/// A URL on which nothing listens.
std::string deadUrl()
{
    // The service lives just long enough to be given a port; it is destroyed when the function
    // returns, which leaves its URL dead.
    zel::testing::FakeService gone;
    return gone.url();
}

// Runs the program against a fake service with an environment of its own. Members are built in the
// order declared and config needs the path of home, so home has to stay above it; on the way out
// config goes before home for the same reason.
class MivexOperator : public ::testing::Test
{
protected:
    ProcessResult mivex(const Words& words) { return runProcess(MIVEX_PROGRAM, words); }

    FakeMivex fake;
    zel::testing::TempDir home{"mivex-operator"};
    // Neither the machine's configuration file nor its MIVEX_URL.
    EnvVarGuard config{"XDG_CONFIG_HOME", home.path().string()};
    EnvVarGuard url = EnvVarGuard::unset("MIVEX_URL");

private:
    // Runs before each test of the fixture, once the members exist, so every test starts with a
    // device named "Mivex" on offer.
    void SetUp() override { fake.setDevices({FakeMivex::device(3, "Mivex", 600)}); }
};

TEST_F(MivexOperator, OutputDashPutsTheBytesAloneOnStandardOutput)
{
    fake.answerRepository({{"data", zel::testing::base64("model bytes")},
                           {"owner", "anna"},
                           {"rev", "4"},
                           {"status", "MIVEX-SUCCESS"}});
    ProcessResult result = mivex({"--url", fake.url(), "getModel", "m", "--output", "-"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "model bytes");
    // Standard output is taken by the bytes, so the summary that normally goes there moves to
    // standard error; "model bytes" is 5 + 1 + 5 = 11 bytes long.
    EXPECT_EQ(result.err, "data: 11 bytes written to standard output\nowner: anna\nrev: 4\n");

    result = mivex({"--url", fake.url(), "--json", "getModel", "m", "--output", "-"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "model bytes");
    // The same move applies to the JSON object, which names the file as "-", just as it was given.
    EXPECT_EQ(result.err,
              "{\"operation\":\"getModel\",\"status\":0,\"statusName\":\"MIVEX-SUCCESS\","
              "\"data\":{\"file\":\"-\",\"size\":11},\"owner\":\"anna\",\"rev\":4}\n");
    EXPECT_FALSE(std::filesystem::exists("-")) << "no file named -";
}

TEST_F(MivexOperator, VerboseShowsTheStepsAndQuietNothingButTheResult)
{
    // Calls runProcess directly because the fixture's mivex passes no standard input, and
    // --password-stdin needs the password there.
    ProcessResult result = runProcess(
        MIVEX_PROGRAM,
        {"--url", fake.url(), "-v", "--user", "admin", "--password-stdin", "getUserList"},
        zel::testing::withInput("secret-pw\n"));
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // regex_match has to cover the whole text: the first group takes any number of earlier lines,
    // the three named steps must then come last and in this order, and nothing may follow the
    // close. Only the times are left open.
    const std::regex steps(
        "(.*\n)*ok    session    a session as \"admin\" is open \\([0-9]+ ms\\)\n"
        "ok    getUserList MIVEX-SUCCESS \\(status 0\\) \\([0-9]+ ms\\)\n"
        "ok    close      the session is closed \\([0-9]+ ms\\)\n");
    EXPECT_TRUE(std::regex_match(result.err, steps)) << result.err;
    EXPECT_EQ(result.err.find("secret-pw"), std::string::npos);

    const std::string dead = deadUrl();
    result = mivex({"--url", dead, "--verbose", "getUserList"});
    // Connection failures exit with 200 plus the number of their Failure::Kind; ConnectionRefused
    // is 4, hence 204.
    EXPECT_EQ(result.exitStatus, 204);
    // The newline in front requires at least one line before the failed step, so the steps that
    // passed are shown as well.
    EXPECT_NE(result.err.find("\nFAIL  tcp        "), std::string::npos) << result.err;

    result = mivex({"--url", dead, "-q", "getUserList"});
    EXPECT_EQ(result.exitStatus, 204);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "");
    fake.answerRepository({{"status", "MIVEX-NOTFOUND"}});
    result = mivex({"--url", fake.url(), "--quiet", "getUser", "nobody"});
    // MIVEX-NOTFOUND is status 2, and service statuses are moved up by 10. Under --quiet this
    // number is all that tells the caller what happened.
    EXPECT_EQ(result.exitStatus, 12);
    EXPECT_EQ(result.err, "");

    // The two options contradict each other, which is a usage error (2) and not the 204 that the
    // dead URL would give.
    EXPECT_EQ(mivex({"--url", dead, "-q", "-v", "getUserList"}).exitStatus, 2);
}

TEST_F(MivexOperator, FailuresUnderJsonAreOneObjectWithTheirCause)
{
    const std::string dead = deadUrl();
    const ProcessResult result = mivex({"--url", dead, "--json", "getUserList"});
    EXPECT_EQ(result.exitStatus, 204);
    // Searches from the end because the scheme is followed by a colon too; this relies on the URL
    // ending with its port.
    const std::string port = dead.substr(dead.rfind(':') + 1);
    // The whole object is compared on standard output, where a script reads it; a change to the
    // wording of the message or the hint breaks this test.
    EXPECT_EQ(result.out, "{\"operation\":\"getUserList\",\"failure\":{\"kind\":\"connection-"
                          "refused\",\"exitStatus\":204,\"text\":\"127.0.0.1:"
                              + port
                              + " refused the connection: nothing accepts connections on "
                                "port "
                              + port
                              + "\",\"hint\":\"check that the service runs and the port in "
                                "--url\"}}\n");
}

TEST_F(MivexOperator, ConfigurationFileWithProfilesBelowMivexUrlAndTheOptions)
{
    const std::string dead = deadUrl();
    std::filesystem::create_directories(home.path() / "mivex");
    // The program looks for mivex/config below XDG_CONFIG_HOME, which the fixture points at home.
    // One section leads to a live service and the other to a dead one, so the exit status, 0 or
    // 204, tells which URL was used.
    home.writeFile("mivex/config", "# the services I look after\n"
                                   "[default]\n"
                                   "url = "
                                       + fake.url()
                                       + "\n"
                                         "\n"
                                         "[broken]\n"
                                         "url = "
                                       + dead + "\n");
    EXPECT_EQ(mivex({"getUserList"}).exitStatus, 0) << "[default] gives the service";
    EXPECT_EQ(mivex({"--profile", "broken", "getUserList"}).exitStatus, 204)
        << "the profile's url wins over [default]";
    {
        // The inner block limits MIVEX_URL to this one run; were it still set afterwards, the next
        // check could succeed without --url having any effect.
        EnvVarGuard environment("MIVEX_URL", fake.url());
        EXPECT_EQ(mivex({"--profile", "broken", "getUserList"}).exitStatus, 0)
            << "MIVEX_URL wins over the file";
    }
    EXPECT_EQ(mivex({"--profile", "broken", "--url", fake.url(), "getUserList"}).exitStatus, 0)
        << "--url wins over the file";

    ProcessResult result = mivex({"--profile", "nosuch", "getUserList"});
    // An unknown profile is a usage error and does not fall back to [default], which would have
    // given 0.
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.err, "mivex: --profile nosuch: " + home.file("mivex/config")
                              + " has no section [nosuch]\n");

    // Replaces the earlier file. The unknown key stands on the second line, which is the ":2:"
    // expected in the message.
    home.writeFile("mivex/config", "[default]\npassword = secret\n");
    result = mivex({"getUserList"});
    EXPECT_EQ(result.exitStatus, 2);
    // Compares only the beginning of the message, so what follows the key may change freely.
    EXPECT_EQ(result.err.rfind("mivex: " + home.file("mivex/config")
                                   + ":2: unknown key "
                                     "\"password\"",
                               0),
              0u)
        << result.err;
}

TEST(MivexUrl, WithoutAPortMeansTheSchemesPort)
{
    // Whatever port 80 holds here, the message names it, and never says
    // that the URL has no port.
    const ProcessResult result =
        runProcess(MIVEX_PROGRAM, {"--url", "http://127.0.0.1", "getUserList"});
    // The exact status depends on the machine: 204 if nothing listens on port 80, another
    // connection failure if something does. Only 202, InvalidAddress, is ruled out, as the URL is
    // valid.
    EXPECT_GE(result.exitStatus, 202) << result.err;
    EXPECT_NE(result.exitStatus, 202) << "an address of its own: " << result.err;
    EXPECT_NE(result.err.find("127.0.0.1:80"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("no port"), std::string::npos) << result.err;
}

TEST(MivexTrustHint, NamesCaFileForAnUntrustedCertificate)
{
    using zel::testing::CertificateKind;
    using zel::testing::TestCertificates;
    FakeMivex fake(TestCertificates::instance().server(CertificateKind::Localhost));
    // OpenSSL takes its default trusted certificates from these two variables when they are set; a
    // value inherited from the environment could change which CAs are trusted and so the outcome.
    EnvVarGuard noFile = EnvVarGuard::unset("SSL_CERT_FILE");
    EnvVarGuard noDir = EnvVarGuard::unset("SSL_CERT_DIR");
    const ProcessResult result = runProcess(
        MIVEX_PROGRAM,
        {"--url", "https://localhost:" + std::to_string(fake.service().port()), "getUserList"});
    // 200 plus 10, the number of CertificateUntrusted; a wrong name would give 212.
    EXPECT_EQ(result.exitStatus, 210);
    EXPECT_NE(result.err.find("mivex: hint: give the CA that issued the certificate with "
                              "--ca-file FILE (or --ca-dir DIR)"),
              std::string::npos)
        << result.err;
}

TEST(MivexManual, ListsEveryOperationAsItsOwnEntryAndTheWholeExitStatusTable)
{
    // MIVEX_MANUAL is a string literal joined into the command at compile time; the single quotes
    // keep a path with spaces in one piece. The page is compressed, hence zcat.
    const ProcessResult page = runProcess("/bin/sh", {"-c", "zcat '" MIVEX_MANUAL "'"});
    ASSERT_EQ(page.exitStatus, 0) << page.err;
    const ProcessResult help = runProcess(MIVEX_PROGRAM, {"--help"});
    const auto start = help.out.find("Operations:\n");
    ASSERT_NE(start, std::string::npos);
    // 12 is the length of "Operations:\n". The part cut out starts behind that heading and ends
    // before the first blank line, so it holds one line per operation.
    std::istringstream operations(
        help.out.substr(start + 12, help.out.find("\n\n", start) - start - 12));
    std::string line;
    int count = 0;
    while (std::getline(operations, line)) {
        // Each line is indented by two spaces, and the name runs from there to the next space: "
        // describe   ..." gives "describe".
        const std::string name = line.substr(2, line.find(' ', 2) - 2);
        EXPECT_NE(page.out.find("\n.TP\n" + name + "\n"), std::string::npos) << name;
        ++count;
    }
    // Also guards the loop: had the section been cut out wrongly and been empty, no check in it
    // would have run. A new operation has to raise this number.
    EXPECT_EQ(count, 26) << "the 25 operations and diagnose";
    EXPECT_NE(page.out.find("\n.SH \"EXIT STATUS\"\n"), std::string::npos);
    // The backslash in "connection\\-refused" is how the page's source writes a hyphen, so the
    // search needs it too. 221 is 200 plus 21 for Other, and 125 is the ceiling for service
    // statuses.
    for (const char* entry :
         {"\n.TP\n204\nconnection\\-refused: ", "\n.TP\n221\nother: ", "\n.TP\n125\n"})
        EXPECT_NE(page.out.find(entry), std::string::npos) << entry;
    EXPECT_EQ(page.out.find("README"), std::string::npos) << "no package ships a README table";
    // ROLE and DOIT say what they mean.
    const ProcessResult addUser = runProcess(MIVEX_PROGRAM, {"addUser", "--help"});
    EXPECT_NE(addUser.out.find("ROLE            integer; 1 reader, 2 author, 9 administrator\n"),
              std::string::npos)
        << addUser.out;
    const ProcessResult addModel = runProcess(MIVEX_PROGRAM, {"addModel", "--help"});
    EXPECT_NE(addModel.out.find("DOIT            true or false; passed on to the service"),
              std::string::npos);
    EXPECT_NE(addModel.out.find("64 MiB by default"), std::string::npos) << addModel.out;
}

} // namespace
} // namespace zel::mivex::cli::test
