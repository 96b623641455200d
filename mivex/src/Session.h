#pragma once

#include "CommandLine.h"
#include "Operation.h"
#include "Streams.h"

#include <zel/mivex/client/Mivex.h>

#include <string>

namespace zel::mivex::cli {

/// Where the passwords come from: the account's and the proxy's first, in
/// that order, then those of the operation. Each is one line of standard
/// input when its option says so, or is asked for on the terminal.
class PasswordSource
{
public:
    PasswordSource(const CommandLine& commandLine, StandardInput& input);

    /// A password: the next line of standard input when `fromStdin`, else
    /// asked for on the terminal with `prompt`. `option` names the option
    /// in messages. Throws UsageError.
    std::string read(bool fromStdin, const std::string& option, const std::string& prompt);

    /// The secret inputs of `operation`, read like the account's password.
    void fillSecrets(const Signature& operation, Values& values);

private:
    const CommandLine& commandLine_;
    StandardInput& input_;
};

/// The connection record of the command line, its passwords read from
/// `passwords`.
client::ConnectionParameters connectionParameters(const CommandLine& commandLine,
                                                  PasswordSource& passwords);

/// Makes --ca-file and --ca-dir the certificates that https trusts, through
/// the OpenSSL variables that the library's TLS set-up reads. Throws
/// UsageError when the file or directory cannot be read.
void applyTrustOptions(const CommandLine& commandLine);

} // namespace zel::mivex::cli
