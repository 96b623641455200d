#include "CommandLine.h"

#include <gtest/gtest.h>

namespace zel::mivexd {
namespace {

using Args = std::vector<std::string>;

TEST(ServerCommandLine, Commands)
{
    auto init = parseCommandLine({"--database", "r.db", "init", "--admin", "root"});
    EXPECT_EQ(init.command, Options::Command::Init);
    EXPECT_EQ(init.database, "r.db");
    EXPECT_EQ(init.admin, "root");

    EXPECT_EQ(parseCommandLine({"--database", "r.db", "seed-demo"}).command,
              Options::Command::SeedDemo);
    EXPECT_EQ(parseCommandLine({"--database=r.db"}).command, Options::Command::Serve);
    EXPECT_EQ(parseCommandLine({"--help"}).command, Options::Command::Help);
    EXPECT_EQ(parseCommandLine({"--database", "r.db", "--bogus", "-h"}).command,
              Options::Command::Help)
        << "help wins over anything else";
}

TEST(ServerCommandLine, ServeOptions)
{
    auto options = parseCommandLine(
        {"--database",          "r.db",  "--listen",  "0.0.0.0:0", "--session-timeout",   "1",
         "--tls-cert",          "c.pem", "--tls-key", "k.pem",     "--downloads",         "dl",
         "--port-file",         "port",  "--threads", "16",        "--max-request-bytes", "65536",
         "--pbkdf2-iterations", "1000"});
    const auto& s = options.serve;
    EXPECT_EQ(s.listen.host, "0.0.0.0");
    EXPECT_EQ(s.listen.port, 0);
    EXPECT_EQ(s.sessionTimeoutSeconds, 1);
    EXPECT_EQ(s.tlsCertificate, std::string("c.pem"));
    EXPECT_EQ(s.tlsKey, std::string("k.pem"));
    EXPECT_EQ(s.downloads, std::string("dl"));
    EXPECT_EQ(s.portFile, std::string("port"));
    EXPECT_EQ(s.threads, 16);
    EXPECT_EQ(s.maxRequestBytes, 65536u);
    EXPECT_EQ(options.pbkdf2Iterations, 1000);

    auto defaults = parseCommandLine({"--database", "r.db"}).serve;
    EXPECT_EQ(defaults.listen.text(), "127.0.0.1:8080");
    EXPECT_EQ(defaults.sessionTimeoutSeconds, 60);
    EXPECT_FALSE(defaults.tlsCertificate);
}

TEST(ServerCommandLine, BoundsOfTheService)
{
    auto s = parseCommandLine({"--database", "r.db", "--head-timeout", "2", "--body-timeout", "3",
                               "--io-timeout", "4", "--idle-timeout", "5", "--max-connections", "6",
                               "--stop-timeout", "7", "--min-download-rate", "0"})
                 .serve;
    EXPECT_EQ(s.headTimeout, 2);
    EXPECT_EQ(s.bodyTimeout, 3);
    EXPECT_EQ(s.ioTimeout, 4);
    EXPECT_EQ(s.idleTimeout, 5);
    EXPECT_EQ(s.maxConnections, 6);
    EXPECT_EQ(s.stopTimeout, 7);
    EXPECT_EQ(s.minDownloadRate, 0);
    auto defaults = parseCommandLine({"--database", "r.db"}).serve;
    EXPECT_EQ(defaults.headTimeout, 10);
    EXPECT_EQ(defaults.idleTimeout, 120);
    EXPECT_EQ(defaults.maxConnections, 256);
    for (const char* option :
         {"--head-timeout", "--body-timeout", "--io-timeout", "--idle-timeout", "--stop-timeout"})
        EXPECT_THROW(parseCommandLine({"--database", "r.db", option, "0"}), UsageError) << option;
    EXPECT_THROW(parseCommandLine({"--database", "r.db", "--max-connections", "1"}), UsageError);
}

TEST(ServerCommandLine, ListenAddresses)
{
    EXPECT_EQ(parseListenAddress("localhost:9000").text(), "localhost:9000");
    auto v6 = parseListenAddress("[::1]:8443");
    EXPECT_EQ(v6.host, "::1");
    EXPECT_EQ(v6.port, 8443);
    EXPECT_EQ(v6.text(), "[::1]:8443");
}

TEST(ServerCommandLine, Refusals)
{
    const Args refused[] = {
        {},
        {"init", "--admin", "root"},
        {"--database", "r.db", "init"},
        {"--database", "r.db", "--admin", "root"},
        {"--database", "r.db", "frobnicate"},
        {"--database", "r.db", "init", "seed-demo", "--admin", "x"},
        {"--database"},
        {"--database", "r.db", "--unknown", "1"},
        {"--database", "r.db", "--tls-cert", "c.pem"},
        {"--database", "r.db", "--tls-key", "k.pem"},
        {"--database", "r.db", "--listen", "8080"},
        {"--database", "r.db", "--listen", ":8080"},
        {"--database", "r.db", "--listen", "host:65536"},
        {"--database", "r.db", "--listen", "host:80x"},
        {"--database", "r.db", "--listen", "::1:80"},
        {"--database", "r.db", "--listen", "[::1]80"},
        {"--database", "r.db", "--session-timeout", "0"},
        {"--database", "r.db", "--threads", "-1"},
        {"--database", "r.db", "--max-request-bytes", "12"},
        {"--database", "r.db", "--pbkdf2-iterations", "0"},
    };
    for (const auto& args : refused) {
        std::string line;
        for (const auto& a : args)
            line += a + " ";
        EXPECT_THROW(parseCommandLine(args), UsageError) << line;
    }
}

} // namespace
} // namespace zel::mivexd
