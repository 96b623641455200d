/*
 * Collects the settings of a run from three sources and checks that they fit together. Precedence
 * comes from the order of calls: parseCommandLine first, then useEnvironment, then useConfigFile,
 * because the later two fill only what is still open. One table of option rules drives the
 * parsing, the suggestions and the configuration keys, so a value from the file passes through the
 * same code as one typed as an option. checkConnectionOptions belongs after all sources, since it
 * judges the combined result and names the URL's origin in its message.
 */
#include "CommandLine.h"

#include "Errors.h"
#include "Suggestion.h"

#include "zel/webservice/Url.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

namespace zel::mivex::cli {

namespace {

// One option as the parser sees it. `name` includes its dashes and is compared whole; `apply`
// receives an empty string when `takesValue` is false.
struct OptionRule
{
    const char* name;
    bool takesValue;
    std::function<void(CommandLine&, const std::string&)> apply;
};

// The table is built on the first call and lives until the program ends, so the pointers that
// findRule returns stay valid. A short form is a row of its own and must set the same field as its
// long form.
const std::vector<OptionRule>& optionRules()
{
    static const std::vector<OptionRule> rules = {
        {"--url", true, [](CommandLine& c, const std::string& v) { c.url = v; }},
        {"--user", true, [](CommandLine& c, const std::string& v) { c.user = v; }},
        {"--password-stdin", false,
         [](CommandLine& c, const std::string&) { c.passwordFromStdin = true; }},
        {"--proxy", true,
         [](CommandLine& c, const std::string& v) { parseProxy(v, c.proxyHost, c.proxyPort); }},
        {"--proxy-user", true, [](CommandLine& c, const std::string& v) { c.proxyUser = v; }},
        {"--proxy-password-stdin", false,
         [](CommandLine& c, const std::string&) { c.proxyPasswordFromStdin = true; }},
        {"--system-proxy", false, [](CommandLine& c, const std::string&) { c.systemProxy = true; }},
        {"--ca-file", true, [](CommandLine& c, const std::string& v) { c.caFile = v; }},
        {"--ca-dir", true, [](CommandLine& c, const std::string& v) { c.caDirectory = v; }},
        {"--json", false, [](CommandLine& c, const std::string&) { c.json = true; }},
        {"--product", true, [](CommandLine& c, const std::string& v) { c.product = v; }},
        {"--output", true, [](CommandLine& c, const std::string& v) { c.outputFile = v; }},
        {"--input", true, [](CommandLine& c, const std::string& v) { c.inputFile = v; }},
        {"--help", false, [](CommandLine& c, const std::string&) { c.help = true; }},
        {"-h", false, [](CommandLine& c, const std::string&) { c.help = true; }},
        {"--version", false, [](CommandLine& c, const std::string&) { c.version = true; }},
        {"--verbose", false, [](CommandLine& c, const std::string&) { c.verbose = true; }},
        {"-v", false, [](CommandLine& c, const std::string&) { c.verbose = true; }},
        {"--quiet", false, [](CommandLine& c, const std::string&) { c.quiet = true; }},
        {"-q", false, [](CommandLine& c, const std::string&) { c.quiet = true; }},
        {"--profile", true, [](CommandLine& c, const std::string& v) { c.profile = v; }},
    };
    return rules;
}

// Returns null for an unknown name. Only exact names match, so an abbreviation such as "--pass" is
// unknown.
const OptionRule* findRule(const std::string& name)
{
    for (const auto& rule : optionRules())
        if (name == rule.name)
            return &rule;
    return nullptr;
}

bool looksLikeOption(const std::string& word)
{
    // A lone "--" is too short to count here, and neither "-" nor "-5" is an option, so both can
    // serve as arguments.
    return word == "-h" || word == "-v" || word == "-q"
           || (word.size() > 2 && word.compare(0, 2, "--") == 0);
}

std::string trimmed(const std::string& text)
{
    // The carriage return is in the set because getline leaves it at the end of each line of a
    // file with CRLF endings.
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

/// The keys of the configuration file: options that name where and how to
/// connect, never a secret.
const char* const kConfigKeys[] = {"url", "user", "ca-file", "ca-dir", "proxy", "proxy-user"};

/// Whether the command line (or MIVEX_URL) left the setting of `key` open.
bool unset(const CommandLine& c, const std::string& key)
{
    if (key == "url")
        return c.url.empty();
    if (key == "user")
        return c.user.empty();
    if (key == "ca-file")
        return !c.caFile;
    if (key == "ca-dir")
        return !c.caDirectory;
    // Choosing the system's proxy also settles this key; a proxy from the file would otherwise
    // clash with it in checkConnectionOptions.
    if (key == "proxy")
        return c.proxyHost.empty() && !c.systemProxy;
    // Whatever has no test above is taken for proxy-user, so a new entry in kConfigKeys needs its
    // own test here.
    return c.proxyUser.empty();
}

UsageError unknownOption(const std::string& word)
{
    return UsageError("unknown option " + word + didYouMean(word, optionNames())
                      + "; see 'mivex --help'");
}

} // namespace

void parseProxy(const std::string& text, std::string& host, std::uint16_t& port)
{
    // The last colon separates the port, so "[::1]:8080" gives the host "[::1]" and the port 8080.
    const auto colon = text.rfind(':');
    const std::string portText = colon == std::string::npos ? "" : text.substr(colon + 1);
    // At most five digits reach stol, which therefore cannot overflow and throw its own exception;
    // 99999 is left to the range check below. Text that is no number becomes 0 and fails that same
    // check.
    const bool digitsOnly = !portText.empty() && portText.size() <= 5
                            && portText.find_first_not_of("0123456789") == std::string::npos;
    const long number = digitsOnly ? std::stol(portText) : 0;
    if (colon == 0 || colon == std::string::npos || number < 1 || number > 65535)
        throw UsageError("--proxy: '" + text + "' is not HOST:PORT with a port from 1 to 65535");
    // Both outputs are written only after every check, so a refused text leaves them as they were.
    host = text.substr(0, colon);
    port = static_cast<std::uint16_t>(number);
}

CommandLine parseCommandLine(const std::vector<std::string>& words)
{
    CommandLine commandLine;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // Only the first "--" is consumed; a second one is an ordinary word.
        if (!optionsEnded && word == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && looksLikeOption(word)) {
            // Only the first equals sign splits the word: "--url=a=b" is the option --url with the
            // value "a=b". Without one, substr up to npos keeps the whole word as the name.
            const auto equals = word.find('=');
            const std::string name = word.substr(0, equals);
            const OptionRule* rule = findRule(name);
            if (!rule)
                throw unknownOption(name);
            std::string value;
            // Without an equals sign the next word is the value whatever it looks like, so
            // "--output --json" names a file "--json". Stepping `i` keeps that word from being
            // read again.
            if (rule->takesValue) {
                if (equals != std::string::npos)
                    value = word.substr(equals + 1);
                else if (i + 1 < words.size())
                    value = words[++i];
                else
                    throw UsageError(name + " needs a value");
            } else if (equals != std::string::npos) {
                throw UsageError(name + " takes no value");
            }
            // Rules run in the order of the words, so the last value of a repeated option stands.
            // The proxy rule can itself throw UsageError.
            rule->apply(commandLine, value);
        } else if (commandLine.operation.empty()) {
            // Where an operation is expected, "-v" or "-1" is a mistaken
            // option rather than an operation's name.
            if (!optionsEnded && word.size() > 1 && word[0] == '-')
                throw unknownOption(word);
            commandLine.operation = word;
        } else {
            // Once the operation is known, a word such as "-5" lands here, so a negative number
            // needs no "--" before it.
            commandLine.arguments.push_back(word);
        }
    }
    return commandLine;
}

std::vector<std::string> optionNames()
{
    std::vector<std::string> names;
    for (const auto& rule : optionRules())
        names.emplace_back(rule.name);
    return names;
}

void useEnvironment(CommandLine& c, const char* (*lookup)(const char*))
{
    if (!c.url.empty())
        return;
    // A variable that is set but empty counts as absent and leaves the address to the
    // configuration file.
    if (const char* url = lookup("MIVEX_URL"); url && *url) {
        c.url = url;
        c.urlOrigin = "MIVEX_URL";
    }
}

std::string configFilePath(const char* (*lookup)(const char*))
{
    // An empty or relative XDG_CONFIG_HOME is passed over in favour of HOME.
    if (const char* config = lookup("XDG_CONFIG_HOME"); config && *config == '/')
        return std::string(config) + "/mivex/config";
    if (const char* home = lookup("HOME"); home && *home)
        return std::string(home) + "/.config/mivex/config";
    return {};
}

void useConfigText(CommandLine& c, const std::string& text, const std::string& file)
{
    // The values of [default], and over them those of the profile's section.
    std::map<std::string, std::string> defaults;
    std::map<std::string, std::string> profile;
    std::set<std::string> sections;
    std::string section;
    std::istringstream lines(text);
    std::string line;
    // The count rises in the loop header, so blank lines and comments, which `continue` past the
    // rest, still count and messages name the real line.
    for (int number = 1; std::getline(lines, line); ++number) {
        const std::string content = trimmed(line);
        const std::string where = file + ":" + std::to_string(number);
        if (content.empty() || content.front() == '#' || content.front() == ';')
            continue;
        if (content.front() == '[') {
            if (content.back() != ']' || content.size() < 3)
                throw UsageError(where + ": expected [SECTION], not \"" + content + "\"");
            section = trimmed(content.substr(1, content.size() - 2));
            // Sections are recorded apart from their keys, so a profile whose section is empty
            // still counts as present.
            sections.insert(section);
            continue;
        }
        const auto equals = content.find('=');
        if (equals == std::string::npos)
            throw UsageError(where + ": expected \"key = value\", not \"" + content + "\"");
        const std::string key = trimmed(content.substr(0, equals));
        const std::vector<std::string> keys(std::begin(kConfigKeys), std::end(kConfigKeys));
        // Keys are checked in every section, also in those this run does not use, so a misspelt
        // key is reported whichever profile is chosen.
        if (std::find(keys.begin(), keys.end(), key) == keys.end())
            throw UsageError(where + ": unknown key \"" + key + "\"" + didYouMean(key, keys));
        if (section.empty())
            throw UsageError(where + ": \"" + key + "\" stands before the first section");
        // Keys of sections other than [default] and the chosen profile are dropped here. Within
        // one section a repeated key takes its last value.
        if (section == "default")
            defaults[key] = trimmed(content.substr(equals + 1));
        else if (section == c.profile)
            profile[key] = trimmed(content.substr(equals + 1));
    }
    if (!c.profile.empty() && sections.count(c.profile) == 0)
        throw UsageError("--profile " + c.profile + ": " + file + " has no section [" + c.profile
                         + "]");
    // `profile` stays intact after the merge because the loop below asks it which section a value
    // came from.
    for (const auto& [key, value] : profile)
        defaults[key] = value;
    for (const auto& [key, value] : defaults) {
        if (!unset(c, key))
            continue;
        const std::string origin =
            file + " [" + (profile.count(key) ? c.profile : std::string("default")) + "] " + key;
        try {
            // The pointer is used without a test, so each entry of kConfigKeys needs a row in the
            // option table named with "--" before it, as "ca-file" has "--ca-file".
            findRule("--" + key)->apply(c, value);
        } catch (const UsageError& e) {
            // The option's own message speaks of "--proxy", which the user may never have typed;
            // the prefix points to the file, section and key instead.
            throw UsageError(origin + ": " + e.what());
        }
        if (key == "url")
            c.urlOrigin = origin;
    }
}

void useConfigFile(CommandLine& c, const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        // A missing file matters only when a profile was asked for. An empty name, from
        // configFilePath finding no directory, fails to open and arrives here too.
        if (!c.profile.empty())
            throw UsageError(
                "--profile " + c.profile + ": there is no configuration file "
                + (file.empty() ? std::string("(neither XDG_CONFIG_HOME nor HOME is set)") : file));
        return;
    }
    std::ostringstream text;
    // For an empty file this inserts nothing and sets the failbit of `text`, which does no harm:
    // str() still returns an empty string.
    text << in.rdbuf();
    useConfigText(c, text.str(), file);
}

bool bytesToStandardOutput(const CommandLine& c)
{
    return !c.outputFile || *c.outputFile == "-";
}

void checkConnectionOptions(const CommandLine& c, bool operationTakesPasswords)
{
    if (c.url.empty())
        throw UsageError(
            "--url (or MIVEX_URL) is required (http://HOST:PORT or https://HOST:PORT)");
    const webservice::Url url(c.url);
    if ((url.scheme() != "http" && url.scheme() != "https") || url.authority().empty())
        throw UsageError(c.urlOrigin + ": '" + url.shown()
                         + "' does not begin with http://HOST or https://HOST");
    // Without a user the password on standard input can still be meant for the operation itself,
    // which is why the caller says whether it takes passwords.
    if (c.passwordFromStdin && c.user.empty() && !operationTakesPasswords)
        throw UsageError("--password-stdin needs --user");
    if (c.systemProxy && !c.proxyHost.empty())
        throw UsageError("--system-proxy and --proxy exclude each other");
    if (!c.proxyUser.empty() && c.proxyHost.empty())
        throw UsageError("--proxy-user needs --proxy");
    if (c.proxyPasswordFromStdin && c.proxyUser.empty())
        throw UsageError("--proxy-password-stdin needs --proxy-user");
    // An optional that holds an empty string means the option was given without content, as in
    // "--ca-file=", and differs from an option not given at all. The same holds for the three
    // checks after this one.
    if (c.caFile && c.caFile->empty())
        throw UsageError("--ca-file needs a file name");
    if (c.caDirectory && c.caDirectory->empty())
        throw UsageError("--ca-dir needs a directory name");
    if (c.outputFile && c.outputFile->empty())
        throw UsageError("--output needs a file name");
    if (c.inputFile && c.inputFile->empty())
        throw UsageError("--input needs a file name");
}

} // namespace zel::mivex::cli
