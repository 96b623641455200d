// mivexd's commands as an administrator uses them: the guards of init,
// seed-demo and serve, the configuration file and SIGHUP, backups and the
// account the service runs as.

#include "WireMessages.h"

#include <zel/testing/LoopbackClient.h>
#include <zel/testing/Mivexd.h>
#include <zel/testing/Process.h>
#include <zel/testing/TempDir.h>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace zel::mivexd::test {
namespace {

using zel::testing::makeDemoDatabase;
using zel::testing::MivexdServer;
using zel::testing::ProcessResult;
using zel::testing::readFile;
using zel::testing::runMivexd;

namespace fs = std::filesystem;

// The password text goes to standard input with its line end, so "\n" stands for an empty
// password. The low iteration count keeps hashing quick.
ProcessResult init(const std::string& database, const std::string& password)
{
    return runMivexd(
        {"--database", database, "--pbkdf2-iterations", "1000", "init", "--admin", "admin"},
        password);
}

/// Waits (bounded) until `text` is in the file, which may not exist yet.
bool appears(const std::string& file, const std::string& text)
{
    // 200 rounds of 20 ms give up after about four seconds. Polling is needed because kill()
    // returns before the service has handled the signal.
    for (int i = 0; i < 200; ++i) {
        // Opened anew in each round, since the file may be created only while this waits.
        std::ifstream in(file);
        const std::string content{std::istreambuf_iterator<char>(in), {}};
        if (content.find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

unsigned modeOf(const std::string& file)
{
    struct stat info
    {
    };
    // A missing file gives 0, which no test here expects, so it shows up as a failure.
    return ::stat(file.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

// GoogleTest builds a new fixture for each test, so databases and logs of one test do not reach
// another.
class Administration : public ::testing::Test
{
protected:
    zel::testing::TempDir dir{"mivexd-administration"};
};

TEST_F(Administration, ServeAndSeedDemoRefuseADatabaseThatInitDidNotMake)
{
    const std::string typo = dir.file("typo.db");
    for (const char* command : {"serve", "seed-demo"}) {
        const ProcessResult result =
            runMivexd({"--database", typo, command, "--pbkdf2-iterations", "1000"});
        EXPECT_EQ(result.exitStatus, 1) << command;
        // The whole message is compared, which ties together the prefix from main(), the text of
        // openExistingDatabase() and the hint from initCommand().
        EXPECT_EQ(result.err, "mivexd: --database " + typo
                                  + ": no such database; make one with "
                                    "'mivexd --database "
                                  + typo + " init --admin NAME'\n");
        EXPECT_FALSE(fs::exists(typo)) << "nothing is created for a mistyped name";
    }

    // An empty file is a database without an administrator.
    const std::string empty = dir.writeFile("empty.db", "");
    // No command is named, and the service is what starts: the refusal expected below is the one
    // serve() makes before it listens.
    const ProcessResult result = runMivexd({"--database", empty, "--listen", "127.0.0.1:0"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.err, "mivexd: --database " + empty
                              + " has no administrator; make one with "
                                "'mivexd --database "
                              + empty + " init --admin NAME'\n");
    EXPECT_EQ(result.out, "") << "it never listened";
}

TEST_F(Administration, InitThatFailsLeavesNoFileBehind)
{
    const std::string database = dir.file("new.db");
    // The file is made when the database is opened, before the password is read, so this failure
    // leaves something to remove.
    ProcessResult result = init(database, "\n");
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.err, "mivexd: init needs a password, one line on standard input\n");
    for (const char* suffix : {"", "-wal", "-shm"})
        EXPECT_FALSE(fs::exists(database + suffix)) << suffix;

    // A database that was there stays, also when init fails on it.
    ASSERT_EQ(init(database, "secret\n").exitStatus, 0);
    // The same account name again makes init fail, this time on a file that existed before the
    // call and therefore has to stay.
    result = init(database, "other\n");
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.err, "mivexd: the account admin exists already\n");
    EXPECT_TRUE(fs::exists(database));
}

TEST_F(Administration, SeedDemoGoesOnlyIntoADatabaseWithoutDataUnlessForced)
{
    const std::string database = dir.file("real.db");
    ASSERT_EQ(init(database, "secret\n").exitStatus, 0);
    // Runs seed-demo on the same database each time, so the outcome depends on what the calls
    // before it left there.
    const auto seed = [&](std::vector<std::string> extra) {
        std::vector<std::string> arguments{"--database", database, "seed-demo",
                                           "--pbkdf2-iterations", "1000"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return runMivexd(arguments);
    };
    EXPECT_EQ(seed({}).exitStatus, 0) << "a database with its administrator only";
    // The first run added accounts that are not administrators, which is what the guard now finds.
    ProcessResult again = seed({});
    EXPECT_EQ(again.exitStatus, 1);
    EXPECT_NE(again.err.find("holds accounts already; seed-demo adds the accounts anna and ben, "
                             "whose passwords are published"),
              std::string::npos)
        << again.err;
    EXPECT_EQ(seed({"--force"}).exitStatus, 0);

    // Every command refuses what belongs to another.
    const std::vector<std::string> wrong[] = {
        {"--database", database, "seed-demo", "--listen", "127.0.0.1:0"},
        {"--database", database, "init", "--admin", "x", "--downloads", "."},
        {"--database", database, "backup", dir.file("copy.db"), "--force"},
        {"--database", database, "--force"},
    };
    for (const auto& arguments : wrong) {
        const ProcessResult result = runMivexd(arguments);
        EXPECT_EQ(result.exitStatus, 2) << arguments[3];
        // Status 2 with this text comes from parsing the command line, before a command opens the
        // database.
        EXPECT_NE(result.err.find(" does not belong to "), std::string::npos) << result.err;
    }
}

TEST_F(Administration, ConfigurationFileUnderTheCommandLineAndReadAgainOnSighup)
{
    // The demo database has the administrator that serve() insists on.
    const std::string database = makeDemoDatabase(dir);
    zel::testing::TempDir downloads("mivexd-config-downloads");
    downloads.writeFile("release.zip", "release bytes");
    const std::string log = dir.file("service.log");
    const std::string config =
        dir.writeFile("mivexd.conf", "# the service\n"
                                     "downloads = "
                                         + downloads.path().string()
                                         + "\n"
                                           "listen = 127.0.0.1:1\n" // the command line wins
                                           "log-file = "
                                         + log + "\n");
    MivexdServer server(database, {"--config", config});
    zel::testing::LoopbackClient client(static_cast<std::uint16_t>(server.port()));
    // The download directory is named only in the file, while the port that answers is not the one
    // written there. One request thus shows both that the file is read and that the command line
    // overrides it.
    client.send("GET /downloads/release.zip HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(client.receiveResponse().body, "release bytes");

    // SIGHUP reopens the log (as after a rotation) and says so there.
    fs::rename(log, log + ".1");
    // The service still holds the renamed file open, so a new file under the old name can only
    // come from reopening.
    ASSERT_EQ(::kill(server.pid(), SIGHUP), 0);
    EXPECT_TRUE(
        appears(log, "mivexd: SIGHUP: log file reopened, configuration " + config + " read"))
        << readFile(log);

    // A file that cannot be used keeps the running configuration.
    std::ofstream(config, std::ios::app) << "threads = many\n";
    ASSERT_EQ(::kill(server.pid(), SIGHUP), 0);
    EXPECT_TRUE(appears(log, "mivexd: SIGHUP: the configuration stays as it was: " + config
                                 + ":5: threads needs a number from 1 to 256"))
        << readFile(log);
    EXPECT_TRUE(server.running());
    EXPECT_EQ(server.stop(), 0);
    // stop() ends the service by SIGTERM, which must count as a clean end with status 0.
    EXPECT_NE(readFile(log).find("mivexd: stopping on SIGTERM"), std::string::npos);
}

TEST_F(Administration, BackupCopiesTheServedDatabaseForItsOwnerOnly)
{
    const std::string database = makeDemoDatabase(dir);
    // The server keeps running while the copy is made, so the backup is taken from a database in
    // use.
    MivexdServer server(database);
    const std::string copy = dir.file("copy.db");
    ProcessResult result = runMivexd({"--database", database, "backup", copy});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out,
              "mivexd: database " + database + " copied to " + copy + " (integrity checked)\n");
    // Owner access only, as the copy holds the accounts with their password hashes.
    EXPECT_EQ(modeOf(copy), 0600u);

    result = runMivexd({"--database", database, "backup", copy});
    EXPECT_EQ(result.exitStatus, 1) << "a file that exists is never overwritten";
    EXPECT_EQ(result.err, "mivexd: backup: " + copy + ": File exists\n");

    // The copy is a database that serves the same accounts.
    server.stop();
    // Starting on the copy shows that it has an administrator, and the login shows that the
    // accounts came along.
    MivexdServer restored(copy);
    EXPECT_EQ(call(restored.port(), login("anna", "anna-demo")).status, 200);
}

TEST_F(Administration, RunsAsTheAccountOfUserOnceItsSocketsAreOpen)
{
    // Only root may switch to another account, so elsewhere the test is skipped, not failed.
    if (::geteuid() != 0)
        GTEST_SKIP() << "changing the account needs root";
    const std::string database = makeDemoDatabase(dir);
    {
        MivexdServer asRoot(database);
        EXPECT_NE(asRoot.log().find("mivexd: running as root; --user NAME runs the service as an "
                                    "account without privileges"),
                  std::string::npos)
            << asRoot.log();
    }
    MivexdServer server(database, {"--user", "nobody"});
    const std::string status = readFile("/proc/" + std::to_string(server.pid()) + "/status");
    // The four numbers are the real, effective, saved and file system user IDs. All must have
    // changed: a saved ID of 0 would let the process become root again.
    EXPECT_NE(status.find("\nUid:\t65534\t65534\t65534\t65534\n"), std::string::npos) << status;
    // The warning belongs to the branch without --user, so it must be absent here.
    EXPECT_EQ(server.log().find("running as root"), std::string::npos) << server.log();
    // The database opened before stays usable.
    EXPECT_EQ(call(server.port(), login("anna", "anna-demo")).status, 200);

    const ProcessResult unknown = runMivexd(
        {"--database", database, "--listen", "127.0.0.1:0", "--user", "no-such-account-here"});
    // The name is looked up only after the server has started, yet the failure must still end the
    // process with status 1.
    EXPECT_EQ(unknown.exitStatus, 1);
    EXPECT_NE(unknown.err.find("mivexd: --user no-such-account-here: no such account"),
              std::string::npos)
        << unknown.err;
}

TEST(MivexdManual, HasExitStatusFilesEndpointsAndLogFormat)
{
    // The manual is compressed, so zcat unpacks it first. MIVEXD_MANUAL has to be a string literal
    // with the path, as it is joined into the shell command.
    const ProcessResult page =
        zel::testing::runProcess("/bin/sh", {"-c", "zcat '" MIVEXD_MANUAL "'"});
    ASSERT_EQ(page.exitStatus, 0) << page.err;
    // The line break before .SH makes sure that a real heading is found, not a mention inside the
    // text.
    for (const char* section : {"\n.SH \"EXIT STATUS\"\n", "\n.SH FILES\n", "\n.SH \"ENDPOINTS\"\n",
                                "\n.SH \"LOG FORMAT\"\n", "\n.SH \"SIGNALS\"\n"})
        EXPECT_NE(page.out.find(section), std::string::npos) << section;
    for (const char* entry : {"/etc/mivexd/mivexd.conf", "Prometheus text format", "503 otherwise",
                              "connection dropped", "backup FILE"})
        EXPECT_NE(page.out.find(entry), std::string::npos) << entry;
}

} // namespace
} // namespace zel::mivexd::test
