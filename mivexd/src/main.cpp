// mivexd: the Mivex service for development, demos and end-to-end tests.

#include "Backup.h"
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
#include "VersionStore.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zel::mivexd {
namespace {

/// One line of standard input, without its line end. Not echoed when typed
/// at a terminal.
std::string readPassword(const std::string& prompt)
{
    termios saved{};
    // Both conditions must hold before the terminal is touched. With input from a pipe or file
    // isatty() is false, so a script gets no prompt and its first line is read as it comes.
    bool terminal = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        // The prompt goes to standard error, which leaves standard output to the result of the
        // command.
        std::cerr << prompt << std::flush;
        termios quiet = saved;
        // Only the copy loses its ECHO bit; `saved` keeps the settings that are put back after the
        // line is read.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    // At end of input the line stays empty, which initialize() refuses just like a blank line.
    std::getline(std::cin, line);
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::cerr << '\n';
    }
    // A line from a file with CRLF ends arrives as "secret\r". Without this the CR would be hashed
    // as part of the password.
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
        // The text that a StorageError may already carry is cut, so the file is not named twice:
        // "cannot open database a.db: REASON" becomes "--database a.db: REASON". A message that
        // starts otherwise is kept whole.
        const std::string repeated = "cannot open database " + file + ": ";
        if (reason.rfind(repeated, 0) == 0)
            reason.erase(0, repeated.size());
        throw std::runtime_error("--database " + file + ": " + reason);
    }
}

bool fileExists(const std::string& file)
{
    // The word `struct` is required because stat() is a function of the same name.
    struct stat status
    {
    };
    return ::stat(file.c_str(), &status) == 0;
}

// The hint shared by openExistingDatabase() and requireAdministrator(). The tests compare it
// literally.
std::string initCommand(const std::string& database)
{
    return "'mivexd --database " + database + " init --admin NAME'";
}

/// The database of a command that works on one made by init: a missing file
/// is a mistyped name, never a new database.
std::unique_ptr<Database> openExistingDatabase(const std::string& file)
{
    // This has to come before openDatabase(), which makes a missing file, as init relies on.
    if (!fileExists(file))
        throw std::runtime_error("--database " + file + ": no such database; make one with "
                                 + initCommand(file));
    return openDatabase(file);
}

/// Removes a database file and SQLite's files beside it.
void removeDatabaseFiles(const std::string& file)
{
    // The empty suffix is the database file itself. Results are ignored because some of these
    // files usually do not exist.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        ::unlink((file + suffix).c_str());
}

/// Refuses a file named by `option` that is missing or unreadable, before
/// anything starts, with a message that names it.
void requireReadableFile(const char* option, const std::optional<std::string>& file)
{
    // An option that was not given passes. Otherwise errno still holds the failure of access()
    // when the reason is chosen below.
    if (!file || ::access(file->c_str(), R_OK) == 0)
        return;
    const std::string reason = errno == ENOENT ? "the file is missing" : std::strerror(errno);
    throw std::runtime_error(std::string(option) + " " + *file + ": " + reason);
}

// Both refusals return 1 after their own message; storage failures leave as exceptions. The caller
// may pass a database that exists already, to which a further administrator is added under a new
// name.
int initialize(Database& db, const PasswordHasher& hasher, const Options& options)
{
    std::string password = readPassword("Password for " + options.admin + ": ");
    if (password.empty()) {
        std::cerr << "mivexd: init needs a password, one line on standard input\n";
        return 1;
    }
    UserProfile profile;
    profile.role = static_cast<int>(Role::Administrator);
    // The password is hashed before it reaches the store. A name already taken comes back as a
    // status, not as an exception.
    if (UserStore(db).add(options.admin, hasher.hash(password), profile) == Status::AlreadyExists) {
        std::cerr << "mivexd: the account " << options.admin << " exists already\n";
        return 1;
    }
    std::cout << "mivexd: database " << options.database << " ready, administrator "
              << options.admin << "\n";
    return 0;
}

/// init on a file that was not there before leaves nothing behind when it
/// fails.
int initializeNew(const PasswordHasher& hasher, const Options& options)
{
    // Must be asked before openDatabase() makes the file; afterwards the answer would say nothing
    // about who made it.
    const bool existed = fileExists(options.database);
    int status = 1;
    try {
        // The Database is a temporary that dies at the end of this statement, or while an
        // exception unwinds. Either way it is gone before removeDatabaseFiles() deletes its files.
        status = initialize(*openDatabase(options.database), hasher, options);
    } catch (...) {
        // After the cleanup the exception goes on to main(), which prints it and returns 1.
        if (!existed)
            removeDatabaseFiles(options.database);
        throw;
    }
    if (status != 0 && !existed)
        removeDatabaseFiles(options.database);
    return status;
}

/// The demo accounts' passwords are published: they go only into a database
/// that holds nothing but its administrators, unless --force says so.
int seedDemo(Database& db, const PasswordHasher& hasher, const Options& options)
{
    UserStore users(db);
    // After init both counts are 1 and seeding goes ahead. Once a single account of another role
    // exists, accounts exceed administrators and the guard below stops.
    const std::size_t accounts = users.list().size();
    const auto administrators =
        static_cast<std::size_t>(users.countWithRole(static_cast<int>(Role::Administrator)));
    // Checked apart from the accounts, since seeding replaces this record even where only
    // administrators exist.
    const bool hasRecord = VersionStore(db).get("Tessamix").has_value();
    if (!options.force && (accounts > administrators || hasRecord)) {
        std::cerr << "mivexd: --database " << options.database << " holds "
                  << (accounts > administrators ? "accounts" : "a version record of Tessamix")
                  << " already; seed-demo adds the accounts anna and ben, whose passwords are "
                     "published, and replaces the version record of Tessamix: give --force if "
                     "it is a demo database\n";
        return 1;
    }
    std::cout << "mivexd: " << seedDemoData(db, hasher) << "\n";
    return 0;
}

/// serve needs a database that init made: one with an administrator.
void requireAdministrator(Database& db, const std::string& file)
{
    if (UserStore(db).countWithRole(static_cast<int>(Role::Administrator)) == 0)
        throw std::runtime_error("--database " + file + " has no administrator; make one with "
                                 + initCommand(file));
}

int backup(const Options& options)
{
    if (!fileExists(options.database))
        throw std::runtime_error("--database " + options.database + ": no such database");
    try {
        // The prefixes add up: a target that exists is reported as "mivexd: backup: copy.db: File
        // exists", the first part coming from main().
        backupDatabaseFile(options.database, options.backupFile);
    } catch (const StorageError& e) {
        throw std::runtime_error(std::string("backup: ") + e.what());
    }
    std::cout << "mivexd: database " << options.database << " copied to " << options.backupFile
              << " (integrity checked)\n";
    return 0;
}

/// Sends the log (descriptor 2) to `file`, appended; made for SIGHUP after
/// a rotation too.
void openLogFile(const std::string& file)
{
    // The new file is opened before descriptor 2 is touched, so a failure leaves the old log in
    // use, which reload() relies on. O_APPEND puts each write at the current end; the mode applies
    // only when the file is created, less the umask.
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0)
        throw std::runtime_error("--log-file " + file + ": " + std::strerror(errno));
    // Buffered text still belongs to the old log. dup2() then swaps descriptor 2 in one step, so
    // other threads write to either the old file or the new one.
    std::fflush(stderr);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
}

/// Becomes the account `name`, its groups included, for good.
void becomeUser(const std::string& name)
{
    // getpwnam() returns null both for an unknown name and for a failed lookup. Clearing errno
    // first keeps an older error from being reported as the reason.
    errno = 0;
    const passwd* account = ::getpwnam(name.c_str());
    if (!account)
        throw std::runtime_error("--user " + name + ": "
                                 + (errno ? std::strerror(errno) : "no such account"));
    // Copied out because the record lies in static storage that later account lookups may
    // overwrite.
    const uid_t uid = account->pw_uid;
    const gid_t gid = account->pw_gid;
    // The order is essential: setting the groups and the group ID needs root, which setuid() gives
    // up, so it comes last. The chain stops at the first failure, whose errno is reported.
    if (::initgroups(name.c_str(), gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
        throw std::runtime_error("--user " + name + ": " + std::strerror(errno));
    // This call has to fail. Success means that root can be regained; `--user root` is refused
    // here for the same reason.
    if (::setuid(0) == 0)
        throw std::runtime_error("--user " + name + ": root privileges could be regained");
}

/// Writes the file whole or not at all, so that a reader never sees half.
void writePortFile(const std::string& file, int port)
{
    // The temporary file lies beside the target, hence on the same file system, where rename()
    // replaces the target in one step.
    std::string temporary = file + ".tmp";
    {
        // The inner block closes the stream before the rename.
        std::ofstream out(temporary, std::ios::trunc);
        out << port << "\n";
        // Flushing brings out write errors such as a full disk. A failed open shows here too, as
        // the stream stays in its failed state.
        if (!out.flush())
            throw std::runtime_error("cannot write " + temporary);
    }
    std::filesystem::rename(temporary, file);
}

/// The settings that SIGHUP changes in a running service, and what it says
/// about those that need a restart.
class Reloader
{
public:
    // The server is held by reference and must outlive this object; serve() ensures that by
    // declaring it first.
    Reloader(std::vector<std::string> arguments, ServeOptions running, Server& server)
        : arguments_(std::move(arguments)), running_(std::move(running)), server_(server)
    {
    }

    // Parses the original command line again, and with it the configuration file. If that fails,
    // nothing changes. Otherwise the log file and the certificate are handled independently, so
    // one failing does not hold back the other, and a single log line tells the outcome of all.
    void reload()
    {
        Options options;
        try {
            options = parseCommandLine(arguments_);
        } catch (const std::exception& e) {
            logLine(std::string("mivexd: SIGHUP: the configuration stays as it was: ") + e.what());
            return;
        }
        std::vector<std::string> done;
        std::vector<std::string> failed;
        const ServeOptions& wanted = options.serve;
        // Reopened even when the name is unchanged: after a rotation descriptor 2 still points to
        // the renamed file.
        if (wanted.logFile) {
            try {
                openLogFile(*wanted.logFile);
                running_.logFile = wanted.logFile;
                done.push_back("log file reopened");
            } catch (const std::exception& e) {
                failed.push_back(e.what());
            }
        }
        // Only a certificate can be replaced by another one in a running service. Turning TLS on
        // or off is left to restartNeeded().
        if (wanted.tlsCertificate && running_.tlsCertificate) {
            try {
                // The key is dereferenced whenever there is a certificate, so the two must come as
                // a pair from parseCommandLine().
                server_.reloadTls(*wanted.tlsCertificate, *wanted.tlsKey);
                // running_ follows only after reloadTls() has returned without throwing, so it
                // describes what is in use.
                running_.tlsCertificate = wanted.tlsCertificate;
                running_.tlsKey = wanted.tlsKey;
                done.push_back("TLS certificate " + *wanted.tlsCertificate + " loaded");
            } catch (const std::exception& e) {
                failed.push_back(std::string(e.what()) + ", the certificate in use stays");
            }
        }
        if (!options.configFile.empty())
            done.push_back("configuration " + options.configFile + " read");
        // Comes after the steps above, which bring running_ up to date; asked earlier, it would
        // compare with outdated values.
        std::string restart = restartNeeded(wanted);
        std::string text = "mivexd: SIGHUP: ";
        // A full line reads "mivexd: SIGHUP: log file reopened, configuration c.conf read;
        // changed, taking effect at the next start: threads, user".
        for (std::size_t i = 0; i < done.size(); ++i)
            text += (i ? ", " : "") + done[i];
        if (done.empty())
            text += "nothing to reload";
        for (const auto& failure : failed)
            text += "; " + failure;
        if (!restart.empty())
            text += "; changed, taking effect at the next start: " + restart;
        // Written last, so after a rotation it lands in the new log file.
        logLine(text);
    }

private:
    // Compares with what runs now, not with the last file read. As running_ keeps its old values
    // for these settings, a pending change is named again at each SIGHUP until the restart. A new
    // setting that cannot change live needs a line here.
    std::string restartNeeded(const ServeOptions& wanted) const
    {
        std::string names;
        const auto note = [&](bool changed, const char* name) {
            if (changed)
                names += (names.empty() ? "" : ", ") + std::string(name);
        };
        note(wanted.listen.text() != running_.listen.text(), "listen");
        note(wanted.sessionTimeoutSeconds != running_.sessionTimeoutSeconds, "session-timeout");
        note(wanted.downloads != running_.downloads, "downloads");
        note(wanted.threads != running_.threads, "threads");
        note(wanted.maxRequestBytes != running_.maxRequestBytes, "max-request-bytes");
        note(wanted.headTimeout != running_.headTimeout, "head-timeout");
        note(wanted.bodyTimeout != running_.bodyTimeout, "body-timeout");
        note(wanted.ioTimeout != running_.ioTimeout, "io-timeout");
        note(wanted.idleTimeout != running_.idleTimeout, "idle-timeout");
        note(wanted.maxConnections != running_.maxConnections, "max-connections");
        note(wanted.stopTimeout != running_.stopTimeout, "stop-timeout");
        note(wanted.minDownloadRate != running_.minDownloadRate, "min-download-rate");
        note(wanted.minBodyRate != running_.minBodyRate, "min-body-rate");
        note(wanted.addressLoginFailures != running_.addressLoginFailures,
             "address-login-failures");
        note(wanted.wrongTokensPerMinute != running_.wrongTokensPerMinute,
             "wrong-tokens-per-minute");
        note(wanted.penaltyExempt != running_.penaltyExempt, "penalty-exempt");
        note(wanted.user != running_.user, "user");
        // A new name has been dealt with by reopening. Only dropping the option waits for a
        // restart, as descriptor 2 no longer leads to the original output.
        note(wanted.logFile != running_.logFile && !wanted.logFile, "log-file");
        // Only presence is compared; another path is a matter for reloadTls().
        note(wanted.tlsCertificate.has_value() != running_.tlsCertificate.has_value(), "tls-cert");
        return names;
    }

    const std::vector<std::string> arguments_;
    ServeOptions running_;
    Server& server_;
};

PenaltyLimits penaltyLimits(const ServeOptions& options)
{
    PenaltyLimits limits;
    limits.failuresPerAddress = options.addressLoginFailures;
    limits.wrongTokensPerMinute = options.wrongTokensPerMinute;
    // The options keep the blocks as text, which restartNeeded() can compare directly; they are
    // parsed here for use.
    for (const auto& block : options.penaltyExempt)
        limits.exempt.push_back(AddressBlock::parse(block));
    return limits;
}

// Runs the service until a signal stops it and returns the exit status. The order of steps
// matters: signals are blocked before threads start, sockets open before privileges go, and the
// port is announced once it is known.
int serve(Database& db, const PasswordHasher& hasher, const Options& all,
          const std::vector<std::string>& arguments)
{
    const ServeOptions& options = all.serve;
    // Writes to a peer that has gone must fail, not kill the process; TLS
    // writes do not go through the MSG_NOSIGNAL sends.
    ::signal(SIGPIPE, SIG_IGN);
    // Comes before the log file is opened, so this refusal still reaches the standard error of the
    // caller.
    requireAdministrator(db, all.database);
    if (options.logFile)
        openLogFile(*options.logFile);
    // SIGINT and SIGTERM are taken by sigwait below, and SIGHUP; every
    // thread started from here on inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    // A blocked signal stays pending, so a SIGTERM during the start is not lost but taken once the
    // service waits for it.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    // Declaration order is lifetime here: the later objects refer to the earlier ones, and
    // destruction in reverse order takes the server down first.
    SessionTable sessions{std::chrono::seconds(options.sessionTimeoutSeconds)};
    SourcePenalties penalties(penaltyLimits(options));
    DeviceManager devices(db, sessions, hasher, penalties);
    Repository repository(db, sessions, hasher, &penalties);
    std::optional<DownloadDirectory> downloads;
    if (options.downloads)
        downloads.emplace(*options.downloads);
    // Without --downloads the pointer is null. Otherwise it points into the optional, which must
    // not be filled again while the server lives.
    Services services{devices,
                      repository,
                      penalties,
                      downloads ? &*downloads : nullptr,
                      static_cast<std::uint64_t>(options.minDownloadRate),
                      options.idleTimeout,
                      options.publicUrl.value_or("")};
    services.database = &db;
    services.sessions = &sessions;

    Server server(serverSettings(options), services);
    server.start();

    if (!db.migrationBackup().empty())
        logLine("mivexd: the database was migrated to schema version "
                + std::to_string(db.schemaVersion()) + "; the file as it was is in "
                + db.migrationBackup());
    // The sockets and files are open: the rest needs no privileges.
    if (options.user)
        becomeUser(*options.user);
    else if (::geteuid() == 0)
        logLine("mivexd: running as root; --user NAME runs the service as an account without "
                "privileges");

    ListenAddress bound = options.listen;
    // Port 0 in --listen lets the system choose a free port, so the real one is known only after
    // start().
    bound.port = server.port();
    // Written after becomeUser(), so with --user that account needs write access to the directory.
    if (options.portFile)
        writePortFile(*options.portFile, bound.port);
    // std::endl flushes, so a parent process reading through a pipe gets the line at once.
    std::cout << "mivexd listening on " << (server.usesTls() ? "https://" : "http://")
              << bound.text() << std::endl;

    Reloader reloader(arguments, options, server);
    // Stays here while the service runs; SIGHUP leads to reload(), and the result becomes the exit
    // status.
    return stopOnSignal(server, signals, [&] { reloader.reload(); });
}

int run(const Options& options, const std::vector<std::string>& arguments)
{
    // Zero or less selects the default count.
    PasswordHasher hasher(options.pbkdf2Iterations > 0 ? options.pbkdf2Iterations
                                                       : PasswordHasher::kDefaultIterations);
    switch (options.command) {
    case Options::Command::Init:
        return initializeNew(hasher, options);
    case Options::Command::SeedDemo:
        // The temporary Database lives until seedDemo() has returned; the same holds for serve()
        // below.
        return seedDemo(*openExistingDatabase(options.database), hasher, options);
    case Options::Command::Backup:
        return backup(options);
    case Options::Command::Serve:
        // The files named on the command line first: they are the likelier typo.
        requireReadableFile("--tls-cert", options.serve.tlsCertificate);
        requireReadableFile("--tls-key", options.serve.tlsKey);
        return serve(*openExistingDatabase(options.database), hasher, options, arguments);
    // main() answers these two before it calls run().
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
    // Leaves out the program name. The list is kept as given because the Reloader parses it again.
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    Options options;
    try {
        options = parseCommandLine(arguments);
    } catch (const UsageError& e) {
        // Status 2 marks a wrong command line, 1 a command that failed.
        std::cerr << "mivexd: " << e.what() << "\n(see mivexd --help)\n";
        return 2;
    }
    if (options.command == Options::Command::Help) {
        std::cout << usageText();
        return 0;
    }
    if (options.command == Options::Command::Version) {
        // MIVEXD_VERSION has to be a string literal, as it is joined with its neighbours at
        // compile time.
        std::cout << "mivexd " MIVEXD_VERSION "\n";
        return 0;
    }
    try {
        return run(options, arguments);
    } catch (const std::exception& e) {
        std::cerr << "mivexd: " << e.what() << "\n";
        return 1;
    }
}
