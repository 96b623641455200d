// mivex: runs one repository operation of a Mivex service from the command
// line, for administrators and scripts.

#include "Arguments.h"
#include "CommandLine.h"
#include "Diagnose.h"
#include "Errors.h"
#include "FailureStatus.h"
#include "Help.h"
#include "Output.h"
#include "RepositoryOperations.h"
#include "Status.h"
#include "Streams.h"

#include <unistd.h>

#include <climits>
#include <iostream>

namespace zel::mivex::cli {

namespace {

using client::ConnectionParameters;
using client::Mivex;

/// Refuses byte options that the operation does not use and byte streams
/// that would meet a terminal, before anything is read or sent.
void checkByteStreams(const CommandLine& c, const Signature& operation)
{
    const bool bytesOut = operation.hasBytes(Direction::Output);
    const bool bytesIn = operation.hasBytes(Direction::Input);
    if (c.outputFile && !bytesOut)
        throw UsageError("--output: " + operation.name + " downloads no bytes");
    if (c.inputFile && !bytesIn)
        throw UsageError("--input: " + operation.name + " uploads no bytes");
    if (bytesOut && !c.outputFile && c.json)
        throw UsageError("--json: " + operation.name +
                         " needs --output FILE, standard output carries its bytes");
    if (bytesOut && !c.outputFile && isTerminal(STDOUT_FILENO))
        throw UsageError(operation.name +
                         " downloads bytes: give --output FILE or redirect standard output");
    if (bytesIn && !c.inputFile && isTerminal(STDIN_FILENO))
        throw UsageError(operation.name +
                         " uploads bytes: give --input FILE or redirect standard input");
}

/// A password from the next line of standard input, or asked for on the
/// terminal. Standard input is refused when it is a terminal itself, since
/// the password would be echoed there.
std::string readPassword(StandardInput& input, bool fromStdin, const std::string& option,
                         const std::string& prompt)
{
    if (fromStdin) {
        if (isTerminal(STDIN_FILENO))
            throw UsageError(option + ": standard input is a terminal; leave the option out "
                                      "to be asked without echo");
        if (auto line = input.readLine())
            return *line;
        throw UsageError(option + ": standard input holds no password line");
    }
    if (auto secret = askSecret(prompt))
        return *secret;
    throw UsageError(option + " is needed: there is no terminal to ask for the password on");
}

/// The connection record; passwords are read here, the user's first and the
/// proxy's second, each from its own line when both come from standard input.
ConnectionParameters connectionParameters(const CommandLine& c, StandardInput& input)
{
    ConnectionParameters parameters;
    parameters.url = c.url;
    parameters.useSystemConnectionSettings = c.systemProxy;
    parameters.user = c.user;
    if (!c.user.empty())
        parameters.password = readPassword(input, c.passwordFromStdin, "--password-stdin",
                                           "Password for " + c.user + ": ");
    parameters.proxyHost = c.proxyHost;
    parameters.proxyPort = c.proxyPort;
    parameters.proxyUser = c.proxyUser;
    if (!c.proxyUser.empty())
        parameters.proxyPassword =
            readPassword(input, c.proxyPasswordFromStdin, "--proxy-password-stdin",
                         "Proxy password for " + c.proxyUser + ": ");
    return parameters;
}

void fillByteInputs(const CommandLine& c, const Signature& operation, Values& values,
                    StandardInput& input)
{
    for (std::size_t i = 0; i < operation.parameters.size(); ++i) {
        const Parameter& parameter = operation.parameters[i];
        if (!parameter.isInput() || parameter.kind != Kind::Bytes)
            continue;
        const std::string bytes = c.inputFile ? readFile(*c.inputFile) : input.readAll();
        if (bytes.size() > UINT_MAX)
            throw UsageError("the input is larger than 4 GiB");
        values[i] = core::memory::ByteArray(bytes);
    }
}

/// The URL as it may be shown: without an account and password in it.
std::string shownUrl(const std::string& url)
{
    const auto authority = url.find("//") + 2;
    const auto at = url.find('@', authority);
    const auto slash = url.find('/', authority);
    if (at == std::string::npos || (slash != std::string::npos && at > slash))
        return url;
    return url.substr(0, authority) + url.substr(at + 1);
}

/// Writes a successful result: the bytes to their file or to standard
/// output, and the readable or JSON form of the other outputs.
void printResult(const CommandLine& c, const Signature& operation, const Values& values)
{
    for (std::size_t i = 0; i < operation.parameters.size(); ++i) {
        const Parameter& parameter = operation.parameters[i];
        if (parameter.isInput() || parameter.kind != Kind::Bytes)
            continue;
        const std::string bytes = std::get<core::memory::ByteArray>(values[i]).toStdString();
        if (!c.outputFile) {
            writeAll(STDOUT_FILENO, bytes, "standard output");
            return;  // standard output carries the bytes only
        }
        writeFile(*c.outputFile, bytes);
    }
    const std::string text = c.json ? formatJson(operation, 0, values, c.outputFile)
                                    : formatText(operation, values, c.outputFile);
    writeAll(STDOUT_FILENO, text, "standard output");
}

/// `mivex diagnose`: the connection check, step by step.
int diagnose(const CommandLine& c)
{
    if (!c.arguments.empty())
        throw UsageError("diagnose takes no arguments");
    checkConnectionOptions(c);
    StandardInput input;
    const ConnectionParameters parameters = connectionParameters(c, input);
    const client::CheckReport report = client::ConnectionCheck::run(parameters, c.product);
    writeAll(STDOUT_FILENO, c.json ? formatCheckJson(shownUrl(c.url), report) : formatCheckText(report),
             "standard output");
    if (!report.passed())
        std::cerr << "mivex: diagnose: " << report.failure.text() << std::endl;
    return exitStatusForCheck(report);
}

int run(const std::vector<std::string>& words)
{
    const CommandLine c = parseCommandLine(words);
    if (c.operation == "diagnose" && !c.help)
        return diagnose(c);
    const auto& operations = repositoryOperations();
    if (c.operation.empty()) {
        if (!c.help)
            throw UsageError("no operation given; see 'mivex --help'");
        std::vector<Signature> signatures;
        for (const auto& operation : operations)
            signatures.push_back(operation.signature);
        writeAll(STDOUT_FILENO, generalHelp(signatures), "standard output");
        return ExitSuccess;
    }
    const Operation<Mivex>* operation = findOperation(operations, c.operation);
    if (!operation)
        throw UsageError("unknown operation '" + c.operation + "'; see 'mivex --help'");
    const Signature& signature = operation->signature;
    if (c.help) {
        writeAll(STDOUT_FILENO, operationHelp(signature), "standard output");
        return ExitSuccess;
    }

    Values values = parseArguments(signature, c.arguments);
    checkConnectionOptions(c);
    checkByteStreams(c, signature);
    StandardInput input;
    const ConnectionParameters parameters = connectionParameters(c, input);
    fillByteInputs(c, signature, values, input);

    Mivex mivex;
    if (!mivex.connect(parameters)) {
        std::cerr << failureMessage("cannot open a session on " + shownUrl(c.url), mivex.lastFailure());
        return exitStatusForFailure(mivex.lastFailure().kind());
    }
    const int status = operation->invoke(mivex, values);
    const client::Failure failure = mivex.lastFailure();
    mivex.disconnect();

    if (status == -1) {
        std::cerr << failureMessage(signature.name, failure);
        return exitStatusForFailure(failure.kind());
    }
    if (status != 0) {
        if (c.json)
            writeAll(STDOUT_FILENO, formatJson(signature, status, values, c.outputFile),
                     "standard output");
        std::cerr << "mivex: " << signature.name << ": " << describeStatus(status) << std::endl;
        return exitStatusForServiceStatus(status);
    }
    printResult(c, signature, values);
    return ExitSuccess;
}

} // namespace

} // namespace zel::mivex::cli

int main(int argc, char** argv)
{
    using namespace zel::mivex::cli;
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& error) {
        std::cerr << "mivex: " << error.what() << std::endl;
        return ExitUsage;
    } catch (const std::exception& error) {
        std::cerr << "mivex: " << error.what() << std::endl;
        return ExitFailure;
    }
}
