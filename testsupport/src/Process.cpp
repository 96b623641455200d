/*
 * Starts child processes and collects what they print. runProcess gives the child pipes, and a
 * pseudo terminal where the options ask for one, serves them all from a single poll loop until a
 * deadline, and then reaps the child. BackgroundProcess leaves its child running and offers
 * line-wise reading of its output and a stop that escalates to SIGKILL. Both start the child
 * through spawn, which puts it in a session of its own. The parent has to close its copies of the
 * child's pipe ends right after the start, or the end of the output would never be seen.
 */
#include <zel/testing/Process.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace zel::testing {

namespace {

// Reads errno, so it must be called before anything else can change it.
[[noreturn]] void fail(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// Sole owner of a descriptor, with -1 for none. Copying is forbidden because two owners would
// close the same number twice.
class Fd
{
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

class Pipe
{
public:
    // Delegates so that one pipe2 call supplies both ends. They are close-on-exec: the child keeps
    // only the copies made by dup2, and no stray write end stays open in it to hold back the end
    // of the stream.
    Pipe() : Pipe(create()) {}
    Fd read, write;

private:
    explicit Pipe(std::array<int, 2> fds) : read(fds[0]), write(fds[1]) {}
    static std::array<int, 2> create()
    {
        std::array<int, 2> fds{};
        if (::pipe2(fds.data(), O_CLOEXEC) != 0)
            fail("pipe2");
        return fds;
    }
};

/// A new pseudo terminal; the child gets the secondary side.
class Terminal
{
public:
    Terminal() : primary(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC))
    {
        if (primary.get() < 0 || ::grantpt(primary.get()) != 0 || ::unlockpt(primary.get()) != 0)
            fail("posix_openpt");
        secondary.reset(::open(::ptsname(primary.get()), O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (secondary.get() < 0)
            fail("open pts");
    }
    Fd primary, secondary;
};

/// Whether what the child writes to its terminal is collected.
bool readsTerminal(const ProcessOptions& options)
{
    return options.terminalDialogue || options.stdoutIsTerminal || options.stderrIsTerminal;
}

/// Collects what is left on the terminal once the child has ended: the
/// last holder of the secondary side closes it, and the primary side then
/// hands out what is buffered and reports the hang-up.
void drainTerminal(Terminal& terminal, ProcessResult& result,
                   std::chrono::steady_clock::time_point deadline)
{
    terminal.secondary.reset();
    char buffer[65536];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd readable{terminal.primary.get(), POLLIN, 0};
        // Clamped to 0 because a negative timeout would make poll wait forever. Past the deadline,
        // what is already buffered is still collected.
        const int ready =
            ::poll(&readable, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return;
        const ssize_t n = ::read(terminal.primary.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // On Linux the hang-up shows as a read error (EIO) rather than as end of file; both end
        // the collection.
        if (n <= 0)
            return;
        result.terminal.append(buffer, static_cast<std::size_t>(n));
    }
}

/// Feeds standard input, drains standard output and error until both are
/// closed, and plays the terminal dialogue, within the deadline.
bool exchange(Fd& in, Fd& out, Fd& err, Terminal* terminal, const ProcessOptions& options,
              ProcessResult& result, std::chrono::steady_clock::time_point deadline)
{
    const std::string& input = options.input;
    std::size_t written = 0;
    bool typed = false;
    // Closing at once gives the child an immediate end of input. Otherwise writes must not block:
    // with more input than the pipe holds, the parent would wait for a child that itself waits for
    // its output to be read.
    if (input.empty())
        in.reset();
    else
        ::fcntl(in.get(), F_SETFL, O_NONBLOCK);
    int terminalFd = terminal && readsTerminal(options) ? terminal->primary.get() : -1;
    // Ends when both pipes are closed by all their writers, not when the child exits.
    while (out.get() >= 0 || err.get() >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        // poll skips entries with a negative descriptor and leaves their revents 0, so closed
        // streams need no special case. The order matters: the code below uses the indices 0 to 3.
        pollfd fds[4] = {{in.get(), POLLOUT, 0},
                         {out.get(), POLLIN, 0},
                         {err.get(), POLLIN, 0},
                         {terminalFd, POLLIN, 0}};
        if (::poll(fds, 4, static_cast<int>(left.count())) < 0) {
            if (errno == EINTR)
                continue;
            fail("poll");
        }
        if (fds[0].revents) {
            const ssize_t n = ::write(in.get(), input.data() + written, input.size() - written);
            if (n > 0)
                written += static_cast<std::size_t>(n);
            if (n < 0 || written == input.size())
                in.reset(); // done, or the child stopped reading
        }
        char buffer[65536];
        Fd* sources[2] = {&out, &err};
        std::string* sinks[2] = {&result.out, &result.err};
        for (int i = 0; i < 2; ++i) {
            if (!fds[i + 1].revents)
                continue;
            // A hang-up without data also sets revents. The read then returns 0 and the stream is
            // closed, which moves the loop towards its end.
            const ssize_t n = ::read(sources[i]->get(), buffer, sizeof buffer);
            if (n > 0)
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            else
                sources[i]->reset();
        }
        if (fds[3].revents) {
            const ssize_t n = ::read(terminalFd, buffer, sizeof buffer);
            if (n > 0)
                result.terminal.append(buffer, static_cast<std::size_t>(n));
            else
                terminalFd = -1; // every holder of the other side has gone
            // Searches all the text collected so far, so a prompt split over two reads is found
            // too. `typed` keeps the answer from being sent again while the prompt remains in that
            // text.
            if (options.terminalDialogue && !typed
                && result.terminal.find(options.terminalDialogue->prompt) != std::string::npos) {
                const auto& dialogue = *options.terminalDialogue;
                typed = true;
                if (::write(terminalFd, dialogue.typed.data(), dialogue.typed.size()) < 0)
                    fail("write to the terminal");
            }
        }
    }
    return true;
}

/// Starts `program` in a session of its own with these streams; the two
/// records are destroyed.
pid_t spawn(const std::string& program, const std::vector<std::string>& arguments,
            posix_spawn_file_actions_t& actions, posix_spawnattr_t& attributes)
{
    // runProcess ignores SIGPIPE in this process, and an ignored signal stays ignored across exec.
    // The child gets the default action back, so it behaves as if started from a shell.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // The pointers refer into `words`, which must not change from here until the spawn. "/bin/ls"
    // with {"-l"} gives {"/bin/ls", "-l", nullptr}.
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int spawned =
        ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns the error number instead of setting errno, where fail looks for it. The
    // two records are destroyed before this check, so they are released on failure as well.
    if (spawned != 0) {
        errno = spawned;
        fail("posix_spawn");
    }
    return pid;
}

int waitFor(pid_t pid)
{
    int status = 0;
    // Retries only when a signal interrupted the wait. It blocks until the child has ended, and
    // afterwards the pid is reaped and must not be used again.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

} // namespace

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const ProcessOptions& options)
{
    ::signal(SIGPIPE, SIG_IGN); // a child that ignores its input must not end the test
    Pipe in, out, err;
    std::unique_ptr<Terminal> terminal;
    if (options.stdoutIsTerminal || readsTerminal(options))
        terminal = std::make_unique<Terminal>();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.terminalDialogue) {
        // Opened without O_NOCTTY by the new session's leader, the terminal
        // becomes the controlling one; the descriptor itself is not needed.
        constexpr int spare = 3;
        posix_spawn_file_actions_addopen(&actions, spare, ::ptsname(terminal->primary.get()),
                                         O_RDWR, 0);
        posix_spawn_file_actions_addclose(&actions, spare);
    }
    posix_spawn_file_actions_adddup2(&actions, in.read.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(
        &actions, options.stdoutIsTerminal ? terminal->secondary.get() : out.write.get(),
        STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(
        &actions, options.stderrIsTerminal ? terminal->secondary.get() : err.write.get(),
        STDERR_FILENO);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);

    const pid_t pid = spawn(program, arguments, actions, attributes);
    // With the write ends still open here, out.read and err.read would never report the end. With
    // in.read open, writing to a child that has stopped reading would not fail.
    in.read.reset();
    out.write.reset();
    err.write.reset();
    // The terminal's secondary side stays open here until the end: while the
    // child reopens it (as /dev/tty) nobody else may hold it, and a terminal
    // that nobody holds hangs up.

    ProcessResult result;
    const auto deadline = std::chrono::steady_clock::now() + options.limit;
    const bool finished =
        exchange(in.write, out.read, err.read, terminal.get(), options, result, deadline);
    // The child is killed and reaped before the exception below is thrown, so a timeout leaves no
    // process behind.
    if (!finished)
        ::kill(pid, SIGKILL);
    const int status = waitFor(pid);
    if (finished && readsTerminal(options))
        drainTerminal(*terminal, result, deadline);
    if (!finished)
        throw std::runtime_error(program + " did not finish in time; so far stderr: '" + result.err
                                 + "', terminal: '" + result.terminal + "'");
    // A normal exit with code 2 gives 2; death by a signal gives -1, unlike BackgroundProcess,
    // which reports the signal number.
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

BackgroundProcess::BackgroundProcess(const std::string& program,
                                     const std::vector<std::string>& arguments)
    : BackgroundProcess(program, arguments, Streams{})
{
}

BackgroundProcess::BackgroundProcess(const std::string& program,
                                     const std::vector<std::string>& arguments,
                                     const Streams& streams)
{
    std::unique_ptr<Pipe> out;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child reads an immediate end of input instead of sharing the test's own.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (streams.readStdout) {
        out = std::make_unique<Pipe>();
        posix_spawn_file_actions_adddup2(&actions, out->write.get(), STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    const char* errorFile = streams.stderrFile.empty() ? "/dev/null" : streams.stderrFile.c_str();
    // An existing file is emptied, so it holds only this run's output.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile,
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    pid_ = spawn(program, arguments, actions, attributes);
    if (out) {
        // Only the child may hold the write end, otherwise readLine would not notice its exit. The
        // read end passes to stdout_, which is closed by readLine at the end of the output or else
        // by the destructor.
        out->write.reset();
        stdout_ = out->read.release();
    }
}

BackgroundProcess::~BackgroundProcess()
{
    // The child is stopped before the pipe is closed, so output during its shutdown does not meet
    // a pipe without a reader.
    stop(SIGTERM);
    if (stdout_ >= 0)
        ::close(stdout_);
}

bool BackgroundProcess::isRunning()
{
    // A child can be reaped only once, so the status is stored and waitpid is not called again. An
    // exit with 3 gives 3, an end by SIGTERM (15) gives 143.
    if (!exitStatus_) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_)
            exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return !exitStatus_;
}

// Returns the next line without its newline and keeps the rest: after "a\nb" it returns "a" and
// "b" waits for more. Lines already buffered are returned even if the limit has passed. At the end
// of the output the result is empty, also when an unfinished line is left over or standard output
// was never read.
std::optional<std::string> BackgroundProcess::readLine(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string::size_type end;
    while ((end = pendingOutput_.find('\n')) == std::string::npos) {
        if (stdout_ < 0)
            return std::nullopt;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd readable{stdout_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) == 0)
            throw std::runtime_error("no line on standard output in time");
        char buffer[4096];
        const ssize_t n = ::read(stdout_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // Going round again instead of returning lets the check of stdout_ at the top give the
        // empty result, now and in later calls.
        if (n <= 0) {
            ::close(stdout_);
            stdout_ = -1;
            continue;
        }
        pendingOutput_.append(buffer, static_cast<std::size_t>(n));
    }
    std::string line = pendingOutput_.substr(0, end);
    pendingOutput_.erase(0, end + 1);
    return line;
}

int BackgroundProcess::stop(int signal)
{
    // A child that has ended gets no signal, since its pid may already belong to another process.
    // This also makes repeated calls harmless: they return the stored status.
    if (!isRunning())
        return *exitStatus_;
    ::kill(pid_, signal);
    // A process that ignores the request is not allowed to hold the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Looks every 10 ms, so a child that ends quickly costs little waiting.
    while (isRunning() && std::chrono::steady_clock::now() < deadline)
        ::usleep(10000);
    if (isRunning()) {
        ::kill(pid_, SIGKILL);
        // SIGKILL cannot be ignored, so this wait does end. The stored -1 tells a forced end from
        // stop(SIGKILL), which normally yields 128 + 9 = 137.
        waitFor(pid_);
        exitStatus_ = -1;
    }
    return *exitStatus_;
}

} // namespace zel::testing
