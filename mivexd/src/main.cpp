// mivexd: the Mivex service for development, demos and end-to-end tests.

#include "CommandLine.h"
#include "Database.h"
#include "DemoData.h"
#include "DeviceManager.h"
#include "DownloadDirectory.h"
#include "PasswordHasher.h"
#include "Repository.h"
#include "Server.h"
#include "SessionTable.h"
#include "StopSignals.h"
#include "UserStore.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

namespace zel::mivexd {
namespace {

/// One line of standard input, without its line end. Not echoed when typed
/// at a terminal.
std::string readPassword(const std::string& prompt)
{
    termios saved{};
    bool terminal = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        std::cerr << prompt << std::flush;
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    std::getline(std::cin, line);
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::cerr << '\n';
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

/// The database of --database; a failure to open or migrate it names the file.
std::unique_ptr<Database> openDatabase(const std::string& file)
{
    try {
        return std::make_unique<Database>(file);
    } catch (const StorageError& e) {
        std::string reason = e.what();
        const std::string repeated = "cannot open database " + file + ": ";
        if (reason.rfind(repeated, 0) == 0)
            reason.erase(0, repeated.size());
        throw std::runtime_error("--database " + file + ": " + reason);
    }
}

/// Refuses a file named by `option` that is missing or unreadable, before
/// anything starts, with a message that names it.
void requireReadableFile(const char* option, const std::optional<std::string>& file)
{
    if (!file || ::access(file->c_str(), R_OK) == 0)
        return;
    const std::string reason = errno == ENOENT ? "the file is missing" : std::strerror(errno);
    throw std::runtime_error(std::string(option) + " " + *file + ": " + reason);
}

int initialize(Database& db, const PasswordHasher& hasher, const Options& options)
{
    std::string password = readPassword("Password for " + options.admin + ": ");
    if (password.empty()) {
        std::cerr << "mivexd: init needs a password, one line on standard input\n";
        return 1;
    }
    UserProfile profile;
    profile.role = static_cast<int>(Role::Administrator);
    if (UserStore(db).add(options.admin, hasher.hash(password), profile) == Status::AlreadyExists) {
        std::cerr << "mivexd: the account " << options.admin << " exists already\n";
        return 1;
    }
    std::cout << "mivexd: database " << options.database << " ready, administrator "
              << options.admin << "\n";
    return 0;
}

/// Writes the file whole or not at all, so that a reader never sees half.
void writePortFile(const std::string& file, int port)
{
    std::string temporary = file + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << port << "\n";
        if (!out.flush())
            throw std::runtime_error("cannot write " + temporary);
    }
    std::filesystem::rename(temporary, file);
}

int serve(Database& db, const PasswordHasher& hasher, const ServeOptions& options)
{
    // Writes to a peer that has gone must fail, not kill the process; TLS
    // writes do not go through the MSG_NOSIGNAL sends.
    ::signal(SIGPIPE, SIG_IGN);
    requireReadableFile("--tls-cert", options.tlsCertificate);
    requireReadableFile("--tls-key", options.tlsKey);
    // SIGINT and SIGTERM are taken by sigwait below; every thread started
    // from here on inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    SessionTable sessions{std::chrono::seconds(options.sessionTimeoutSeconds)};
    DeviceManager devices(db, sessions, hasher);
    Repository repository(db, sessions, hasher);
    std::optional<DownloadDirectory> downloads;
    if (options.downloads)
        downloads.emplace(*options.downloads);
    Services services{devices, repository, downloads ? &*downloads : nullptr,
                      static_cast<std::uint64_t>(options.minDownloadRate), options.idleTimeout};

    Server server(serverSettings(options), services);
    server.start();

    ListenAddress bound = options.listen;
    bound.port = server.port();
    if (options.portFile)
        writePortFile(*options.portFile, bound.port);
    std::cout << "mivexd listening on " << (server.usesTls() ? "https://" : "http://")
              << bound.text() << std::endl;

    return stopOnSignal(server, stopSignals);
}

int run(const Options& options)
{
    PasswordHasher hasher(options.pbkdf2Iterations > 0 ? options.pbkdf2Iterations
                                                       : PasswordHasher::kDefaultIterations);
    const std::unique_ptr<Database> database = openDatabase(options.database);
    Database& db = *database;
    switch (options.command) {
    case Options::Command::Init:
        return initialize(db, hasher, options);
    case Options::Command::SeedDemo:
        std::cout << "mivexd: " << seedDemoData(db, hasher) << "\n";
        return 0;
    case Options::Command::Serve:
        return serve(db, hasher, options.serve);
    case Options::Command::Help:
    case Options::Command::Version:
        break;
    }
    return 0;
}

} // namespace
} // namespace zel::mivexd

int main(int argc, char** argv)
{
    using namespace zel::mivexd;
    Options options;
    try {
        options = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& e) {
        std::cerr << "mivexd: " << e.what() << "\n(see mivexd --help)\n";
        return 2;
    }
    if (options.command == Options::Command::Help) {
        std::cout << usageText();
        return 0;
    }
    if (options.command == Options::Command::Version) {
        std::cout << "mivexd " MIVEXD_VERSION "\n";
        return 0;
    }
    try {
        return run(options);
    } catch (const std::exception& e) {
        std::cerr << "mivexd: " << e.what() << "\n";
        return 1;
    }
}
