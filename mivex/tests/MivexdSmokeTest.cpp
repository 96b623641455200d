// One run of the program against the reference service mivexd with its demo
// data, end to end: real client library, real server.

#ifdef MIVEXD_PROGRAM

#include "Process.h"

#include <zel/testing/TempDir.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace zel::mivex::cli::test {
namespace {

class AgainstMivexd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string database = directory.file("demo.sqlite");
        const ProcessResult seeded = runProcess(
            MIVEXD_PROGRAM, {"--database", database, "--pbkdf2-iterations", "1000", "seed-demo"});
        ASSERT_EQ(seeded.exitStatus, 0) << seeded.err;

        const std::string portFile = directory.file("port");
        server = std::make_unique<BackgroundProcess>(
            MIVEXD_PROGRAM, std::vector<std::string>{"--database", database, "--listen",
                                                     "127.0.0.1:0", "--port-file", portFile});
        // The file appears once the service listens; the wait is bounded.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::string port;
        while (port.empty() && server->isRunning() &&
               std::chrono::steady_clock::now() < deadline) {
            if (std::filesystem::exists(portFile))
                port = zel::testing::readFile(portFile);
            while (!port.empty() && (port.back() == '\n' || port.back() == ' '))
                port.pop_back();
            if (port.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_FALSE(port.empty()) << "mivexd did not start listening";
        url = "http://127.0.0.1:" + port;
    }

    ProcessResult mivex(const std::vector<std::string>& words, const std::string& input = {})
    {
        std::vector<std::string> arguments{"--url", url};
        arguments.insert(arguments.end(), words.begin(), words.end());
        ProcessOptions options;
        options.input = input;
        return runProcess(MIVEX_PROGRAM, arguments, options);
    }

    zel::testing::TempDir directory{"mivex-cli-mivexd"};
    std::unique_ptr<BackgroundProcess> server;
    std::string url;
};

TEST_F(AgainstMivexd, ReadsTheDemoRepository)
{
    ProcessResult result = mivex({"getVersionInfo2", "Tessamix"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_NE(result.out.find("major: 1\nminor: 1\npatch: 0\nbuild: 20100301\n"),
              std::string::npos)
        << result.out;

    result = mivex({"--user", "anna", "--password-stdin", "getModel", "arch-bridge"},
                   "anna-demo\n");
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "TESSAMIX-MODEL 1\nname: arch bridge\nspan: 120 m\n");

    result = mivex({"getVersionInfo2", "NoSuchProduct"});
    EXPECT_EQ(result.exitStatus, 12) << result.err;
    EXPECT_EQ(result.err, "mivex: getVersionInfo2: MIVEX-NOTFOUND (status 2)\n");
}

} // namespace
} // namespace zel::mivex::cli::test

#endif
