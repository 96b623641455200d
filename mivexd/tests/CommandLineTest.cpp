/*
 * Turns argument lists and configuration text into Options and checks the result, or checks that
 * UsageError is thrown. Tests that need no file call parse, which points the default configuration
 * path at a file that does not exist, so the outcome rests on the arguments. The ConfigFile
 * fixture writes a real file and passes it on in two ways: through --config, or as the default
 * path of parseCommandLine.
 */
#include "CommandLine.h"

#include <zel/testing/TempDir.h>

#include <gtest/gtest.h>

#include <fstream>

namespace zel::mivexd {
namespace {

using Args = std::vector<std::string>;

/// A configuration file that does not exist, so that the machine's own is
/// never read.
const std::string kNoConfig = "/nonexistent/mivexd.conf";

// The second argument of parseCommandLine is only the default path. A --config among the arguments
// still names a real file, and the ConfigFile tests rely on that.
Options parse(const Args& arguments)
{
    return parseCommandLine(arguments, kNoConfig);
}

TEST(ServerCommandLine, Commands)
{
    auto init = parse({"--database", "r.db", "init", "--admin", "root"});
    EXPECT_EQ(init.command, Options::Command::Init);
    EXPECT_EQ(init.database, "r.db");
    EXPECT_EQ(init.admin, "root");

    EXPECT_EQ(parse({"--database", "r.db", "seed-demo"}).command, Options::Command::SeedDemo);
    // Without a command word the command is Serve. The same line covers the form that joins name
    // and value with an equals sign.
    EXPECT_EQ(parse({"--database=r.db"}).command, Options::Command::Serve);
    EXPECT_EQ(parse({"--help"}).command, Options::Command::Help);
    // The same kind of unknown option is refused with UsageError when no help is asked for, so -h
    // has to be honoured even though it comes after the mistake.
    EXPECT_EQ(parse({"--database", "r.db", "--bogus", "-h"}).command, Options::Command::Help)
        << "help wins over anything else";
}

TEST(ServerCommandLine, ServeOptions)
{
    auto options = parse(
        {"--database",          "r.db",  "--listen",  "0.0.0.0:0", "--session-timeout",   "1",
         "--tls-cert",          "c.pem", "--tls-key", "k.pem",     "--downloads",         "dl",
         "--port-file",         "port",  "--threads", "16",        "--max-request-bytes", "65536",
         "--pbkdf2-iterations", "1000"});
    const auto& s = options.serve;
    EXPECT_EQ(s.listen.host, "0.0.0.0");
    // Port 0 has to pass the range check, since by socket convention it asks the system for a free
    // port.
    EXPECT_EQ(s.listen.port, 0);
    EXPECT_EQ(s.sessionTimeoutSeconds, 1);
    // An option that was not given leaves its field unset, so these comparisons check both that a
    // value arrived and what it is.
    EXPECT_EQ(s.tlsCertificate, std::string("c.pem"));
    EXPECT_EQ(s.tlsKey, std::string("k.pem"));
    EXPECT_EQ(s.downloads, std::string("dl"));
    EXPECT_EQ(s.portFile, std::string("port"));
    EXPECT_EQ(s.threads, 16);
    EXPECT_EQ(s.maxRequestBytes, 65536u);
    EXPECT_EQ(options.pbkdf2Iterations, 1000);

    auto defaults = parse({"--database", "r.db"}).serve;
    EXPECT_EQ(defaults.listen.text(), "127.0.0.1:8080");
    EXPECT_EQ(defaults.sessionTimeoutSeconds, 60);
    EXPECT_FALSE(defaults.tlsCertificate);
}

TEST(ServerCommandLine, BoundsOfTheService)
{
    // Each option gets a number of its own, so two options wired to each other's field would show.
    // A download rate of 0 is accepted, unlike a timeout of 0 further down.
    auto s = parse({"--database", "r.db", "--head-timeout", "2", "--body-timeout", "3",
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
    // A repeated --penalty-exempt adds to the list, and one value may hold several entries split
    // at commas: two from the first and one from the second give three, in the order given.
    auto penalties =
        parse({"--database", "r.db", "--min-body-rate", "9", "--address-login-failures", "3",
               "--wrong-tokens-per-minute", "40", "--penalty-exempt", "10.0.0.0/8,192.0.2.1",
               "--penalty-exempt", "2001:db8::/32"})
            .serve;
    EXPECT_EQ(penalties.minBodyRate, 9);
    EXPECT_EQ(penalties.addressLoginFailures, 3);
    EXPECT_EQ(penalties.wrongTokensPerMinute, 40);
    EXPECT_EQ(penalties.penaltyExempt,
              (std::vector<std::string>{"10.0.0.0/8", "192.0.2.1", "2001:db8::/32"}));
    // An IPv4 prefix has at most 32 bits, so /40 has to be refused while parsing and not later
    // when the service starts.
    EXPECT_THROW(parse({"--database", "r.db", "--penalty-exempt", "10.0.0.0/40"}), UsageError);
    auto defaults = parse({"--database", "r.db"}).serve;
    EXPECT_EQ(defaults.headTimeout, 10);
    EXPECT_EQ(defaults.idleTimeout, 120);
    EXPECT_EQ(defaults.maxConnections, 256);
    for (const char* option :
         {"--head-timeout", "--body-timeout", "--io-timeout", "--idle-timeout", "--stop-timeout"})
        EXPECT_THROW(parse({"--database", "r.db", option, "0"}), UsageError) << option;
    // One connection is below the lower bound, while 6 was accepted above.
    EXPECT_THROW(parse({"--database", "r.db", "--max-connections", "1"}), UsageError);
}

TEST(ServerCommandLine, ListenAddresses)
{
    EXPECT_EQ(parseListenAddress("localhost:9000").text(), "localhost:9000");
    // The brackets keep the colons of the address apart from the one before the port. They are
    // dropped from host and put back by text(), so the text parses again.
    auto v6 = parseListenAddress("[::1]:8443");
    EXPECT_EQ(v6.host, "::1");
    EXPECT_EQ(v6.port, 8443);
    EXPECT_EQ(v6.text(), "[::1]:8443");
}

TEST(ServerCommandLine, Refusals)
{
    // Each entry is a complete argument list, and nearly all name a database so that its absence
    // is not what gets them refused. Among the rules covered: init and --admin need each other, a
    // certificate and its key come only as a pair, a port ends at 65535, an IPv6 host needs
    // brackets, backup takes exactly one file, and a file named by --config must exist, unlike the
    // default one.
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
        // Each command takes its own options only.
        {"--database", "r.db", "seed-demo", "--listen", "127.0.0.1:1"},
        {"--database", "r.db", "init", "--admin", "a", "--downloads", "d"},
        {"--database", "r.db", "init", "--admin", "a", "--force"},
        {"--database", "r.db", "--force"},
        {"--database", "r.db", "backup"},
        {"--database", "r.db", "backup", "a", "b"},
        {"--database", "r.db", "backup", "a", "--threads", "2"},
        {"--database", "r.db", "seed-demo", "--force=yes"},
        {"--database", "r.db", "--config", "/nonexistent/file.conf"},
    };
    // The arguments are joined into one line so that a failure shows which list was accepted.
    for (const auto& args : refused) {
        std::string line;
        for (const auto& a : args)
            line += a + " ";
        EXPECT_THROW(parse(args), UsageError) << line;
    }
}

TEST(ServerCommandLine, CommandsOfTheAdministrator)
{
    // The flag is accepted here without a value; the refusals above cover it with a value, with
    // init and with no command.
    auto seed = parse({"--database", "r.db", "seed-demo", "--force"});
    EXPECT_EQ(seed.command, Options::Command::SeedDemo);
    EXPECT_TRUE(seed.force);
    auto backup = parse({"--database", "r.db", "backup", "copy.db"});
    EXPECT_EQ(backup.command, Options::Command::Backup);
    EXPECT_EQ(backup.backupFile, "copy.db");
    auto serve = parse({"--database", "r.db", "--user", "mivexd", "--log-file", "l"});
    EXPECT_EQ(serve.serve.user, std::string("mivexd"));
    EXPECT_EQ(serve.serve.logFile, std::string("l"));
}

// Gives each test its own temporary directory and a path in it. The file does not exist until
// write is called.
class ConfigFile : public ::testing::Test
{
protected:
    std::string write(const std::string& text)
    {
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the text is complete on disk before the path is returned. Opening truncates, so a second
        // call replaces the first text.
        std::ofstream(file) << text;
        return file;
    }

    // Must stay above file, whose initialiser calls dir.file; members are initialised in the order
    // they are declared.
    zel::testing::TempDir dir{"mivexd-config"};
    std::string file = dir.file("mivexd.conf");
};

TEST_F(ConfigFile, GivesEveryOptionOfTheServiceAndTheCommandLineWins)
{
    // The text mixes a comment, a blank line, and a setting with outer spaces but none around the
    // equals sign, all of which the reader has to accept.
    write("# the service\n"
          "database = /var/lib/mivexd/mivex.db\n"
          "\n"
          "  listen=0.0.0.0:8443  \n"
          "threads = 3\n"
          "tls-cert = /etc/mivexd/cert.pem\n"
          "tls-key = /etc/mivexd/key.pem\n");
    auto options = parse({"--config", file, "--threads", "5"});
    EXPECT_EQ(options.configFile, file);
    EXPECT_EQ(options.database, "/var/lib/mivexd/mivex.db");
    EXPECT_EQ(options.serve.listen.text(), "0.0.0.0:8443");
    EXPECT_EQ(options.serve.threads, 5) << "the command line wins";
    EXPECT_EQ(options.serve.tlsKey, std::string("/etc/mivexd/key.pem"));

    // The default file is read when it exists, and only then.
    EXPECT_EQ(parseCommandLine({}, file).database, "/var/lib/mivexd/mivex.db");
    // The missing default file is not the error here, as parse uses the same path throughout. It
    // throws because nothing names a database.
    EXPECT_THROW(parseCommandLine({}, kNoConfig), UsageError);

    // Other commands take the database from it, and nothing else.
    auto init = parseCommandLine({"init", "--admin", "root"}, file);
    EXPECT_EQ(init.database, "/var/lib/mivexd/mivex.db");
    // The file sets threads to 3 and names a key, so the default count and the unset key show that
    // init passes over the service's settings without refusing them.
    EXPECT_EQ(init.serve.threads, defaultThreadCount());
    EXPECT_FALSE(init.serve.tlsKey);
}

TEST_F(ConfigFile, NamesTheFileAndLineOfAMistake)
{
    const std::pair<const char*, const char*> cases[] = {
        {"threads = 0\n", ":1: threads needs a number from 1 to 256"},
        {"# fine\nlisten 127.0.0.1:1\n", ":2: expected \"name = value\""},
        {"admin = root\n", ":1: unknown setting \"admin\""},
        {"config = other.conf\n", ":1: unknown setting \"config\""},
        {"--listen = 127.0.0.1:1\n", ":1: unknown setting \"--listen\""},
        {" = 1\n", ":1: unknown setting \"\""},
    };
    for (const auto& [text, reason] : cases) {
        write(text);
        try {
            // The database is given here so that its absence cannot be the reason for the
            // exception.
            parse({"--config", file, "--database", "r.db"});
            // Reached only if nothing was thrown. The failure is recorded and the remaining cases
            // still run.
            ADD_FAILURE() << text;
        } catch (const UsageError& e) {
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test: 0 on a match, npos otherwise. The message may go on after the expected part.
            EXPECT_EQ(std::string(e.what()).rfind(file + reason, 0), 0u) << e.what();
        }
    }
}

} // namespace
} // namespace zel::mivexd
