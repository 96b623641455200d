#pragma once

#include <zel/testing/TempDir.h>

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace zel::mivexd::test {

struct ProcessResult
{
    int exitStatus = -1;
    std::string out;
    std::string err;
};

/// Runs mivexd with `arguments` and `input` on standard input, to its end.
ProcessResult runMivexd(const std::vector<std::string>& arguments, const std::string& input = {});

/// A fresh database made as the README says: init with an administrator
/// "admin" (password "admin-pw"), then the demo data. Few PBKDF2 iterations
/// keep it fast.
std::string makeDemoDatabase(const zel::testing::TempDir& dir);

/// mivexd serving in the background on a free port of 127.0.0.1, hashing
/// new passwords with few iterations.
class MivexdServer
{
public:
    /// Starts it and waits (bounded) for its "listening" line.
    MivexdServer(const std::string& database, std::vector<std::string> options = {});
    MivexdServer(const MivexdServer&) = delete;
    MivexdServer& operator=(const MivexdServer&) = delete;
    /// Stops it if it still runs.
    ~MivexdServer();

    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    /// "http://127.0.0.1:PORT", or https with `host` for TLS.
    std::string url(const std::string& host = "127.0.0.1") const;
    /// The line it printed on start.
    const std::string& listeningLine() const { return line_; }
    /// Everything it wrote to standard error so far.
    std::string log() const;
    bool running();
    /// Sends `signal` and waits (bounded) for the end; the exit status.
    int stop(int signal = SIGTERM);

private:
    zel::testing::TempDir dir_{"mivexd-server"};
    std::string logFile_ = dir_.file("stderr.log");
    pid_t pid_ = -1;
    int exitStatus_ = -1;
    int port_ = 0;
    std::string scheme_;
    std::string line_;
};

} // namespace zel::mivexd::test
