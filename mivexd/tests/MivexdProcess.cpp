/*
 * Runs the mivexd executable as a child process, either to its end with its output collected or as
 * a server in the background. Both ways go through spawn(), which connects the standard streams,
 * and both turn the wait status into one number through exitStatusOf(). A server is ready once its
 * first output line has been parsed for scheme and port; from then on exitStatus_ tells whether
 * the child has been reaped, with a negative value meaning not yet.
 */
#include "MivexdProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace zel::mivexd::test {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kStartDeadline = std::chrono::seconds(30);
constexpr auto kExitDeadline = std::chrono::seconds(30);

// Owns both descriptors, so it must not be copied: two objects would close the same numbers.
struct Pipe
{
    int fds[2] = {-1, -1};
    Pipe()
    {
        // Close-on-exec keeps the parent's pipe ends out of the child. The copies that dup2 makes
        // on descriptors 0 to 2 lack the flag and survive.
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
    }
    ~Pipe()
    {
        closeRead();
        closeWrite();
    }
    void closeRead()
    {
        if (fds[0] >= 0)
            ::close(fds[0]);
        // The -1 makes a second close, such as the one in the destructor, do nothing instead of
        // hitting a descriptor that has since reused the number.
        fds[0] = -1;
    }
    void closeWrite()
    {
        if (fds[1] >= 0)
            ::close(fds[1]);
        fds[1] = -1;
    }
};

/// Starts the program with the three standard streams given.
pid_t spawn(const std::vector<std::string>& arguments, int in, int out, int err)
{
    std::vector<std::string> words{MIVEXD_EXECUTABLE};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into the strings of words, so words must not change or go away before
    // posix_spawn returns.
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    pid_t pid = -1;
    // Returns an error number rather than setting errno; argv[0] is taken as a path, with no
    // search of PATH.
    int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed)
        throw std::runtime_error("cannot start " + words[0]);
    return pid;
}

/// Reads what is there within the time left; false at the end of the stream.
bool readSome(int fd, std::string& into, Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    // A timeout (0) and a poll error (-1) both throw. A closed write end also wakes poll, and the
    // read below then returns 0.
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
        throw std::runtime_error("mivexd took too long");
    char buffer[4096];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0)
        return false;
    into.append(buffer, static_cast<std::size_t>(n));
    return true;
}

// Follows the shell's convention, so a child killed by SIGKILL (9) gives 137.
int exitStatusOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

int waitForExit(pid_t pid)
{
    auto deadline = Clock::now() + kExitDeadline;
    int status = 0;
    // WNOHANG returns 0 while the child still runs, which lets the loop check the deadline every
    // 10ms. Past it the child is killed and reaped, and -1 stands for the timeout.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return exitStatusOf(status);
}

} // namespace

ProcessResult runMivexd(const std::vector<std::string>& arguments, const std::string& input)
{
    Pipe in, out, err;
    pid_t pid = spawn(arguments, in.fds[0], out.fds[1], err.fds[1]);
    // The parent has to drop its copies of the child's ends: while it held a write end of out or
    // err, the reads below would never see the end of the stream.
    in.closeRead();
    out.closeWrite();
    err.closeWrite();
    if (!input.empty())
        [[maybe_unused]] auto written = ::write(in.fds[1], input.data(), input.size());
    // Gives the child end of file on standard input after the text, or at once if input is empty.
    in.closeWrite();

    ProcessResult result;
    // One deadline covers both streams; waitForExit then starts a fresh one of its own.
    auto deadline = Clock::now() + kExitDeadline;
    while (readSome(out.fds[0], result.out, deadline)) {
    }
    while (readSome(err.fds[0], result.err, deadline)) {
    }
    result.exitStatus = waitForExit(pid);
    return result;
}

std::string makeDemoDatabase(const zel::testing::TempDir& dir)
{
    std::string database = dir.file("repository.db");
    auto init = runMivexd({"--database", database, "--pbkdf2-iterations", "1000", "init", "--admin", "admin"},
                          "admin-pw\n");
    auto seed = runMivexd({"--database", database, "--pbkdf2-iterations", "1000", "seed-demo"});
    if (init.exitStatus != 0 || seed.exitStatus != 0)
        throw std::runtime_error("cannot make the database: " + init.err + seed.err);
    return database;
}

MivexdServer::MivexdServer(const std::string& database, std::vector<std::string> options)
{
    // Port 0 lets the kernel choose a free port, so servers can run side by side; the actual
    // number comes from the first output line.
    std::vector<std::string> arguments{"--database", database, "--listen", "127.0.0.1:0", "--pbkdf2-iterations",
                                       "1000"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    Pipe in, out;
    // A file rather than a pipe, so log() can read it at any time and the child never blocks on a
    // full pipe. This local hides the method log(), hence the this-> below.
    int log = ::open(logFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log < 0)
        throw std::runtime_error("cannot open " + logFile_);
    pid_ = spawn(arguments, in.fds[0], out.fds[1], log);
    ::close(log);
    out.closeWrite();

    std::string text;
    auto deadline = Clock::now() + kStartDeadline;
    // The line may arrive in pieces, so reading goes on until a newline is there.
    while (text.find('\n') == std::string::npos)
        if (!readSome(out.fds[0], text, deadline))
            throw std::runtime_error("mivexd ended before it listened: " + this->log());
    line_ = text.substr(0, text.find('\n'));
    std::smatch match;
    static const std::regex listening("mivexd listening on (https?)://127\\.0\\.0\\.1:([0-9]+)");
    // The whole line has to match. One that ends in ":40123" sets port_ to 40123, and the first
    // group gives "http" or "https".
    if (!std::regex_match(line_, match, listening))
        throw std::runtime_error("unexpected first line: " + line_);
    scheme_ = match[1];
    port_ = std::stoi(match[2]);
}

MivexdServer::~MivexdServer()
{
    if (exitStatus_ < 0 && pid_ > 0)
        stop(SIGKILL);
}

std::string MivexdServer::url(const std::string& host) const
{
    return scheme_ + "://" + host + ":" + std::to_string(port_);
}

std::string MivexdServer::log() const { return zel::testing::readFile(logFile_); }

// Not a pure query: once the child has ended, this call reaps it and keeps its status for stop().
bool MivexdServer::running()
{
    if (exitStatus_ >= 0)
        return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == 0)
        return true;
    exitStatus_ = exitStatusOf(status);
    return false;
}

int MivexdServer::stop(int signal)
{
    // A reaped child's pid may belong to another process by now, so the kept status is returned
    // without sending a signal.
    if (exitStatus_ >= 0)
        return exitStatus_;
    ::kill(pid_, signal);
    exitStatus_ = waitForExit(pid_);
    return exitStatus_;
}

} // namespace zel::mivexd::test
