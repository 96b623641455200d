/*
 * Runs a real tinyproxy process on a loopback port for the lifetime of an object. The constructor
 * picks a free port and calls start(), which writes a configuration, spawns the program and polls
 * until the port accepts connections, the process ends or time runs out. A failed start is retried
 * on a new port. The destructor calls stop(), which ends and reaps the child; pid_ is -1 while
 * there is none. Configuration, log and console output share one temporary directory.
 */
#include <zel/testing/Tinyproxy.h>

#include "Stream.h"

#include <openssl/evp.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#ifndef ZEL_TINYPROXY_EXECUTABLE
#define ZEL_TINYPROXY_EXECUTABLE "tinyproxy"
#endif

extern char** environ;

namespace zel::testing {

namespace {

using Clock = std::chrono::steady_clock;

// A port the kernel just handed out; another process may still take it
// before tinyproxy binds it, which start() notices and retries.
std::uint16_t freeLoopbackPort()
{
    detail::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The port stays zero, which asks bind() for any free port; getsockname() then overwrites the
    // address with the one chosen. The socket closes on return, leaving the port for tinyproxy.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!fd || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error(std::string("tinyproxy: no free port: ") + std::strerror(errno));
    return ntohs(address.sin_port);
}

bool accepts(std::uint16_t port)
{
    try {
        // The returned descriptor is a temporary, so the probe connection is dropped at once.
        detail::connectLoopback(port);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

// True when the process has ended (and was reaped).
bool ended(pid_t pid)
{
    int status = 0;
    // WNOHANG makes waitpid return 0 at once while the child still runs. A child can be reaped
    // only once.
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

} // namespace

// Builds the value of a Basic authorization header: user "a" and password "b" give "Basic YTpi".
std::string basicAuthorization(const std::string& user, const std::string& password)
{
    const std::string plain = user + ":" + password;
    // Base64 turns each started group of three bytes into four characters, and EVP_EncodeBlock
    // adds a NUL. For "a:b" that is 4 * ((3 + 2) / 3) + 1 = 5 bytes; the returned length 4 leaves
    // the NUL out.
    std::string encoded(4 * ((plain.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                       reinterpret_cast<const unsigned char*>(plain.data()),
                                       static_cast<int>(plain.size()));
    encoded.resize(static_cast<std::size_t>(length));
    return "Basic " + encoded;
}

Tinyproxy::Tinyproxy(std::string user, std::string password)
    : user_(std::move(user)), password_(std::move(password))
{
    // Only a false result is retried. A program that cannot be run makes start() throw, which ends
    // the loop at the first attempt.
    for (int attempt = 0; attempt < 10; ++attempt)
        if (start(freeLoopbackPort()))
            return;
    throw std::runtime_error("tinyproxy (" ZEL_TINYPROXY_EXECUTABLE ") did not start; its log:\n"
                             + log());
}

Tinyproxy::~Tinyproxy()
{
    stop();
}

bool Tinyproxy::start(std::uint16_t port)
{
    // User and Group are our own ids: as root tinyproxy "drops" to root and
    // can still write the log in our directory; as anyone else they are a no-op.
    const std::string config = "Port " + std::to_string(port) + "\n"
                               + "Listen 127.0.0.1\n"
                                 "Allow 127.0.0.1\n"
                                 "Timeout 60\n"
                                 "MaxClients 64\n"
                                 "LogLevel Info\n"
                                 "LogFile \""
                               + directory_.file("tinyproxy.log") + "\"\n" + "PidFile \""
                               + directory_.file("tinyproxy.pid") + "\"\n" + "User "
                               + std::to_string(::getuid()) + "\n" + "Group "
                               + std::to_string(::getgid()) + "\n" + "BasicAuth " + user_ + " "
                               + password_ + "\n";
    // No ConnectPort line: tinyproxy then allows CONNECT to every port.
    const std::string configFile = directory_.writeFile("tinyproxy.conf", config);
    const std::string outputFile = directory_.file("tinyproxy.out");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Appending keeps the output of earlier attempts, so the exception of the constructor can show
    // it.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    // File actions run in the order they were added, so stderr follows stdout into the file opened
    // just before.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // Sockets of the code under test may lack close-on-exec; a copy held by
    // the proxy would keep their connections open behind the test's back.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    std::string executable = ZEL_TINYPROXY_EXECUTABLE;
    // The -d option keeps tinyproxy in the foreground. Otherwise it would fork into the background
    // and pid_ would name a process that has already left.
    std::vector<char*> argv = {executable.data(), const_cast<char*>("-d"), const_cast<char*>("-c"),
                               const_cast<char*>(configFile.c_str()), nullptr};
    const int spawned =
        ::posix_spawnp(&pid_, executable.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number and does not report it through errno.
    if (spawned != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot run " + executable + ": " + std::strerror(spawned));
    }

    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        if (ended(pid_)) {
            // The child has been reaped and its pid may be reused, so it is forgotten before
            // stop() could signal it.
            pid_ = -1;
            return false; // most likely the port was taken meanwhile
        }
        if (accepts(port) && !ended(pid_)) {
            port_ = port;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The child still runs but never became ready; it has to go before the next attempt overwrites
    // pid_.
    stop();
    return false;
}

void Tinyproxy::stop() noexcept
{
    // This also protects kill(), for which 0 means the caller's process group and -1 nearly every
    // process it may signal.
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline) {
        if (ended(pid_)) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(pid_, SIGKILL);
    // SIGKILL cannot be caught, so this wait may block: it collects the child and leaves no
    // zombie.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

std::string Tinyproxy::authorization() const
{
    return basicAuthorization(user_, password_);
}

std::string Tinyproxy::log() const
{
    // A file that cannot be read is skipped, so the log can be asked for even when tinyproxy never
    // wrote one.
    std::string text;
    for (const char* name : {"tinyproxy.log", "tinyproxy.out"}) {
        try {
            text += readFile(directory_.file(name));
        } catch (const std::runtime_error&) {
        }
    }
    return text;
}

} // namespace zel::testing
