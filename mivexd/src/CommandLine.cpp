/*
 * Turns the argument list and an optional configuration file into one Options value, or throws
 * UsageError with a message for the user. The table in optionRules() drives both sources: it says
 * which commands take an option, whether it has a value, and how the value is checked and stored.
 * parseCommandLine first only collects the options and words, because the command and the
 * configuration file must be known before a value may be stored. It then applies the file's
 * settings, next those of the command line, and checks last what depends on several options
 * together.
 */
#include "CommandLine.h"

#include "SourcePenalties.h"

#include "ServiceDescriptions.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <thread>
#include <map>
#include <sstream>

namespace zel::mivexd {

// hardware_concurrency() may return 0 when the number is unknown, which gives 8 here. The cap
// equals the upper limit of --threads, so a machine with 300 cores gets 256.
int defaultThreadCount()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 8 : static_cast<int>(std::min(cores, 256u));
}

namespace {

// Reads a whole decimal number between low and high, both included, or throws. The message starts
// with the option's name, which parseCommandLine relies on when it puts the place in the
// configuration file there instead.
template <class Number>
Number parseNumber(const std::string& option, const std::string& text, Number low, Number high)
{
    Number value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing characters such as the "s" of "10s". from_chars itself skips
    // no blanks and takes no plus sign, so " 10", "+10" and an empty text fail too, as does a
    // number too large for the type.
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        throw UsageError(option + " needs a number from " + std::to_string(low) + " to "
                         + std::to_string(high) + ", not \"" + text + "\"");
    return value;
}

} // namespace

std::string ListenAddress::text() const
{
    bool ipv6 = host.find(':') != std::string::npos;
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// Splits host and port but does not check that the host is a valid address. Brackets are required
// around a host that contains colons, since the port could not be told apart otherwise.
ListenAddress parseListenAddress(const std::string& text)
{
    ListenAddress address;
    std::string port;
    if (!text.empty() && text.front() == '[') {
        auto close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
            throw UsageError("--listen needs [ADDRESS]:PORT, not \"" + text + "\"");
        // For "[::1]:8080" the bracket closes at index 4, so the host is the 3 characters from
        // index 1, "::1", and the port starts at index 6.
        address.host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        auto colon = text.rfind(':');
        // The first and the last colon must be the same one, which refuses "::1:8080".
        if (colon == std::string::npos || text.find(':') != colon)
            throw UsageError("--listen needs ADDRESS:PORT, not \"" + text + "\"");
        address.host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    // Catches ":8080" and "[]:8080", which both pass the checks above.
    if (address.host.empty())
        throw UsageError("--listen needs an address before the port");
    address.port = parseNumber<int>("--listen", port, 0, 65535);
    return address;
}

namespace {

/// The commands an option belongs to.
enum CommandSet : unsigned {
    // One bit for each command, so that a rule can name several with "|" and a single "&" tests
    // membership.
    kServe = 1u << 0,
    kInit = 1u << 1,
    kSeedDemo = 1u << 2,
    kBackup = 1u << 3,
    kEvery = kServe | kInit | kSeedDemo | kBackup,
};

// Help and Version have no bit of their own; parseCommandLine returns for them before it gets
// here. The switch has no default, so compilers can warn about a command that was added but not
// handled.
unsigned commandBit(Options::Command command)
{
    switch (command) {
    case Options::Command::Init:
        return kInit;
    case Options::Command::SeedDemo:
        return kSeedDemo;
    case Options::Command::Backup:
        return kBackup;
    case Options::Command::Serve:
    case Options::Command::Help:
    case Options::Command::Version:
        break;
    }
    return kServe;
}

const char* commandName(Options::Command command)
{
    switch (command) {
    case Options::Command::Init:
        return "init";
    case Options::Command::SeedDemo:
        return "seed-demo";
    case Options::Command::Backup:
        return "backup";
    case Options::Command::Serve:
    case Options::Command::Help:
    case Options::Command::Version:
        break;
    }
    return "serve";
}

// What is known about one option. The function apply gets the option's name along with the value
// so that its error messages can begin with that name; for an option without a value, the value is
// empty.
struct OptionRule
{
    unsigned commands;
    bool takesValue;
    std::function<void(Options&, const std::string& option, const std::string& value)> apply;
};

using Rules = std::map<std::string, OptionRule>;

// The one list of options, keyed by the full name with its dashes. A new entry is accepted on the
// command line at once, and in the configuration file as well if it has kServe and takes a value.
// The table is built on the first call and shared afterwards, so the functions in it must keep no
// state; they write only to the Options they are given.
const Rules& optionRules()
{
    static const Rules rules = {
        {"--database", {kEvery, true, [](Options& o, auto&, auto& v) { o.database = v; }}},
        {"--config", {kEvery, true, [](Options&, auto&, auto&) {}}},
        {"--admin", {kInit, true, [](Options& o, auto&, auto& v) { o.admin = v; }}},
        {"--force", {kSeedDemo, false, [](Options& o, auto&, auto&) { o.force = true; }}},
        {"--pbkdf2-iterations",
         {kServe | kInit | kSeedDemo, true,
          [](Options& o, auto& n, auto& v) {
              // The option's own name is passed on as n, so that the range error names it.
              o.pbkdf2Iterations = parseNumber<int>(n, v, 1, 100000000);
          }}},
        {"--listen",
         {kServe, true,
          [](Options& o, auto&, auto& v) { o.serve.listen = parseListenAddress(v); }}},
        {"--session-timeout",
         {kServe, true,
          [](Options& o, auto& n, auto& v) {
              o.serve.sessionTimeoutSeconds = parseNumber<int>(n, v, 1, 86400);
          }}},
        {"--tls-cert",
         {kServe, true, [](Options& o, auto&, auto& v) { o.serve.tlsCertificate = v; }}},
        {"--tls-key", {kServe, true, [](Options& o, auto&, auto& v) { o.serve.tlsKey = v; }}},
        {"--downloads", {kServe, true, [](Options& o, auto&, auto& v) { o.serve.downloads = v; }}},
        {"--port-file", {kServe, true, [](Options& o, auto&, auto& v) { o.serve.portFile = v; }}},
        {"--user", {kServe, true, [](Options& o, auto&, auto& v) { o.serve.user = v; }}},
        {"--log-file", {kServe, true, [](Options& o, auto&, auto& v) { o.serve.logFile = v; }}},
        {"--public-url",
         {kServe, true,
          [](Options& o, auto& n, auto& v) {
              // publicUrlProblem returns a reason or nothing. The name goes in front of the reason
              // so that a bad value from the file can be reported with its line.
              if (auto problem = publicUrlProblem(v))
                  throw UsageError(n + " " + *problem);
              o.serve.publicUrl = v;
          }}},
        {"--threads",
         {kServe, true,
          [](Options& o, auto& n, auto& v) { o.serve.threads = parseNumber<int>(n, v, 1, 256); }}},
        {"--max-request-bytes",
         {kServe, true,
          [](Options& o, auto& n, auto& v) {
              // Parsed as 64 bits because the upper limit, 4294967295, does not fit an int.
              o.serve.maxRequestBytes =
                  parseNumber<std::uint64_t>(n, v, 1024, std::numeric_limits<std::uint32_t>::max());
          }}},
        {"--head-timeout",
         {kServe, true,
          [](Options& o, auto& n, auto& v) {
              o.serve.headTimeout = parseNumber<int>(n, v, 1, 3600);
          }}},
        {"--body-timeout",
         {kServe, true,
          [](Options& o, auto& n, auto& v) {
              o.serve.bodyTimeout = parseNumber<int>(n, v, 1, 86400);
          }}},
        {"--io-timeout",
         {kServe, true,
          [](Options& o, auto& n, auto& v) {
              o.serve.ioTimeout = parseNumber<int>(n, v, 1, 3600);
          }}},
        {"--idle-timeout",
         {kServe, true,
          [](Options& o, auto& n, auto& v) {
              o.serve.idleTimeout = parseNumber<int>(n, v, 1, 86400);
          }}},
        {"--max-connections",
         {kServe, true,
          [](Options& o, auto& n, auto& v) {
              o.serve.maxConnections = parseNumber<int>(n, v, 2, 100000);
          }}},
        {"--stop-timeout",
         {kServe, true,
          [](Options& o, auto& n, auto& v) {
              o.serve.stopTimeout = parseNumber<int>(n, v, 1, 3600);
          }}},
        {"--min-download-rate",
         {kServe, true,
          [](Options& o, auto& n, auto& v) {
              // Zero is accepted for the two rates, whereas the time limits start at 1.
              o.serve.minDownloadRate = parseNumber<int>(n, v, 0, 1 << 30);
          }}},
        {"--min-body-rate",
         {kServe, true,
          [](Options& o, auto& n, auto& v) {
              o.serve.minBodyRate = parseNumber<int>(n, v, 0, 1 << 30);
          }}},
        {"--address-login-failures",
         {kServe, true,
          [](Options& o, auto& n, auto& v) {
              o.serve.addressLoginFailures = parseNumber<int>(n, v, 1, 1000000);
          }}},
        {"--wrong-tokens-per-minute",
         {kServe, true,
          [](Options& o, auto& n, auto& v) {
              o.serve.wrongTokensPerMinute = parseNumber<int>(n, v, 1, 1000000);
          }}},
        {"--penalty-exempt",
         {kServe, true,
          [](Options& o, auto& n, auto& v) {
              for (std::size_t from = 0; from <= v.size();) {
                  auto comma = std::min(v.find(',', from), v.size());
                  std::string block = v.substr(from, comma - from);
                  try {
                      // Called only for its check: the result is dropped and the text of the block
                      // is stored. The exception is turned into a UsageError, the type that
                      // parseCommandLine catches to add the origin.
                      AddressBlock::parse(block);
                  } catch (const std::invalid_argument&) {
                      throw UsageError(n + " wants addresses or blocks such as 10.0.0.0/8, not '"
                                       + block + "'");
                  }
                  o.serve.penaltyExempt.push_back(block);
                  from = comma + 1;
              }
          }}},
    };
    return rules;
}

/// An option as it was given, and where.
struct GivenOption
{
    std::string name; ///< "--listen"
    std::string value;
    std::string origin; ///< for messages: "--listen", or "FILE:LINE: listen"
};

// Reads the whole file at once, so that parseConfigText works on plain text and needs no file of
// its own.
std::string readConfigFile(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw UsageError(
            "--config " + file + ": "
            + (errno == ENOENT ? std::string("the file is missing") : std::strerror(errno)));
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Strips blanks, tabs and carriage returns at both ends, so files with CRLF line ends work. A text
// of nothing else gives an empty string; the early return is needed because find_first_not_of then
// has no position to offer.
std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

} // namespace

// Splits the text into settings and checks their names, but not their values; those are checked
// when parseCommandLine applies them. The name file is used only in messages.
std::vector<ConfigSetting> parseConfigText(const std::string& text, const std::string& file)
{
    std::vector<ConfigSetting> settings;
    std::istringstream lines(text);
    std::string line;
    // Blank and comment lines are counted too, so number matches what an editor shows.
    for (int number = 1; std::getline(lines, line); ++number) {
        const std::string content = trimmed(line);
        // Only a line that starts with "#" is a comment; a "#" later in a line stays part of the
        // value.
        if (content.empty() || content.front() == '#')
            continue;
        const std::string where = file + ":" + std::to_string(number) + ": ";
        const auto equals = content.find('=');
        if (equals == std::string::npos)
            throw UsageError(where + "expected \"name = value\", not \"" + content + "\"");
        ConfigSetting setting{trimmed(content.substr(0, equals)),
                              trimmed(content.substr(equals + 1)), number};
        // A setting must be an option of serve that takes a value, which rules out "admin" and
        // "force". "config" has the serve bit as well and needs its own test, or one file could
        // name another.
        const auto rule = optionRules().find("--" + setting.name);
        if (setting.name.empty() || rule == optionRules().end() || setting.name == "config"
            || !(rule->second.commands & kServe) || !rule->second.takesValue)
            throw UsageError(where + "unknown setting \"" + setting.name + "\"");
        settings.push_back(std::move(setting));
    }
    return settings;
}

// Does the whole job in two passes: the loop over the arguments collects, and the part after it
// checks and applies. Options may therefore stand before or after the command.
Options parseCommandLine(const std::vector<std::string>& arguments,
                         const std::string& defaultConfig)
{
    Options options;

    // Asking for help or the version wins over everything else on the line.
    for (const auto& argument : arguments)
        if (argument == "--help" || argument == "-h") {
            // Returns before anything else is checked, so the other fields, the database among
            // them, must not be relied on for Help and Version.
            options.command = Options::Command::Help;
            return options;
        }
    for (const auto& argument : arguments)
        if (argument == "--version") {
            options.command = Options::Command::Version;
            return options;
        }

    std::vector<GivenOption> given;
    std::vector<std::string> words;
    std::optional<std::string> config;
    bool commandGiven = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string argument = arguments[i];
        // The first argument without two dashes is the command, and later ones are collected as
        // words, judged once the command is known. With no such argument, the command that Options
        // starts with stays.
        if (argument.rfind("--", 0) != 0) {
            if (commandGiven) {
                words.push_back(argument);
                continue;
            }
            if (argument == "init")
                options.command = Options::Command::Init;
            else if (argument == "seed-demo")
                options.command = Options::Command::SeedDemo;
            else if (argument == "backup")
                options.command = Options::Command::Backup;
            else if (argument == "serve")
                options.command = Options::Command::Serve;
            else
                throw UsageError("unknown command \"" + argument + "\"");
            commandGiven = true;
            continue;
        }
        std::string value;
        bool inlineValue = false;
        // Accepts "--name=value" as well as "--name value". Only the first "=" splits, and the
        // argument is cut back to the bare name for the lookup.
        if (auto equals = argument.find('='); equals != std::string::npos) {
            value = argument.substr(equals + 1);
            argument.resize(equals);
            inlineValue = true;
        }
        const auto rule = optionRules().find(argument);
        if (rule == optionRules().end())
            throw UsageError("unknown option " + argument);
        if (rule->second.takesValue && !inlineValue) {
            if (i + 1 >= arguments.size())
                throw UsageError(argument + " needs a value");
            // Advancing i consumes the value, so it is not read as an option or a command, even if
            // it begins with dashes.
            value = arguments[++i];
        } else if (!rule->second.takesValue && inlineValue) {
            throw UsageError(argument + " takes no value");
        }
        // Remembered apart because the file must be read before any option is applied; the entry
        // for --config in the table does nothing. If it is given twice, the last one counts.
        if (argument == "--config")
            config = value;
        // On the command line the origin equals the name, which tells apply below to leave the
        // message as it is.
        given.push_back({argument, value, argument});
    }

    // Checked only now, since the command may come after its options, as in "--admin anna init".
    const unsigned command = commandBit(options.command);
    for (const auto& option : given)
        if (!(optionRules().at(option.name).commands & command))
            throw UsageError(option.name + " does not belong to " + commandName(options.command));
    if (options.command == Options::Command::Backup) {
        // Exactly one word is the target file; the other commands take none.
        if (words.size() != 1)
            throw UsageError("backup needs one FILE to write the copy to");
        options.backupFile = words.front();
    } else if (!words.empty()) {
        throw UsageError("unexpected argument \"" + words.front() + "\"");
    }

    // The file's settings come first, so that the command line overrides
    // them. Every setting of the file is checked; other commands than serve
    // take only the database from it.
    std::vector<GivenOption> settings;
    // The default file is optional, but one named with --config must open. The test is for
    // existence only, so a default file that exists and cannot be read is an error and is not
    // silently passed over.
    if (!config && ::access(defaultConfig.c_str(), F_OK) == 0)
        config = defaultConfig;
    if (config) {
        options.configFile = *config;
        // The dashes are put back so that the settings find their rules. The origin is built like
        // "mivexd.conf:3: threads" and replaces the option's name in messages.
        for (auto& setting : parseConfigText(readConfigFile(*config), *config))
            settings.push_back(
                {"--" + setting.name, setting.value,
                 *config + ":" + std::to_string(setting.line) + ": " + setting.name});
    }
    const auto apply = [&](const GivenOption& option) {
        try {
            optionRules().at(option.name).apply(options, option.name, option.value);
        } catch (const UsageError& e) {
            std::string reason = e.what();
            if (option.origin != option.name && reason.rfind(option.name, 0) == 0)
                reason = option.origin + reason.substr(option.name.size());
            throw UsageError(reason);
        }
    };
    for (const auto& setting : settings)
        apply(setting); // checked whatever the command
    // Starts from fresh defaults, so that of the file's settings a command such as init keeps only
    // the database. This has to come after the file's settings are applied and before the command
    // line's, or options like --admin would be lost. The command, the file names and the database
    // are carried over by hand; a new field that is set before this point needs a line here too.
    if (command != kServe) {
        Options only;
        only.command = options.command;
        only.configFile = options.configFile;
        only.backupFile = options.backupFile;
        only.database = options.database;
        options = only;
    }
    // Applied in the order given, so for an option that simply assigns its value, the last of
    // several wins.
    for (const auto& option : given)
        apply(option);

    // Tested after both sources are merged, because the database may come from either of them.
    if (options.database.empty())
        throw UsageError("--database FILE is required");
    if (options.command == Options::Command::Init && options.admin.empty())
        throw UsageError("init needs --admin NAME");
    // Compares only whether each is present, so the certificate may come from the file and the key
    // from the command line. Neither is opened here.
    if (options.serve.tlsCertificate.has_value() != options.serve.tlsKey.has_value())
        throw UsageError("--tls-cert and --tls-key go together");
    return options;
}

// A fixed text that nothing ties to optionRules(): a new option, or a changed name or default, has
// to be entered here by hand as well.
std::string usageText()
{
    return R"(Usage:
  mivexd [--database FILE] init --admin NAME   create the database and an administrator
                                               (password: one line on standard input)
  mivexd [--database FILE] seed-demo [--force] store the demo data (accounts anna and ben
                                               with published passwords: demo databases
                                               only; --force for one that has accounts)
  mivexd [--database FILE] backup FILE         copy the database, while it is served, into
                                               a new FILE (mode 0600), and check the copy
  mivexd [--database FILE] [serve] [options]   run the service

Options of every command:
  --database FILE            the SQLite database; serve and seed-demo need one that
                             init made
  --config FILE              read the settings of the service from FILE (default
                             /etc/mivexd/mivexd.conf when it exists): one
                             "name = value" a line, named as the options below without
                             their dashes ("database = ..." too), "#" comments; the
                             command line wins over it

Options of the service (serve):
  --listen ADDR:PORT         where to listen (default 127.0.0.1:8080; port 0 picks a free one)
  --session-timeout SECONDS  sessions end after this long without a request (default 60)
  --tls-cert FILE --tls-key FILE
                             serve HTTPS with this certificate (chain) and key, PEM
  --downloads DIR            serve the files of DIR by HTTP GET under /downloads/
  --port-file FILE           write the port that is listened on to FILE
  --user NAME                run as this account once the sockets and files are open
  --log-file FILE            append the log to FILE instead of standard error
  --public-url URL           the address of the service that the served WSDL names
                             (default: the address each request came to)
  --threads N                threads serving requests (default: one per core)
  --max-request-bytes N      largest request accepted (default 67108864)
  --head-timeout SECONDS     TLS handshake and request head must arrive within it (default 10)
  --body-timeout SECONDS     a request body must arrive within it (default 30)
  --io-timeout SECONDS       longest wait for one read or write (default 10)
  --idle-timeout SECONDS     kept-alive connections without a request are closed (default 120)
  --max-connections N        open connections at most (default 256)
  --stop-timeout SECONDS     how long a stop waits for requests in progress (default 10)
  --min-download-rate BYTES  a download slower than this per second is cut (default 1024)
  --min-body-rate BYTES      a request body slower than this per second is cut (default 1024)
  --address-login-failures N failed logins from one address before each further one from
                             it waits, growing (default 20; 5 per account and address)
  --wrong-tokens-per-minute N
                             unknown session tokens one address may send per minute before
                             its tokens are refused for a growing while (default 100)
  --penalty-exempt LIST      addresses or blocks shared by many clients (a NAT gateway, a
                             proxy), comma-separated: penalized per account, not as a whole

Other options:
  --pbkdf2-iterations N      PBKDF2 iterations for passwords set from now on
                             (serve, init, seed-demo; default 310000; lower only for tests)
  --help                     show this text
  --version                  show the version

On start the service prints "mivexd listening on http://ADDR:PORT" (https with
TLS) on standard output.

Signals:
  SIGINT, SIGTERM            stop: requests received are answered first; a second
                             signal stops at once
  SIGHUP                     read the configuration again, load the TLS certificate
                             and key again, reopen --log-file; a file that cannot be
                             used leaves the running configuration, and the log says
                             why

Endpoints:
  POST /                     SOAP 1.1: the device manager (zdev) and the repository
                             (tolvar)
  GET /health                200 and {"status":"ok",...} while the process runs
  GET /ready                 200 while the database answers and no stop is under way,
                             503 otherwise
  GET /metrics               counters in the Prometheus text format
  GET /wsdl/                 an index of the service descriptions: DeviceManager.wsdl,
                             Mivex.wsdl and the schemas they import, zdev.xsd and
                             tolvar.xsd, each under /wsdl/
  GET /downloads/NAME        the files of --downloads, with Range, ETag and
                             Last-Modified

Log format:
  One line per request on standard error (or --log-file),
  "TIME mivexd: PEER OPERATION OUTCOME [by ACCOUNT] N ms", one per dropped
  connection, "TIME mivexd: PEER connection dropped: WHY N ms", and one per
  start, stop or reload; TIME (ISO 8601, UTC, with milliseconds) is left out
  when standard error is the systemd journal. No password or token appears.

Exit status:
  0  success
  1  failure (database, port, TLS files, user) or a forced stop
  2  wrong command line or configuration file

Files:
  /etc/mivexd/mivexd.conf    the configuration read when --config names none
  /var/lib/mivexd/mivex.db   the database of the systemd unit
)";
}

} // namespace zel::mivexd
