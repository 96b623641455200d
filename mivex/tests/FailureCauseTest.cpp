// The program names the cause of every failure: each cause of the client
// library's table ends the program with its own exit status (200 + the
// number of its kind) and its own message, with a hint; `mivex diagnose`
// walks the layers and stops at the one that fails.

#include <zel/testing/FailureScenarios.h>

#include <zel/testing/FakeMivex.h>
#include <zel/testing/Ports.h>
#include <zel/testing/Process.h>
#include <zel/testing/TestCertificates.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace zel::mivex::cli::test {
namespace {

using zel::testing::CauseCase;
using zel::testing::Endpoint;
using zel::testing::ProcessOptions;
using zel::testing::ProcessResult;
using zel::testing::runProcess;
using zel::testing::Scenario;
using Kind = client::Failure::Kind;

// A kind with the number 4, for example, ends the program with status 204.
constexpr int kFailureStatusBase = 200;

/// The connection options for an endpoint, and the password lines they read.
struct Invocation
{
    // Holds only the names of the password options; the passwords themselves travel in input.
    std::vector<std::string> words;
    std::string input;
};

// Adds an option only for the parts of the endpoint that are filled in, and one input line for
// each password option. The user's password comes before the proxy's, and this order must match
// the order in which the program reads them, because both share one standard input.
Invocation invocationFor(const Endpoint& e)
{
    Invocation i;
    i.words = {"--url", e.url};
    // Without a user there is neither the option nor a line, so a proxy password then becomes the
    // first line of the input.
    if (!e.user.empty()) {
        i.words.insert(i.words.end(), {"--user", e.user, "--password-stdin"});
        i.input += e.password + "\n";
    }
    if (!e.proxyHost.empty())
        i.words.insert(i.words.end(), {"--proxy", e.proxyHost + ":" + std::to_string(e.proxyPort)});
    if (!e.proxyUser.empty()) {
        i.words.insert(i.words.end(), {"--proxy-user", e.proxyUser, "--proxy-password-stdin"});
        i.input += e.proxyPassword + "\n";
    }
    return i;
}

// Puts the connection options before the command's own words and passes the passwords on standard
// input. The program can be replaced for cases that need another build of it.
ProcessResult runMivex(const Endpoint& endpoint, const std::vector<std::string>& command,
                       const char* program = MIVEX_PROGRAM)
{
    Invocation i = invocationFor(endpoint);
    i.words.insert(i.words.end(), command.begin(), command.end());
    ProcessOptions options;
    options.input = i.input;
    options.limit = std::chrono::seconds(60);
    return runProcess(program, i.words, options);
}

/// The environment of the library's own tests: no desktop proxy, and the
/// test CA trusted; the program inherits it.
class CleanEnvironment
{
public:
    // Proxy variables are removed in lower and upper case, since programs commonly honour either.
    // SSL_CERT_DIR goes too, so that certificates in a directory set by the user's environment do
    // not join those of SSL_CERT_FILE.
    CleanEnvironment()
    {
        for (const char* name : {"http_proxy", "https_proxy", "no_proxy", "all_proxy", "HTTP_PROXY",
                                 "HTTPS_PROXY", "NO_PROXY", "ALL_PROXY", "SSL_CERT_DIR"})
            guards_.push_back(zel::testing::EnvVarGuard::unset(name));
        guards_.emplace_back("SSL_CERT_FILE", zel::testing::TestCertificates::instance().caFile());
    }

private:
    // Kept as a member so that the guards last as long as the fixture that owns this object, and
    // so cover each program it starts.
    std::vector<zel::testing::EnvVarGuard> guards_;
};

// Drops the cases marked LibraryOnly. It runs while GoogleTest registers the parameterized tests,
// before any fixture and its clean environment exist, so it only copies table entries and builds
// no scenario.
std::vector<CauseCase> programCases()
{
    std::vector<CauseCase> cases;
    for (const CauseCase& c : zel::testing::causeCases()) {
        if (c.reach != CauseCase::LibraryOnly)
            cases.push_back(c);
    }
    return cases;
}

class CauseThroughMivex : public ::testing::TestWithParam<CauseCase>
{
protected:
    // Built before the test body runs, so the scenario and the program both start with the cleaned
    // variables.
    CleanEnvironment environment_;
};

TEST_P(CauseThroughMivex, HasItsOwnExitStatusAndMessage)
{
    const CauseCase& c = GetParam();
    // Stays in a local variable until the end of the test, so that whatever it holds outlives the
    // program run.
    Scenario scenario = c.make();
    // A case that has to wait for the receive timeout runs the build made with a short one, which
    // keeps the test from waiting out the normal time.
    const ProcessResult result =
        runMivex(scenario.endpoint, {"getVersionInfo2", "Tessamix"},
                 c.reach == CauseCase::WaitsForTheReceiveTimeout ? MIVEX_SHORT_TIMEOUT_PROGRAM
                                                                 : MIVEX_PROGRAM);

    EXPECT_EQ(result.exitStatus, kFailureStatusBase + static_cast<int>(c.kind)) << result.err;
    EXPECT_EQ(result.out, "");
    const std::string first = "mivex: cannot open a session on " + scenario.endpoint.url + ": ";
    // Searching backwards from position 0 can match only at the very start, so this requires the
    // message to begin with the text.
    EXPECT_EQ(result.err.rfind(first, 0), 0u) << result.err;
    // The leading newline demands that the hint start a line of its own.
    EXPECT_NE(result.err.find("\nmivex: hint: "), std::string::npos) << result.err;
    for (const std::string& part : c.parts)
        EXPECT_NE(result.err.find(part), std::string::npos)
            << "no \"" << part << "\" in: " << result.err;
    // These texts come from the scenario just built, unlike the parts above, which are fixed in
    // the table.
    for (const std::string& name : scenario.names)
        EXPECT_NE(result.err.find(name), std::string::npos)
            << "no \"" << name << "\" in: " << result.err;
    // The passwords went in on standard input and must not come back in an error message.
    EXPECT_EQ(result.err.find(zel::testing::kUserPassword), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find(zel::testing::kProxyPassword), std::string::npos) << result.err;
}

// The case names become test names, so each must be unique and consist of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Failure, CauseThroughMivex, ::testing::ValuesIn(programCases()),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// mivex diagnose --json

class Diagnose : public ::testing::Test
{
protected:
    /// The step objects of the JSON report in their order, as "name:outcome".
    static std::vector<std::string> stepsOf(const std::string& json)
    {
        // Scans the text instead of parsing JSON, so it relies on "step" being the first key,
        // "outcome" following directly, and no spaces between them. For
        // {"step":"tcp","outcome":"failed" at position 0, the name starts at 9 and ends at 12, the
        // outcome starts at 25, and the entry becomes "tcp:failed".
        std::vector<std::string> steps;
        const std::string stepKey = "{\"step\":\"";
        const std::string outcomeKey = "\",\"outcome\":\"";
        for (auto at = json.find(stepKey); at != std::string::npos;
             at = json.find(stepKey, at + 1)) {
            const auto nameEnd = json.find(outcomeKey, at);
            const std::string name =
                json.substr(at + stepKey.size(), nameEnd - at - stepKey.size());
            const auto outcomeStart = nameEnd + outcomeKey.size();
            steps.push_back(
                name + ":"
                + json.substr(outcomeStart, json.find('"', outcomeStart) - outcomeStart));
        }
        return steps;
    }

    CleanEnvironment environment_;
};

TEST_F(Diagnose, PassesEveryStepAgainstMivexd)
{
    Scenario mivexd = zel::testing::againstMivexd();
    // The scenario's own password is one the service refuses, as the wrong-password test below
    // relies on; this one lets the session open.
    mivexd.endpoint.password = zel::testing::kMivexdPassword;
    const ProcessResult result = runMivex(mivexd.endpoint, {"diagnose", "--json"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // Steps that do not apply are still reported: the endpoint names no proxy and its URL is plain
    // http, so both are listed as skipped.
    EXPECT_EQ(stepsOf(result.out),
              (std::vector<std::string>{"address:passed", "resolution:passed", "tcp:passed",
                                        "proxy:skipped", "tls:skipped", "http:passed",
                                        "devices:passed", "device:passed", "session:passed",
                                        "version:passed", "close:passed"}))
        << result.out;
    EXPECT_NE(result.out.find("\"passed\":true"), std::string::npos);
    EXPECT_NE(result.out.find("\"failure\":null}"), std::string::npos);
    EXPECT_NE(result.out.find("HTTP 200 OK, text/xml"), std::string::npos) << result.out;
    // The user name is quoted inside a JSON string, so the output holds a backslash before each
    // quote.
    EXPECT_NE(result.out.find("a session as \\\"anna\\\" is open"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("\\\"Tessamix\\\": 1.1.0 Build 20100301"), std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find(zel::testing::kMivexdPassword), std::string::npos);
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1)
        << "one object on one line";
}

TEST_F(Diagnose, StopsAtTheTcpConnectionToAClosedPort)
{
    zel::testing::ClosedPort port;
    Endpoint endpoint;
    endpoint.url = "http://127.0.0.1:" + std::to_string(port.port());
    const ProcessResult result = runMivex(endpoint, {"diagnose", "--json"});
    EXPECT_EQ(result.exitStatus, kFailureStatusBase + static_cast<int>(Kind::ConnectionRefused))
        << result.err;
    // The list ends at the failed step: later ones are left out, not reported as skipped.
    EXPECT_EQ(stepsOf(result.out),
              (std::vector<std::string>{"address:passed", "resolution:passed", "tcp:failed"}))
        << result.out;
    // The literal 204 also fixes the number of the kind at 4; the comparison above would follow a
    // renumbered enum, this one would not.
    EXPECT_NE(result.out.find("\"failure\":{\"kind\":\"connection-refused\",\"exitStatus\":204"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("\"hint\":\"check that the service runs"), std::string::npos)
        << result.out;
}

TEST_F(Diagnose, StopsAtTheSessionForAWrongPassword)
{
    Scenario mivexd = zel::testing::againstMivexd();
    // The password is left as the scenario sets it, so every layer up to the session works and
    // only the login fails.
    const ProcessResult result = runMivex(mivexd.endpoint, {"diagnose", "--json"});
    EXPECT_EQ(result.exitStatus, kFailureStatusBase + static_cast<int>(Kind::SessionRefused))
        << result.err;
    const std::vector<std::string> steps = stepsOf(result.out);
    // Must be an ASSERT, which ends the test here, because back() on an empty vector is undefined.
    ASSERT_FALSE(steps.empty()) << result.out;
    EXPECT_EQ(steps.back(), "session:failed") << result.out;
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "session:failed"), 1);
    EXPECT_NE(result.out.find("wrong user name or password"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find(zel::testing::kUserPassword), std::string::npos) << result.out;
    EXPECT_EQ(result.err.find(zel::testing::kUserPassword), std::string::npos) << result.err;
}

// Readable form: one line per step, each certificate of the chain on a line
// of its own; a handshake that works shows protocol and cipher.
TEST_F(Diagnose, ShowsTheHandshakeAndTheChain)
{
    zel::testing::FakeMivex service(zel::testing::TestCertificates::instance().server(
        zel::testing::CertificateKind::Localhost));
    Endpoint endpoint;
    endpoint.url = service.url();
    ProcessResult result = runMivex(endpoint, {"diagnose"});
    // The match includes the column padding, and stops after "TLSv1." so that the minor version
    // may differ.
    EXPECT_NE(result.out.find("\nok    tls        TLSv1."), std::string::npos) << result.out;
    EXPECT_NE(
        result.out.find("certificate 0: subject O = ZEL test, CN = localhost, issuer O = ZEL test, "
                        "CN = ZEL Test CA"),
        std::string::npos)
        << result.out;

    for (const CauseCase& c : zel::testing::causeCases()) {
        // Picks the case by its name in the shared table, so renaming it there means renaming it
        // here.
        if (c.name != "ExpiredCertificate")
            continue;
        Scenario expired = c.make();
        result = runMivex(expired.endpoint, {"diagnose"});
        EXPECT_EQ(result.exitStatus,
                  kFailureStatusBase + static_cast<int>(Kind::CertificateExpired))
            << result.err;
        EXPECT_NE(result.out.find("\nFAIL  tls        the certificate of localhost"),
                  std::string::npos)
            << result.out;
        EXPECT_NE(result.out.find("\ncheck: the server's certificate must be renewed"),
                  std::string::npos)
            << result.out;
        // The spaces on both sides match the step's column and not the start of a URL.
        EXPECT_EQ(result.out.find(" http "), std::string::npos) << "no step after the failing one";
    }
}

} // namespace
} // namespace zel::mivex::cli::test
