/*
 * Reads and writes file descriptors directly: standard input, files, and passwords typed on the
 * terminal with the echo off. The loops continue after an interrupted call, and other errors
 * become `Failure` or `UsageError`. Lines are read without a buffer, so that a later read starts
 * right behind the line end. The echo state lives in globals where the signal handler can reach
 * it, so only one `EchoOff` may exist at a time.
 */
#include "Streams.h"

#include "Errors.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace zel::mivex::cli {

namespace {

// Uses errno, so call it right after the failed call, before another one overwrites it.
std::string systemError(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

/// Reads one byte; false at the end of the stream.
bool readByte(int fd, char& c)
{
    while (true) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n == 1)
            return true;
        if (n == 0)
            return false;
        if (errno != EINTR)
            throw Failure(systemError("cannot read standard input"));
    }
}

// `sawAnything` tells an empty line from the end of input: a lone line end gives "" and true, no
// byte at all gives "" and false. A last line without a line end is still returned.
std::string readLineFrom(int fd, bool& sawAnything)
{
    std::string line;
    char c;
    sawAnything = false;
    while (readByte(fd, c)) {
        sawAnything = true;
        if (c == '\n')
            break;
        line += c;
    }
    // Drops the carriage return of a CRLF line end, so "abc\r\n" gives "abc".
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

std::string readAllFrom(int fd, const std::string& what)
{
    std::string bytes;
    char block[65536];
    while (true) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n > 0)
            bytes.append(block, static_cast<std::size_t>(n));
        else if (n == 0)
            return bytes;
        else if (errno != EINTR)
            throw Failure(systemError("cannot read " + what));
    }
}

/// The terminal whose echo is off, so that a signal handler can restore it.
int echoOffTerminal = -1;
struct termios savedTerminal;

// Puts the terminal back first, then raises the signal again with its default action, so that the
// signal still has its usual effect.
extern "C" void restoreTerminalAndDie(int signal)
{
    if (echoOffTerminal >= 0)
        ::tcsetattr(echoOffTerminal, TCSAFLUSH, &savedTerminal);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

/// Turns the echo off for its lifetime.
class EchoOff
{
public:
    explicit EchoOff(int terminal)
    {
        if (::tcgetattr(terminal, &savedTerminal) != 0)
            throw Failure(systemError("cannot read the terminal settings"));
        struct termios silent = savedTerminal;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // The line end is still echoed, so the cursor moves on after Enter although the password
        // stays hidden.
        silent.c_lflag |= ECHONL;
        // Set before the handlers are installed, so that a signal arriving in between finds a
        // terminal to restore.
        echoOffTerminal = terminal;
        for (int signal : handledSignals)
            previous_[index(signal)] = std::signal(signal, restoreTerminalAndDie);
        // TCSAFLUSH discards input that was typed but not yet read, so keys pressed while the echo
        // was on do not enter the password.
        if (::tcsetattr(terminal, TCSAFLUSH, &silent) != 0) {
            // The destructor does not run when the constructor throws, so the undoing is done
            // here.
            restore();
            throw Failure(systemError("cannot turn the terminal echo off"));
        }
    }
    ~EchoOff() { restore(); }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    static constexpr int handledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
    static std::size_t index(int signal)
    {
        for (std::size_t i = 0; i < std::size(handledSignals); ++i)
            if (handledSignals[i] == signal)
                return i;
        return 0;
    }

    // The terminal comes first, while the handlers are still installed: a signal during the change
    // still restores the echo.
    void restore()
    {
        ::tcsetattr(echoOffTerminal, TCSAFLUSH, &savedTerminal);
        for (int signal : handledSignals)
            std::signal(signal, previous_[index(signal)]);
        echoOffTerminal = -1;
    }

    void (*previous_[std::size(handledSignals)])(int) = {};
};

/// Owns a file descriptor.
class Descriptor
{
public:
    // A negative descriptor is accepted, so the result of open can be passed in directly and
    // checked through `get`.
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    /// Closes now, reporting a failure (a full disk shows up here on some
    /// file systems).
    bool close()
    {
        // Forgotten before closing, so that the destructor cannot close the number again after it
        // may have been given to another file.
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

} // namespace

bool isTerminal(int fd)
{
    return ::isatty(fd) == 1;
}

// Returns a duplicate of the real standard output, or a negative number when that was closed.
// Afterwards, text printed to descriptor 1 lands on standard error, and output meant for the user
// must go through the returned descriptor.
int divertStandardOutput()
{
    // Above the standard descriptors, and not inherited by anything started.
    const int output = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    // Even when standard output was closed, descriptor 1 now points at
    // standard error (or at nothing, when that is closed too), so that no
    // file opened later becomes standard output.
    if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        const int nothing = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        // open returns the lowest free number, which may be descriptor 1 itself; then it is
        // already in place and must stay open.
        if (nothing >= 0 && nothing != STDOUT_FILENO) {
            ::dup2(nothing, STDOUT_FILENO);
            ::close(nothing);
        }
    }
    return output;
}

std::optional<std::string> StandardInput::readLine()
{
    bool sawAnything = false;
    std::string line = readLineFrom(STDIN_FILENO, sawAnything);
    if (!sawAnything)
        return std::nullopt;
    return line;
}

std::string StandardInput::readAll()
{
    return readAllFrom(STDIN_FILENO, "standard input");
}

// Opens the controlling terminal itself, so it works while standard input is redirected. No value
// means that there is no terminal to ask on; an end of input before any key is a `Failure`, and a
// bare Enter gives an empty password.
std::optional<std::string> askSecret(const std::string& prompt)
{
    Descriptor terminal(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (terminal.get() < 0)
        return std::nullopt;
    bool sawAnything = false;
    std::string secret;
    {
        // Echo off before the prompt: whatever is typed once the prompt shows
        // stays unseen.
        EchoOff echoOff(terminal.get());
        writeAll(terminal.get(), prompt, "the terminal");
        secret = readLineFrom(terminal.get(), sawAnything);
    }
    if (!sawAnything)
        throw Failure("no password was entered on the terminal");
    return secret;
}

std::string readFile(const std::string& path)
{
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        throw UsageError(systemError("cannot open " + path));
    // An unreadable file, such as a directory, is reported as a usage error, just like one that
    // cannot be opened.
    try {
        return readAllFrom(file.get(), path);
    } catch (const Failure& failure) {
        throw UsageError(failure.what());
    }
}

void writeFile(const std::string& path, const std::string& bytes)
{
    // An existing file is emptied at once, before the first byte is written.
    Descriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (file.get() < 0)
        throw Failure(systemError("cannot create " + path));
    writeAll(file.get(), bytes, path);
    // Closed explicitly because the destructor would ignore a failure.
    if (!file.close())
        throw Failure(systemError("cannot write " + path));
}

void writeAll(int fd, const std::string& bytes, const std::string& what)
{
    std::size_t written = 0;
    // One write may take only part of the bytes: if 60 of 100 are accepted, the next call starts
    // at offset 60 with 40 left. An empty text makes no call at all.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw Failure(systemError("cannot write " + what));
        written += static_cast<std::size_t>(n);
    }
}

} // namespace zel::mivex::cli
