/*
 * Runs the mivexd executable for tests, either once to its end or as a background server. Both
 * ways pass the arguments through withoutMachineConfig first. A server is started on a port the
 * system picks, and the constructor returns only after the first output line has told scheme and
 * port, so a constructed server can be connected to at once.
 */
#include <zel/testing/Mivexd.h>

#include <chrono>
#include <regex>
#include <stdexcept>
#include <utility>

#ifndef ZEL_MIVEXD_EXECUTABLE
#error "ZEL_MIVEXD_EXECUTABLE must be defined by the build"
#endif

namespace zel::testing {

namespace {

// Generous: a sanitizer build on a busy machine starts slowly.
constexpr std::chrono::seconds kStartLimit{30};

// The arguments with "--config /dev/null" in front unless they name a
// configuration file: the machine's own (/etc/mivexd/mivexd.conf, while a
// package test has it installed) never steers a test.
std::vector<std::string> withoutMachineConfig(std::vector<std::string> arguments)
{
    // Both spellings count, "--config FILE" and "--config=FILE". Otherwise {"init"} becomes
    // {"--config", "/dev/null", "init"}, with the option ahead of the subcommand.
    for (const auto& argument : arguments)
        if (argument == "--config" || argument.rfind("--config=", 0) == 0)
            return arguments;
    arguments.insert(arguments.begin(), {"--config", "/dev/null"});
    return arguments;
}

} // namespace

const std::string& mivexdExecutable()
{
    static const std::string path = ZEL_MIVEXD_EXECUTABLE;
    return path;
}

ProcessResult runMivexd(const std::vector<std::string>& arguments, const std::string& input)
{
    return runProcess(mivexdExecutable(), withoutMachineConfig(arguments), withInput(input));
}

std::string makeDemoDatabase(const TempDir& dir)
{
    const std::string database = dir.file("repository.db");
    // The input line answers init's request for the admin password. init has to come before
    // seed-demo, which works on the same database file; both results are checked together, so the
    // message carries the errors of both.
    const ProcessResult init = runMivexd(
        {"--database", database, "--pbkdf2-iterations", "1000", "init", "--admin", "admin"},
        "admin-pw\n");
    const ProcessResult seed =
        runMivexd({"--database", database, "--pbkdf2-iterations", "1000", "seed-demo"});
    if (init.exitStatus != 0 || seed.exitStatus != 0)
        throw std::runtime_error("cannot make the database: " + init.err + seed.err);
    return database;
}

MivexdServer::MivexdServer(const std::string& database, std::vector<std::string> options,
                           std::string logFile)
{
    if (!logFile.empty())
        logFile_ = std::move(logFile);
    std::vector<std::string> arguments{"--database",          database, "--listen", "127.0.0.1:0",
                                       "--pbkdf2-iterations", "1000"};
    // The caller's options follow the fixed ones on the command line.
    arguments.insert(arguments.end(), options.begin(), options.end());
    BackgroundProcess::Streams streams;
    streams.readStdout = true;
    streams.stderrFile = logFile_;
    process_ = std::make_unique<BackgroundProcess>(mivexdExecutable(),
                                                   withoutMachineConfig(arguments), streams);

    // Empty when standard output ended without a line, which means the server gave up; its log
    // then says why. A server that stays silent beyond the limit makes readLine throw instead.
    const std::optional<std::string> line = process_->readLine(kStartLimit);
    if (!line)
        throw std::runtime_error("mivexd ended before it listened: " + log());
    line_ = *line;
    std::smatch match;
    static const std::regex listening("mivexd listening on (https?)://127\\.0\\.0\\.1:([0-9]+)");
    if (!std::regex_match(line_, match, listening))
        throw std::runtime_error("unexpected first line: " + line_);
    scheme_ = match[1];
    port_ = std::stoi(match[2]);
}

MivexdServer::~MivexdServer()
{
    // Does nothing to a server that was stopped before, since stop then just returns the stored
    // status.
    process_->stop(SIGKILL);
}

std::string MivexdServer::url(const std::string& host) const
{
    return scheme_ + "://" + host + ":" + std::to_string(port_);
}

std::string MivexdServer::log() const
{
    return readFile(logFile_);
}

bool MivexdServer::running()
{
    return process_->isRunning();
}

int MivexdServer::stop(int signal)
{
    return process_->stop(signal);
}

} // namespace zel::testing
