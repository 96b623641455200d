#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zel::mivexd {

/// A command line that cannot be followed; the text says why.
class UsageError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// The default of `--threads`: one worker per core. A worker only computes
/// a reply (the polling thread does all the waiting for clients, and reads
/// run on database connections of their own), so more would only queue for
/// the cores.
int defaultThreadCount();

struct ListenAddress
{
    std::string host = "127.0.0.1";
    int port = 8080;

    /// "host:port", with brackets around an IPv6 address.
    std::string text() const;
};

/// "ADDR:PORT" or "[IPv6]:PORT"; port 0 asks for a free port.
ListenAddress parseListenAddress(const std::string& text);

struct ServeOptions
{
    ListenAddress listen;
    int sessionTimeoutSeconds = 60;
    std::optional<std::string> tlsCertificate;
    std::optional<std::string> tlsKey;
    std::optional<std::string> downloads;
    std::optional<std::string> portFile;
    int threads = defaultThreadCount();
    std::uint64_t maxRequestBytes = 64u * 1024 * 1024;
    // Bounds on what a client may cost (seconds unless named otherwise).
    int headTimeout = 10;  ///< TLS handshake and request head
    int bodyTimeout = 30;  ///< request body
    int ioTimeout = 10;    ///< one read or write
    int idleTimeout = 120; ///< kept-alive connection without a request
    int maxConnections = 256;
    int stopTimeout = 10;       ///< requests in progress when stopping
    int minDownloadRate = 1024; ///< bytes per second, over each --io-timeout
    int minBodyRate = 1024;     ///< bytes per second of a request body, over each --io-timeout
    // Penalties by source address (see SourcePenalties).
    int addressLoginFailures = 20;
    int wrongTokensPerMinute = 100;
    std::vector<std::string> penaltyExempt; ///< addresses and blocks shared by many clients
    /// The account to run as once sockets and files are open.
    std::optional<std::string> user;
    /// The log goes to this file (appended, reopened on SIGHUP) instead of
    /// standard error.
    std::optional<std::string> logFile;
    /// The address of the service that the served WSDL names, instead of
    /// the one each request came to (behind a proxy, say).
    std::optional<std::string> publicUrl;
};

struct Options
{
    enum class Command { Serve, Init, SeedDemo, Backup, Help, Version };

    Command command = Command::Serve;
    std::string database;
    std::string admin;        ///< account made by init
    int pbkdf2Iterations = 0; ///< 0: the default
    bool force = false;       ///< seed-demo into a database that has accounts
    std::string backupFile;   ///< where backup writes its copy
    /// The configuration file read (empty: none).
    std::string configFile;
    ServeOptions serve;
};

/// The configuration file used when --config names none, if it exists.
inline constexpr const char* kDefaultConfigFile = "/etc/mivexd/mivexd.conf";

/// One `name = value` setting of a configuration file.
struct ConfigSetting
{
    std::string name; ///< the long option without its dashes
    std::string value;
    int line = 0;
};

/// Reads the text of a configuration file: one `name = value` a line,
/// blank lines and lines beginning with `#` left out. Throws UsageError
/// naming `file` and the line.
std::vector<ConfigSetting> parseConfigText(const std::string& text, const std::string& file);

/// Reads the arguments after the program name, and the configuration file
/// (--config FILE, or `defaultConfig` when that exists) under them: an
/// option on the command line wins over the file. Each command takes only
/// its own options. Throws UsageError.
Options parseCommandLine(const std::vector<std::string>& arguments,
                         const std::string& defaultConfig = kDefaultConfigFile);

std::string usageText();

} // namespace zel::mivexd
