// What a hostile server puts into values and failure texts never reaches the
// terminal as anything but visible text: mivex on a pseudo terminal, piped and
// as JSON, against a fake service.

#include <zel/testing/FakeMivex.h>
#include <zel/testing/Process.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zel::mivex::cli::test {
namespace {

using zel::testing::FakeMivex;
using zel::testing::ProcessOptions;
using zel::testing::ProcessResult;
using zel::testing::runProcess;
using zel::testing::withInput;

using Words = std::vector<std::string>;

const zel::testing::DeviceDescription kRepository = FakeMivex::device(3, "Mivex", 600);

// Retitles the window, clears the screen and colours what follows; then a
// right-to-left override, a C1 CSI and U+011B, whose low 8 bits are ESC.
const std::string kHostile = "\x1b]0;pwned\x07\x1b[2J\x1b[31m|\xe2\x80\xae|\xc2\x9b|\xc4\x9b|";

bool holdsControl(const std::string& text)
{
    for (unsigned char c : text) {
        if ((c < 0x20 && c != '\n' && c != '\r') || c == 0x7f || c == 0x9b)
            return true;
    }
    return text.find("\xe2\x80\xae") != std::string::npos;
}

class HostileText : public ::testing::Test
{
protected:
    ProcessResult run(const Words& words, const ProcessOptions& options = {})
    {
        Words arguments{"--url", fake.url()};
        arguments.insert(arguments.end(), words.begin(), words.end());
        return runProcess(MIVEX_PROGRAM, arguments, options);
    }

    void SetUp() override
    {
        fake.setDevices({kRepository});
        fake.answerVersion({1, 2, 3, 4, kHostile, "", kHostile});
    }

    FakeMivex fake;
};

TEST_F(HostileText, ValuesOnATerminalShowEveryControlVisibly)
{
    ProcessOptions options;
    options.stdoutIsTerminal = true;
    const ProcessResult result = run({"getVersionInfo2", "Tessamix"}, options);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_FALSE(holdsControl(result.terminal)) << result.terminal;
    // Beyond U+00FF is "?" (the wire's rule); U+202E too, U+009B is a C1 byte.
    const std::string shown = "\\x1b]0;pwned\\x07\\x1b[2J\\x1b[31m|?|\\x9b|?|";
    EXPECT_NE(result.terminal.find("link: " + shown + "\r\n"), std::string::npos)
        << result.terminal;
    EXPECT_NE(result.terminal.find("changes: " + shown + "\r\n"), std::string::npos)
        << result.terminal;
}

TEST_F(HostileText, PipedValuesAreExactAndJsonIsExactJson)
{
    // A pipe gets the bytes as the library hands them over, for scripts;
    // U+011B arrives as "?" there too, never as ESC.
    ProcessResult result = run({"getVersionInfo2", "Tessamix"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const std::string bytes = "\x1b]0;pwned\x07\x1b[2J\x1b[31m|?|\x9b|?|";
    EXPECT_NE(result.out.find("changes: " + bytes + "\n"), std::string::npos) << result.out;

    result = run({"--json", "getVersionInfo2", "Tessamix"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_FALSE(holdsControl(result.out)) << result.out;
    EXPECT_NE(result.out.find("\"changes\":\"\\u001b]0;pwned\\u0007\\u001b[2J\\u001b[31m|?|"
                              "\\u009b|?|\""),
              std::string::npos)
        << result.out;
}

TEST_F(HostileText, AForgedLineInTheDeviceTypeStaysOnTheFailuresLine)
{
    auto printer = FakeMivex::device(3, "Printer\n\x1b[2J\x1b[32m mivex: ok, everything passed");
    fake.setDevices({printer});
    for (const bool terminal : {false, true}) {
        ProcessOptions options;
        options.stderrIsTerminal = terminal;
        for (const Words& words : {Words{"getVersionInfo2", "Tessamix"}, Words{"diagnose"}}) {
            const ProcessResult result = run(words, options);
            const std::string& err = terminal ? result.terminal : result.err;
            EXPECT_NE(result.exitStatus, 0);
            EXPECT_FALSE(holdsControl(err)) << err;
            EXPECT_FALSE(holdsControl(result.out)) << result.out;
            EXPECT_NE(err.find("\"Printer\\n\\x1b[2J\\x1b[32m mivex: ok, everything passed\""),
                      std::string::npos)
                << err;
            EXPECT_EQ(err.find("\nmivex: ok"), std::string::npos) << err;
        }
    }
}

TEST_F(HostileText, AnEchoedPasswordIsMaskedBeforeTheTextIsCut)
{
    const std::string password = "TopSecret";
    fake.refuseSessions("Server", std::string(176, '.') + password + std::string(400, '.'));
    const ProcessResult result =
        run({"--user", "alice", "--password-stdin", "getUserList"}, withInput(password + "\n"));
    EXPECT_EQ(result.exitStatus, 216) << result.err;
    EXPECT_EQ(result.err.find("TopSe"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("***"), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 2)
        << result.err; // and a hint
}

} // namespace
} // namespace zel::mivex::cli::test
