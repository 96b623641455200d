// mivex: runs one repository operation of a Mivex service from the command
// line, for administrators and scripts.

#include "Arguments.h"
#include "CommandLine.h"
#include "Diagnose.h"
#include "Errors.h"
#include "FailureStatus.h"
#include "Help.h"
#include "Output.h"
#include "Progress.h"
#include "RepositoryOperations.h"
#include "Session.h"
#include "Status.h"
#include "Streams.h"
#include "Suggestion.h"

#include "zel/webservice/Url.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <iostream>

namespace zel::mivex::cli {

namespace {

using client::ConnectionParameters;
using client::Mivex;

/// Where the program's own output goes: the original standard output.
/// Descriptor 1 itself points at standard error (divertStandardOutput).
struct Console
{
    int output;

    void print(const std::string& text) const { writeAll(output, text, "standard output"); }
};

/// Refuses byte options that the operation does not use and byte streams
/// that would meet a terminal, before anything is read or sent.
void checkByteStreams(const CommandLine& c, const Signature& operation, const Console& console)
{
    const bool bytesOut = operation.hasBytes(Direction::Output);
    const bool bytesIn = operation.hasBytes(Direction::Input);
    if (c.outputFile && !bytesOut)
        throw UsageError("--output: " + operation.name + " downloads no bytes");
    if (c.inputFile && !bytesIn)
        throw UsageError("--input: " + operation.name + " uploads no bytes");
    if (bytesOut && !c.outputFile && c.json)
        throw UsageError("--json: " + operation.name
                         + " needs --output FILE, standard output carries its bytes");
    if (bytesOut && !c.outputFile && isTerminal(console.output))
        throw UsageError(operation.name
                         + " downloads bytes: give --output FILE or redirect standard output");
    if (bytesIn && !c.inputFile && isTerminal(STDIN_FILENO))
        throw UsageError(operation.name
                         + " uploads bytes: give --input FILE or redirect standard input");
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

/// Writes a successful result: the bytes to their file or to standard
/// output, and the readable or JSON form of the other outputs.
void printResult(const CommandLine& c, const Signature& operation, const Values& values,
                 const Console& console)
{
    for (std::size_t i = 0; i < operation.parameters.size(); ++i) {
        const Parameter& parameter = operation.parameters[i];
        if (parameter.isInput() || parameter.kind != Kind::Bytes)
            continue;
        const std::string bytes = std::get<core::memory::ByteArray>(values[i]).toStdString();
        if (!c.outputFile) {
            console.print(bytes);
            return; // standard output carries the bytes only
        }
        writeFile(*c.outputFile, bytes);
    }
    console.print(c.json ? formatJson(operation, 0, values, c.outputFile)
                         : formatText(operation, values, c.outputFile));
}

const Operation<Mivex>& findOperationOrExplain(const std::vector<Operation<Mivex>>& operations,
                                               const std::string& name)
{
    if (const Operation<Mivex>* operation = findOperation(operations, name))
        return *operation;
    std::vector<std::string> names;
    for (const auto& operation : operations)
        names.push_back(operation.signature.name);
    throw UsageError("unknown operation '" + name + "'" + didYouMean(name, names)
                     + "; see 'mivex --help'");
}

/// `mivex diagnose`: the connection check, step by step, on standard
/// output; the cause of a failure also on standard error.
int diagnose(const CommandLine& c, const Console& console)
{
    if (!c.arguments.empty())
        throw UsageError("diagnose takes no arguments");
    checkConnectionOptions(c, false);
    applyTrustOptions(c);
    StandardInput input;
    PasswordSource passwords(c, input);
    const ConnectionParameters parameters = connectionParameters(c, passwords);
    const client::CheckReport report = client::ConnectionCheck::run(parameters, c.product);
    console.print(c.json ? formatCheckJson(webservice::Url(c.url).shown(), report)
                         : formatCheckText(report));
    if (!report.passed())
        std::cerr << "mivex: diagnose: " << report.failure.text() << std::endl;
    return exitStatusForCheck(report);
}

int run(const std::vector<std::string>& words, const Console& console)
{
    CommandLine c = parseCommandLine(words);
    useEnvironment(c, [](const char* name) -> const char* { return std::getenv(name); });
    if (c.operation == "diagnose" && !c.help && !c.version)
        return diagnose(c, console);
    const auto& operations = repositoryOperations();
    if (c.version) {
        console.print("mivex " MIVEX_VERSION "\n");
        return ExitSuccess;
    }
    if (c.operation.empty()) {
        if (!c.help)
            throw UsageError("no operation given; see 'mivex --help'");
        std::vector<Signature> signatures;
        for (const auto& operation : operations)
            signatures.push_back(operation.signature);
        console.print(generalHelp(signatures));
        return ExitSuccess;
    }
    const Operation<Mivex>& operation = findOperationOrExplain(operations, c.operation);
    const Signature& signature = operation.signature;
    if (c.help) {
        console.print(operationHelp(signature));
        return ExitSuccess;
    }

    Values values = parseArguments(signature, c.arguments);
    checkConnectionOptions(c, !signature.secretInputs().empty());
    checkByteStreams(c, signature, console);
    applyTrustOptions(c);
    StandardInput input;
    PasswordSource passwords(c, input);
    const ConnectionParameters parameters = connectionParameters(c, passwords);
    passwords.fillSecrets(signature, values);
    fillByteInputs(c, signature, values, input);

    Mivex mivex;
    int status = -1;
    bool connected = false;
    client::Failure failure;
    {
        TransferProgress progress(signature.name);
        connected = mivex.connect(parameters);
        if (connected)
            status = operation.invoke(mivex, values);
        failure = mivex.lastFailure();
        mivex.disconnect();
    }

    if (status == -1) {
        // Each cause has its own status and message (the table in the README).
        std::cerr << failureMessage(connected ? signature.name
                                              : "cannot open a session on "
                                                    + webservice::Url(c.url).shown(),
                                    failure);
        return exitStatusForFailure(failure.kind());
    }
    if (status != 0) {
        if (c.json)
            console.print(formatJson(signature, status, values, c.outputFile));
        std::cerr << "mivex: " << signature.name << ": " << describeStatus(status) << std::endl;
        return exitStatusForServiceStatus(status);
    }
    printResult(c, signature, values, console);
    return ExitSuccess;
}

} // namespace

} // namespace zel::mivex::cli

int main(int argc, char** argv)
{
    using namespace zel::mivex::cli;
    // From here on only the program's own output reaches standard output.
    const Console console{divertStandardOutput()};
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc), console);
    } catch (const UsageError& error) {
        std::cerr << "mivex: " << error.what() << std::endl;
        return ExitUsage;
    } catch (const std::exception& error) {
        std::cerr << "mivex: " << error.what() << std::endl;
        return ExitFailure;
    }
}
