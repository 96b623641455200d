#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zel::mivex::cli::test {

struct ProcessResult
{
    /// The exit status, or -1 when the process was ended by a signal.
    int exitStatus = -1;
    std::string out;
    std::string err;
    /// What the process wrote to its controlling terminal (see ProcessOptions).
    std::string terminal;
};

struct ProcessOptions
{
    /// Written to standard input, which is then closed.
    std::string input;
    /// Give the process a pseudo terminal as standard output instead of a pipe.
    bool stdoutIsTerminal = false;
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

/// A process that runs beside the test, its standard streams on /dev/null;
/// it is sent SIGTERM, and waited for, on destruction.
class BackgroundProcess
{
public:
    BackgroundProcess(const std::string& program, const std::vector<std::string>& arguments);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    /// False once the process has ended.
    bool isRunning();

private:
    int pid_;
    bool ended_ = false;
};

} // namespace zel::mivex::cli::test
