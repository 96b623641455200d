// mivexd's log lines carry a time stamp of their own, except when standard
// error is the systemd journal, which stamps each line itself. systemd says
// so with JOURNAL_STREAM: the device and inode of the stream it connected.

#include <zel/mivex/client/Mivex.h>
#include <zel/testing/EnvVarGuard.h>
#include <zel/testing/Mivexd.h>
#include <zel/testing/TempDir.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <regex>
#include <sstream>
#include <system_error>

namespace zel::mivexd::test {
namespace {

using zel::testing::EnvVarGuard;
using zel::testing::MivexdServer;
using zel::testing::TempDir;

/// "DEVICE:INODE" of a file, as systemd puts it in JOURNAL_STREAM.
std::string deviceAndInode(const std::string& path)
{
    struct stat status
    {
    };
    if (::stat(path.c_str(), &status) != 0)
        throw std::system_error(errno, std::generic_category(), "stat " + path);
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

/// What JOURNAL_STREAM names.
enum class Stream { StandardError, AnotherFile, Unset };

struct JournalCase
{
    const char* name;
    Stream stream;
    bool stamped;
};

void PrintTo(const JournalCase& c, std::ostream* os)
{
    *os << c.name;
}

class MivexdJournal : public ::testing::TestWithParam<JournalCase>
{
protected:
    TempDir dir{"mivexd-journal"};
    const std::string database = zel::testing::makeDemoDatabase(dir);
    // Made here so that its device and inode are known before mivexd starts.
    const std::string logFile = dir.writeFile("stderr.log", "");
    const std::string otherFile = dir.writeFile("other", "");
};

TEST_P(MivexdJournal, StampsLogLinesUnlessStandardErrorIsTheJournal)
{
    const JournalCase& c = GetParam();
    std::optional<std::string> stream;
    if (c.stream == Stream::StandardError)
        stream = deviceAndInode(logFile);
    else if (c.stream == Stream::AnotherFile)
        stream = deviceAndInode(otherFile);
    std::optional<MivexdServer> server;
    {
        // mivexd takes the environment as it starts.
        const EnvVarGuard journal("JOURNAL_STREAM", stream);
        server.emplace(database, std::vector<std::string>{}, logFile);
    }

    // A request line, then the line of the stop.
    {
        zel::mivex::client::Mivex client;
        zel::mivex::client::ConnectionParameters parameters;
        parameters.url = server->url();
        ASSERT_TRUE(client.connect(parameters)) << server->log();
        client.disconnect();
    }
    EXPECT_EQ(server->stop(SIGTERM), 0) << server->log();

    const std::string log = server->log();
    const std::vector<std::string> lines = linesOf(log);
    ASSERT_GE(lines.size(), 2u) << log;
    EXPECT_NE(log.find("zdev:open "), std::string::npos) << log;
    EXPECT_NE(log.find("mivexd: stopping on SIGTERM\n"), std::string::npos) << log;
    static const std::regex stamped(
        "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z mivexd: .*");
    static const std::regex bare("mivexd: .*");
    for (const std::string& line : lines)
        EXPECT_TRUE(std::regex_match(line, c.stamped ? stamped : bare)) << line;
}

INSTANTIATE_TEST_SUITE_P(
    JournalStream, MivexdJournal,
    ::testing::Values(JournalCase{"NamesStandardError", Stream::StandardError, false},
                      JournalCase{"NamesAnotherFile", Stream::AnotherFile, true},
                      JournalCase{"Unset", Stream::Unset, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace zel::mivexd::test
