#pragma once

#include <zel/testing/Process.h>
#include <zel/testing/TempDir.h>

#include <signal.h>

#include <memory>
#include <string>
#include <vector>

// The reference service mivexd of this build as a real process: the one way
// the tests start it.
namespace zel::testing {

// The mivexd program of this build.
const std::string& mivexdExecutable();

// Runs mivexd with `arguments` and `input` on standard input, to its end.
// Here and in MivexdServer the machine's configuration file is never read
// (--config /dev/null) unless the arguments name one.
ProcessResult runMivexd(const std::vector<std::string>& arguments, const std::string& input = {});

// A fresh database made as the README says: init with an administrator
// "admin" (password "admin-pw"), then the demo data. Few PBKDF2 iterations
// keep it fast. Throws when mivexd refuses.
std::string makeDemoDatabase(const TempDir& dir);

// mivexd serving in the background on a free port of 127.0.0.1, hashing
// new passwords with few iterations, its standard error in a log file.
class MivexdServer
{
public:
    // Starts it and waits (bounded) for its "listening" line; throws when it
    // ends or prints something else first. Its standard error goes to
    // `logFile` when one is given (emptied first, the same file stays), so
    // that a test may know that file beforehand; otherwise to a file of its own.
    explicit MivexdServer(const std::string& database, std::vector<std::string> options = {},
                          std::string logFile = {});
    MivexdServer(const MivexdServer&) = delete;
    MivexdServer& operator=(const MivexdServer&) = delete;
    // Kills it if it still runs.
    ~MivexdServer();

    int port() const { return port_; }
    // Its process id, to signal it without waiting, limit it or read /proc.
    pid_t pid() const { return process_->pid(); }
    // "http://127.0.0.1:PORT", or https with `host` for TLS.
    std::string url(const std::string& host = "127.0.0.1") const;
    // The line it printed on start.
    const std::string& listeningLine() const { return line_; }
    // Everything it wrote to standard error so far.
    std::string log() const;
    bool running();
    // Sends `signal` (0: none, the end is under way) and waits (bounded) for
    // the end; the exit status.
    int stop(int signal = SIGTERM);

private:
    TempDir dir_{"mivexd-server"};
    std::string logFile_ = dir_.file("stderr.log");
    std::unique_ptr<BackgroundProcess> process_;
    int port_ = 0;
    std::string scheme_;
    std::string line_;
};

} // namespace zel::testing
