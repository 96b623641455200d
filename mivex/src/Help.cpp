/*
 * Builds the two help texts as strings and leaves the printing to the caller. generalHelp joins
 * fixed blocks with two tables filled at run time, the operations and the failure statuses, so the
 * order of the code is the order on the screen. operationHelp works from one Signature: the
 * properties of its parameters decide what enters the usage line, which section a parameter stands
 * in and which closing remarks appear. Limits, statuses and input order are typed out in the texts
 * and have to follow the code that acts on them.
 */
#include "Help.h"

#include "Arguments.h"
#include "Column.h"

#include <algorithm>

namespace zel::mivex::cli {

namespace {

std::string upper(std::string text)
{
    // std::toupper is defined for EOF and the values of unsigned char, so the lambda takes each
    // character as unsigned char; a negative char passed straight on would be undefined behaviour.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

std::string synopsis(const Signature& operation)
{
    std::string line = "Usage: mivex [options] " + operation.name;
    // positionalInputs leaves out byte inputs and passwords, so the usage line does not ask for
    // them as words. A positional parameter role shows as ROLE.
    for (const auto& parameter : operation.positionalInputs())
        line += " " + upper(parameter.name);
    return line + "\n";
}

// Explanations start after 28 characters, which is also where generalHelp puts the operation
// summaries (2 + 26), and continuation lines are indented to match. Backslashes are doubled for
// C++: four in the source print as two, the escape that backslashEscape gives for one.
constexpr const char* optionsText =
    "Connection options:\n"
    "  --url URL                 the service, http://HOST:PORT or https://HOST:PORT;\n"
    "                            without it the MIVEX_URL environment variable\n"
    "  --user NAME               open the session with this account (default: anonymous)\n"
    "  --password-stdin          read the password of --user as the first line of\n"
    "                            standard input, and the operation's passwords\n"
    "                            (addUser, setUserPassword) from the lines after it;\n"
    "                            without it they are asked for on the terminal,\n"
    "                            without echo\n"
    "  --proxy HOST:PORT         send every request through this HTTP proxy\n"
    "  --proxy-user NAME         account on the proxy\n"
    "  --proxy-password-stdin    read the proxy password from the next line of standard\n"
    "                            input (after the --user password when both are read\n"
    "                            there); without it it is asked for on the terminal\n"
    "  --system-proxy            use the desktop's proxy settings instead of --proxy\n"
    "  --ca-file FILE            trust the CA certificates of this PEM file for https,\n"
    "                            instead of the system's\n"
    "  --ca-dir DIR              trust the CA certificates of this directory (OpenSSL\n"
    "                            hashed names), instead of the system's\n"
    "\n"
    "Input and output:\n"
    "  --json                    print the result as one JSON object; without it one\n"
    "                            'name: value' line per output, a backslash, line end,\n"
    "                            carriage return or tab in a value written \\\\, \\n, \\r\n"
    "                            or \\t (printf '%b' reads it back)\n"
    "  --output FILE             write downloaded bytes to FILE; without it, or with\n"
    "                            '--output -', they go to standard output, which must\n"
    "                            not be a terminal and then holds nothing else (with\n"
    "                            '-' the other outputs go to standard error)\n"
    "  --input FILE              read uploaded bytes from FILE; without it they are the\n"
    "                            rest of standard input (after any password lines)\n"
    "  --help                    this help; 'mivex OPERATION --help' describes one\n"
    "                            operation\n"
    "  --version                 the program's version\n"
    "  -v, --verbose             show the steps of the exchange on standard error, as\n"
    "                            diagnose does: the way to the session (address,\n"
    "                            resolution, TCP, proxy, TLS, HTTP, device, session),\n"
    "                            the operation and the close, each with what happened\n"
    "                            and how long it took (never a secret)\n"
    "  -q, --quiet               print nothing but the result: no failure messages or\n"
    "                            hints (the exit status still tells), no progress line\n"
    "  --profile NAME            take the settings of section [NAME] of the\n"
    "                            configuration file over those of [default]\n"
    "\n"
    "Only the result goes to standard output; messages, and a progress line for\n"
    "long transfers when standard error is a terminal, go to standard error. With\n"
    "--json a failed connection or exchange prints one object,\n"
    "{\"operation\":...,\"failure\":{\"kind\":...,\"exitStatus\":...,\"text\":...,\"hint\":...}}."
    "\n";

// The ranges must not overlap: service statuses 1 to 114 become 11 to 124, which leaves 125 for
// the others and stays below the 126 and up that shells use. The text stops at a colon because
// generalHelp appends the rows for 200+K right after it.
constexpr const char* exitText =
    "Exit status:\n"
    "  0       the service answered MIVEX-SUCCESS\n"
    "  1       a file could not be read or written\n"
    "  2       wrong usage (nothing was sent)\n"
    "  10+N    the service answered status N (1 to 114), named on standard error:\n"
    "          11 MIVEX-DATABASEERROR, 12 MIVEX-NOTFOUND, 13 MIVEX-TARGETNOTFOUND,\n"
    "          14 MIVEX-ALREADYEXISTS, 15 MIVEX-ACCESSDENIED, 16 MIVEX-DATAERROR,\n"
    "          17 MIVEX-FORMATERROR\n"
    "  125     the service answered a status outside 1 to 114\n"
    "  200+K   no session could be opened or the exchange failed, for cause K; the\n"
    "          cause and a hint are named on standard error. 'mivex diagnose' walks\n"
    "          the way to the service step by step (--product NAME: the product\n"
    "          asked for, default Tessamix):\n";

constexpr const char* filesText =
    "\n"
    "Files:\n"
    "  $XDG_CONFIG_HOME/mivex/config (without XDG_CONFIG_HOME ~/.config/mivex/config),\n"
    "  in INI form: a [default] section and one section per profile (--profile NAME),\n"
    "  with the keys url, user, ca-file, ca-dir, proxy and proxy-user, named as the\n"
    "  options; '#' begins a comment line. MIVEX_URL and the options win over it.\n"
    "  Passwords never stand in it.\n";

// Takes the place of the kind's description in operationHelp; a password is a Text input, and its
// kind alone would not tell it from a word to type.
constexpr const char* secretText = "password, not an argument: read like --password-stdin";

} // namespace

/// What a parameter means where its kind does not say it all.
std::string parameterNote(const std::string& name)
{
    // Notes begin with a semicolon because operationHelp appends them to a description. The match
    // is by name alone, so a note appears for an input of that name in whichever operation has
    // one.
    if (name == "role")
        return "; 1 reader, 2 author, 9 administrator";
    if (name == "doit")
        return "; passed on to the service as it is (the reference service mivexd "
               "accepts it and does nothing with it)";
    return {};
}

std::string generalHelp(const std::vector<Signature>& operations,
                        const std::vector<FailureStatusLine>& failures)
{
    std::string text =
        "Usage: mivex [options] OPERATION [ARGUMENTS...]\n"
        "Runs one operation of a Mivex repository service and prints its result.\n"
        "Arguments follow the operation in the order 'mivex OPERATION --help' shows;\n"
        "paths are written a/b/c.\n\n";
    text += optionsText;
    text += "\nOperations:\n";
    // Two spaces at least between the columns: the manual page is made from
    // this text and takes a single space for a line that goes on.
    constexpr std::size_t width = 26;
    // A name may have at most 24 characters to keep the two spaces in a column of 26.
    for (const auto& operation : operations)
        text += "  " + padded(operation.name, width) + operation.summary + "\n";
    // diagnose gets its row by hand and not from the list; an entry of that name in operations
    // would show it twice.
    text += "  " + padded("diagnose", width) + "Checks the way to the service layer by layer.\n";
    text += "\n";
    text += exitText;
    // Two spaces and a status column of 8 line these rows up with those of exitText. With the
    // default empty list the heading for 200+K stands without rows.
    for (const auto& failure : failures)
        text += "  " + padded(std::to_string(failure.status), 8) + failure.kind + ": "
                + failure.cause + "\n";
    text += filesText;
    return text;
}

std::string operationHelp(const Signature& operation)
{
    std::string text = synopsis(operation) + operation.summary + "\n";
    const auto section = [&](const char* title, Direction direction) {
        // The lines are gathered first so that the title appears only when at least one parameter
        // has this direction.
        std::string lines;
        // Inputs typed as words are in capitals, as in the usage line; byte inputs, passwords and
        // outputs keep their own spelling. A positional role thus reads ROLE, then its kind, then
        // "; 1 reader, 2 author, 9 administrator". An output of the same name gets no note.
        for (const auto& parameter : operation.parameters)
            if (parameter.direction == direction)
                lines += "  "
                         + padded(direction == Direction::Input && parameter.isPositional()
                                      ? upper(parameter.name)
                                      : parameter.name,
                                  16)
                         + (parameter.secret ? secretText : describeKind(parameter.kind, direction))
                         + (direction == Direction::Input ? parameterNote(parameter.name) : "")
                         + "\n";
        if (!lines.empty())
            text += std::string("\n") + title + ":\n" + lines;
    };
    section("Arguments", Direction::Input);
    section("Outputs", Direction::Output);
    if (!operation.hasOutputs())
        text += "\nPrints nothing on success.\n";
    // List outputs are printed as columns: one list gives one entry per line, two give two columns
    // with a tab between them. Without a list output neither remark is added.
    if (operation.listOutputCount() == 1)
        text += "\nPrints one line per entry.\n";
    if (operation.listOutputCount() > 1)
        text += "\nPrints one line per entry, the lists side by side, separated by tabs.\n";
    if (!operation.secretInputs().empty())
        text += "\nPasswords are not arguments: with --password-stdin they are the next lines\n"
                "of standard input (after the account's and the proxy's), in the order above;\n"
                "otherwise they are asked for on the terminal, without echo.\n";
    // 223 is the status that exitStatusForFailure gives for RequestTooLarge, written out as text,
    // and the sizes repeat those in hintFor; a change there has to be made here too.
    if (operation.hasBytes(Direction::Input))
        text += "\nThe service refuses a request over its size limit (HTTP 413, exit status\n"
                "223): mivexd takes requests up to --max-request-bytes, 64 MiB by default,\n"
                "which holds a model of up to about 48 MiB, since the bytes travel in\n"
                "base64.\n";
    if (operation.hasBytes(Direction::Output))
        text += "\nWhen the bytes go to standard output, nothing else is printed there;\n"
                "use --output FILE to see the other outputs.\n";
    return text;
}

} // namespace zel::mivex::cli
