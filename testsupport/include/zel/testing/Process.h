#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Child processes for tests: run one to its end and collect what it wrote,
// or keep one running beside the test. Every wait is bounded.
namespace zel::testing {

struct ProcessResult
{
    /// The exit status, or -1 when the process was ended by a signal.
    int exitStatus = -1;
    std::string out;
    std::string err;
    /// What the process wrote to its pseudo terminal when it was its controlling
    /// terminal, its standard output or its standard error (see ProcessOptions), as the terminal
    /// shows it: a line feed arrives as "\r\n".
    std::string terminal;
};

struct ProcessOptions
{
    /// Written to standard input, which is then closed.
    std::string input;
    /// Give the process a pseudo terminal as standard output instead of a pipe;
    /// what it writes there is collected in `terminal`, `out` stays empty.
    bool stdoutIsTerminal = false;
    /// Give the process a pseudo terminal as standard error instead of a pipe;
    /// what it writes there is collected in `terminal`, `err` stays empty.
    bool stderrIsTerminal = false;
    /// Give the process a pseudo terminal as its controlling terminal (its
    /// standard streams stay pipes), and type `typed` on it once it has shown
    /// `prompt`.
    struct Dialogue
    {
        std::string prompt;
        std::string typed;
    };
    std::optional<Dialogue> terminalDialogue;
    /// The process is killed after this long; the run then throws.
    std::chrono::seconds limit{60};
};

inline ProcessOptions withInput(std::string input)
{
    ProcessOptions options;
    options.input = std::move(input);
    return options;
}

/// Runs `program` with `arguments` in a session of its own, so that it has no
/// controlling terminal, and collects what it writes.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const ProcessOptions& options = {});

/// A process that runs beside the test, in a session of its own. Its
/// standard input is /dev/null; standard output is /dev/null or a pipe that
/// readLine() reads, standard error /dev/null or a file. Destruction stops it
/// with SIGTERM (SIGKILL when that is not enough).
class BackgroundProcess
{
public:
    struct Streams
    {
        /// Standard output goes to a pipe for readLine().
        bool readStdout = false;
        /// Standard error is written to this file; empty for /dev/null.
        std::string stderrFile;
    };

    BackgroundProcess(const std::string& program, const std::vector<std::string>& arguments);
    BackgroundProcess(const std::string& program, const std::vector<std::string>& arguments,
                      const Streams& streams);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    /// Its process id, for signals and /proc; valid until it has been waited for.
    pid_t pid() const { return pid_; }
    /// False once the process has ended.
    bool isRunning();
    /// The next line of standard output, without its line feed; nullopt when
    /// the process closed it first. Throws when `limit` passes first.
    std::optional<std::string> readLine(std::chrono::milliseconds limit);
    /// Sends `signal` unless the process has ended, and waits for the end
    /// (bounded; then SIGKILL). The exit status, 128 + the signal for a
    /// process that a signal ended, -1 when it had to be killed.
    int stop(int signal = SIGTERM);

private:
    pid_t pid_ = -1;
    int stdout_ = -1;
    std::string pendingOutput_;
    std::optional<int> exitStatus_;
};

} // namespace zel::testing
