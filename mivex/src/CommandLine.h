#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zel::mivex::cli {

/// What the command line asks for, before any password has been read.
struct CommandLine
{
    std::string url;
    /// Where `url` came from, for messages: "--url" or "MIVEX_URL".
    std::string urlOrigin = "--url";
    std::string user;
    bool passwordFromStdin = false;
    std::string proxyHost;
    std::uint16_t proxyPort = 0;
    std::string proxyUser;
    bool proxyPasswordFromStdin = false;
    bool systemProxy = false;
    /// Certificates to trust for https, instead of the system's.
    std::optional<std::string> caFile;
    std::optional<std::string> caDirectory;
    bool json = false;
    std::optional<std::string> outputFile;
    std::optional<std::string> inputFile;
    bool help = false;
    bool version = false;
    /// -v: the steps of the exchange on standard error, with their times.
    bool verbose = false;
    /// -q: no messages, only results (and the exit status).
    bool quiet = false;
    /// The section of the configuration file to use besides [default].
    std::string profile;
    /// The product whose version `diagnose` asks for.
    std::string product = "Tessamix";

    /// Empty when no operation was named.
    std::string operation;
    /// The words after the operation that are not options.
    std::vector<std::string> arguments;
};

/// Reads `mivex [options] OPERATION [ARGS...]`. Options may also follow the
/// operation; "--" ends them, so that later words starting with "--" are
/// arguments. Throws UsageError.
CommandLine parseCommandLine(const std::vector<std::string>& words);

/// Takes the service's address from `MIVEX_URL` (as `lookup` gives it) when
/// the command line names none: --url takes precedence.
void useEnvironment(CommandLine& commandLine, const char* (*lookup)(const char*));

/// The configuration file: $XDG_CONFIG_HOME/mivex/config, or
/// ~/.config/mivex/config without it (as `lookup` gives the variables);
/// empty when neither variable is set.
std::string configFilePath(const char* (*lookup)(const char*));

/// Fills what neither the command line nor MIVEX_URL gave from the
/// configuration `text` of `file`: its [default] section, and over it the
/// section of --profile. Keys are the long options without dashes: url, user,
/// ca-file, ca-dir, proxy, proxy-user. Throws UsageError naming the file and
/// line of a mistake, or a --profile that the file does not have.
void useConfigText(CommandLine& commandLine, const std::string& text, const std::string& file);

/// useConfigText with the file at `file` when it exists; a --profile needs it.
void useConfigFile(CommandLine& commandLine, const std::string& file);

/// Whether downloaded bytes go to standard output: no --output, or "-".
bool bytesToStandardOutput(const CommandLine& commandLine);

/// The names of all options, for suggestions and completion.
std::vector<std::string> optionNames();

/// Checks the rules between connection options (a password option needs its
/// account, or an operation that takes passwords; a proxy account needs a
/// proxy, ...). Throws UsageError.
void checkConnectionOptions(const CommandLine& commandLine, bool operationTakesPasswords = false);

/// "HOST:PORT" with a port from 1 to 65535. Throws UsageError.
void parseProxy(const std::string& text, std::string& host, std::uint16_t& port);

} // namespace zel::mivex::cli
