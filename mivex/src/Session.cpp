/*
 * Turns the command line into what a session needs: passwords, the connection record and the
 * trusted certificates. All passwords read from standard input come from one shared
 * `StandardInput`, a line at a time, so the order of calls decides which line is which password.
 * `connectionParameters` therefore has to run before `fillSecrets`. `applyTrustOptions` changes
 * the process environment and has to run before the TLS set-up reads it.
 */
#include "Session.h"

#include "Errors.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zel::mivex::cli {

// Both arguments are kept by reference and must outlive this object.
PasswordSource::PasswordSource(const CommandLine& commandLine, StandardInput& input)
    : commandLine_(commandLine), input_(input)
{
}

std::string PasswordSource::read(bool fromStdin, const std::string& option,
                                 const std::string& prompt)
{
    // Standard input is refused when it is a terminal itself, since the
    // password would be echoed there.
    if (fromStdin) {
        if (isTerminal(STDIN_FILENO))
            throw UsageError(option
                             + ": standard input is a terminal; leave the option out "
                               "to be asked without echo");
        // An empty line is accepted as an empty password; only input that ends before any byte
        // gives no value.
        if (auto line = input_.readLine())
            return *line;
        throw UsageError(option + ": standard input holds no password line");
    }
    if (auto secret = askSecret(prompt))
        return *secret;
    throw UsageError(option + " is needed: there is no terminal to ask for the password on");
}

void PasswordSource::fillSecrets(const Signature& operation, Values& values)
{
    // `values` must already have an entry for each parameter, as `emptyValues` makes them. The
    // option that covers the account's password covers these too, each taking a further line.
    for (std::size_t i : operation.secretInputs())
        values[i] = read(commandLine_.passwordFromStdin, "--password-stdin",
                         operation.name + " " + operation.parameters[i].name + ": ");
}

client::ConnectionParameters connectionParameters(const CommandLine& c, PasswordSource& passwords)
{
    client::ConnectionParameters parameters;
    parameters.url = c.url;
    parameters.useSystemConnectionSettings = c.systemProxy;
    parameters.user = c.user;
    // Without a user no line is consumed. With both passwords on standard input, the first line is
    // the account's and the second the proxy's.
    if (!c.user.empty())
        parameters.password = passwords.read(c.passwordFromStdin, "--password-stdin",
                                             "Password for " + c.user + ": ");
    parameters.proxyHost = c.proxyHost;
    parameters.proxyPort = c.proxyPort;
    parameters.proxyUser = c.proxyUser;
    if (!c.proxyUser.empty())
        parameters.proxyPassword =
            passwords.read(c.proxyPasswordFromStdin, "--proxy-password-stdin",
                           "Proxy password for " + c.proxyUser + ": ");
    return parameters;
}

void applyTrustOptions(const CommandLine& c)
{
    const auto use = [](const std::optional<std::string>& path, const char* option,
                        const char* variable) {
        if (!path)
            return;
        if (::access(path->c_str(), R_OK) != 0)
            throw UsageError(std::string(option) + " " + *path + ": " + std::strerror(errno));
        ::setenv(variable, path->c_str(), 1);
    };
    // Named certificates replace the system's: the variable of the other kind
    // is emptied, so that OpenSSL's default file or directory is not added.
    if (c.caFile || c.caDirectory) {
        ::setenv("SSL_CERT_FILE", "", 1);
        ::setenv("SSL_CERT_DIR", "", 1);
    }
    // These calls come after the emptying above, which would otherwise wipe the paths they set.
    use(c.caFile, "--ca-file", "SSL_CERT_FILE");
    use(c.caDirectory, "--ca-dir", "SSL_CERT_DIR");
}

} // namespace zel::mivex::cli
