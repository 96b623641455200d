// mivex: runs one repository operation of a Mivex service from the command
// line, for administrators and scripts.

#include "Arguments.h"
#include "CommandLine.h"
#include "Diagnose.h"
#include "Errors.h"
#include "FailureStatus.h"
#include "Help.h"
#include "Json.h"
#include "Output.h"
#include "Progress.h"
#include "RepositoryOperations.h"
#include "Session.h"
#include "Status.h"
#include "Streams.h"
#include "Suggestion.h"

#include "zel/webservice/Url.h"

#include <zel/mivex/client/PeerText.h>

#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <optional>

namespace zel::mivex::cli {

namespace {

using client::ConnectionParameters;
using client::Mivex;

/// Where the program's own output goes: the original standard output.
/// Descriptor 1 itself points at standard error (divertStandardOutput).
struct Console
{
    // Set once in main from divertStandardOutput and passed on by reference; -1 when the program
    // was started with standard output closed.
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
    // Without a file, standard output would have to hold both the bytes and the JSON object.
    if (bytesOut && !c.outputFile && c.json)
        throw UsageError("--json: " + operation.name
                         + " needs --output FILE (or --output - for the bytes on standard output "
                           "and the JSON on standard error)");
    // Asks about the saved descriptor, because descriptor 1 leads to standard error by now and
    // would answer for the wrong stream.
    if (bytesOut && bytesToStandardOutput(c) && isTerminal(console.output))
        throw UsageError(operation.name
                         + " downloads bytes: give --output FILE or redirect standard output");
    if (bytesIn && !c.inputFile && isTerminal(STDIN_FILENO))
        throw UsageError(operation.name
                         + " uploads bytes: give --input FILE or redirect standard input");
}

// Replaces the value of each byte input with the whole input file, or with what is left of
// standard input. It must run after the password lines have been taken, because readAll leaves
// nothing for a later reader.
void fillByteInputs(const CommandLine& c, const Signature& operation, Values& values,
                    StandardInput& input)
{
    for (std::size_t i = 0; i < operation.parameters.size(); ++i) {
        const Parameter& parameter = operation.parameters[i];
        if (!parameter.isInput() || parameter.kind != Kind::Bytes)
            continue;
        const std::string bytes = c.inputFile ? readFile(*c.inputFile) : input.readAll();
        // Checked before the conversion, so that an oversized input is refused and never reaches
        // the ByteArray. The limit is 4294967295 bytes where unsigned int has 32 bits.
        if (bytes.size() > UINT_MAX)
            throw UsageError("the input is larger than 4 GiB");
        values[i] = core::memory::ByteArray(bytes);
    }
}

/// Writes a successful result: the bytes to their file or to standard
/// output, and the readable or JSON form of the other outputs. With
/// `--output -` standard output holds the bytes only, and the other outputs
/// go to standard error.
void printResult(const CommandLine& c, const Signature& operation, const Values& values,
                 const Console& console)
{
    // Becomes true once `--output -` has put the bytes on standard output; from then on the other
    // outputs have to go to standard error.
    bool bytesShown = false;
    for (std::size_t i = 0; i < operation.parameters.size(); ++i) {
        const Parameter& parameter = operation.parameters[i];
        if (parameter.isInput() || parameter.kind != Kind::Bytes)
            continue;
        const std::string bytes = std::get<core::memory::ByteArray>(values[i]).toStdString();
        // This is the case without --output. checkByteStreams has already refused --json here, so
        // leaving early drops no JSON object.
        if (!c.outputFile) {
            console.print(bytes);
            return; // standard output carries the bytes only
        }
        if (bytesToStandardOutput(c)) {
            console.print(bytes);
            bytesShown = true;
        } else {
            writeFile(*c.outputFile, bytes);
        }
    }
    // How the other outputs refer to the bytes: JSON calls standard output "-", the readable text
    // spells it out, and a file keeps its path. For an operation without byte outputs the path is
    // empty, since checkByteStreams refused --output.
    const std::optional<std::string> bytesFile =
        bytesShown ? std::optional<std::string>(c.json ? "-" : "standard output") : c.outputFile;
    // The readable form depends on whether the stream that really receives it is a terminal, so
    // the stream is chosen before the text is built.
    const int shownOn = bytesShown ? STDERR_FILENO : console.output;
    const std::string result =
        c.json ? formatJson(operation, 0, values, bytesFile)
               : formatText(operation, values, bytesFile,
                            isTerminal(shownOn) ? Shown::OnTerminal : Shown::Exactly);
    if (bytesShown)
        writeAll(STDERR_FILENO, result, "standard error");
    else
        console.print(result);
}

// Returns a reference into `operations`, so the list must outlive the result. An unknown name ends
// in UsageError, with the names that didYouMean finds close to it.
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
    if (c.outputFile || c.inputFile)
        throw UsageError("diagnose transfers no bytes: --output and --input do not belong to it");
    // diagnose runs no operation, so there are no operation passwords to read; run passes true
    // here when the signature has secret inputs.
    checkConnectionOptions(c, false);
    applyTrustOptions(c);
    StandardInput input;
    PasswordSource passwords(c, input);
    const ConnectionParameters parameters = connectionParameters(c, passwords);
    const client::CheckReport report = client::ConnectionCheck::run(parameters, c.product);
    // The report goes to standard output whether the check passed or not; --quiet silences only
    // the extra line with the cause.
    console.print(c.json ? formatCheckJson(webservice::Url(c.url).shown(), report)
                         : formatCheckText(report));
    if (!report.passed() && !c.quiet)
        std::cerr << "mivex: diagnose: " << client::PeerText::oneLine(report.failure.text())
                  << std::endl;
    return exitStatusForCheck(report);
}

/// One session around one operation, with the steps shown on standard error
/// under --verbose, as diagnose shows its steps: what happened and how long
/// it took, never a password or token.
class Exchange
{
public:
    // Keeps a reference to the command line, which must therefore outlive this object; the name is
    // held by value.
    Exchange(const CommandLine& commandLine, std::string name)
        : commandLine_(commandLine), name_(std::move(name))
    {
    }

    /// The service's status, or -1 when the session or the exchange failed.
    int run(const Operation<Mivex>& operation, const ConnectionParameters& parameters,
            Values& values)
    {
        Mivex mivex;
        // Stays -1 until the operation has been invoked, so a failed connect returns it unchanged.
        int status = -1;
        {
            // Empty under --quiet. It ends with this block, so the display is gone before the
            // caller prints a result or a failure.
            std::optional<TransferProgress> progress;
            if (!commandLine_.quiet)
                progress.emplace(name_);
            // The way to the session, step by step as diagnose shows it.
            const auto shown = [](const client::CheckStep& step) {
                std::cerr << formatStep(step) << std::flush;
            };
            connected_ =
                commandLine_.verbose ? mivex.connect(parameters, shown) : mivex.connect(parameters);
            // Stored in the object because `mivex` ends with this call, while the caller asks for
            // the cause afterwards.
            failure_ = mivex.lastFailure();
            if (connected_) {
                // The clock starts after connect, so the step shows the time of the operation
                // alone.
                auto start = Clock::now();
                status = operation.invoke(mivex, values);
                // Taken before disconnect, so that failure_ tells about the operation and not
                // about the closing.
                failure_ = mivex.lastFailure();
                step(name_, status != -1, status == -1 ? failure_.text() : describeStatus(status),
                     start);
                // Closing has no part in the result: status and failure_ are settled by now.
                start = Clock::now();
                mivex.disconnect();
                step("close", true, "the session is closed", start);
            }
        }
        return status;
    }

    bool connected() const { return connected_; }
    const client::Failure& failure() const { return failure_; }

private:
    using Clock = std::chrono::steady_clock;

    // Prints one line with the time since `start`. Without --verbose it does nothing, which lets
    // run call it without asking.
    void step(const std::string& name, bool passed, const std::string& found,
              Clock::time_point start) const
    {
        if (!commandLine_.verbose)
            return;
        client::CheckStep shown;
        shown.name = name;
        shown.outcome =
            passed ? client::CheckStep::Outcome::Passed : client::CheckStep::Outcome::Failed;
        shown.found = found;
        // The cast cuts off fractions: 1999 microseconds are shown as 1 millisecond.
        shown.milliseconds =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        std::cerr << formatStepLine(shown) << std::flush;
    }

    const CommandLine& commandLine_;
    const std::string name_;
    // Stays true after the session has been closed: it records that one was opened, by which the
    // caller decides whether a failure message names the operation or the service's address.
    bool connected_ = false;
    client::Failure failure_;
};

// Carries out one command line and returns the exit status. Wrong usage and other exceptions are
// left to main, so a return from here is a regular end, be it a success, a failed exchange or a
// refusal by the service.
int run(const std::vector<std::string>& words, const Console& console)
{
    CommandLine c = parseCommandLine(words);
    const auto lookup = [](const char* name) -> const char* { return std::getenv(name); };
    useEnvironment(c, lookup);
    if (c.verbose && c.quiet)
        throw UsageError("--verbose and --quiet exclude each other");
    // Help, version and a call without an operation skip the configuration file, so nothing in it
    // can keep them from answering.
    if (!c.help && !c.version && !c.operation.empty())
        useConfigFile(c, configFilePath(lookup));
    if (c.operation == "diagnose" && !c.help && !c.version)
        return diagnose(c, console);
    const auto& operations = repositoryOperations();
    // Stands before the help, so --version wins when both are given, and an operation named beside
    // it is not run.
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
        std::vector<FailureStatusLine> failures;
        // Walks the kinds by number, which relies on these two staying the first and the last; a
        // kind outside the range would be absent from the help. Kinds without a cause text are
        // passed over.
        for (int k = static_cast<int>(client::Failure::Kind::InvalidAddress);
             k <= static_cast<int>(client::Failure::Kind::RequestTooLarge); ++k) {
            const auto kind = static_cast<client::Failure::Kind>(k);
            if (causeOf(kind).empty())
                continue;
            failures.push_back(
                {exitStatusForFailure(kind), client::Failure::kindName(kind), causeOf(kind)});
        }
        console.print(generalHelp(signatures, failures));
        return ExitSuccess;
    }
    const Operation<Mivex>& operation = findOperationOrExplain(operations, c.operation);
    const Signature& signature = operation.signature;
    if (c.help) {
        console.print(operationHelp(signature));
        return ExitSuccess;
    }

    // The arguments and options are checked first, so that a mistake in them costs neither a
    // password prompt nor a connection.
    Values values = parseArguments(signature, c.arguments);
    checkConnectionOptions(c, !signature.secretInputs().empty());
    checkByteStreams(c, signature, console);
    applyTrustOptions(c);
    // One reader serves passwords and bytes, and the calls below fix the order within the stream:
    // the passwords of the connection, then those of the operation, then the bytes. Swapping two
    // of them would take a password for data or the reverse.
    StandardInput input;
    PasswordSource passwords(c, input);
    const ConnectionParameters parameters = connectionParameters(c, passwords);
    passwords.fillSecrets(signature, values);
    fillByteInputs(c, signature, values, input);

    Exchange exchange(c, signature.name);
    const int status = exchange.run(operation, parameters, values);
    if (status == -1) {
        // Each cause has its own status and message (the table in the README).
        const client::Failure& failure = exchange.failure();
        const int exitStatus = exitStatusForFailure(failure.kind());
        // With --json a failed exchange still yields an object on standard output; --quiet affects
        // only the message on standard error.
        if (c.json)
            console.print("{\"operation\":" + jsonString(signature.name)
                          + ",\"failure\":" + formatFailureJson(failure, exitStatus) + "}\n");
        if (!c.quiet)
            std::cerr << failureMessage(exchange.connected() ? signature.name
                                                             : "cannot open a session on "
                                                                   + webservice::Url(c.url).shown(),
                                        failure);
        return exitStatus;
    }
    // The service answered but refused. printResult is not reached, so no output file is created
    // or replaced.
    if (status != 0) {
        if (c.json)
            console.print(formatJson(signature, status, values, c.outputFile));
        if (!c.quiet)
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
    // UsageError has its own handler ahead of the general one, so that wrong usage keeps its own
    // exit status. The messages can quote words from the command line, such as an unknown
    // operation name, and oneLine keeps them to one line.
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc), console);
    } catch (const UsageError& error) {
        std::cerr << "mivex: " << zel::mivex::client::PeerText::oneLine(error.what()) << std::endl;
        return ExitUsage;
    } catch (const std::exception& error) {
        std::cerr << "mivex: " << zel::mivex::client::PeerText::oneLine(error.what()) << std::endl;
        return ExitFailure;
    }
}
