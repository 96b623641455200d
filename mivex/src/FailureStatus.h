#pragma once

#include <zel/mivex/client/Failure.h>

#include <string>

namespace zel::mivex::cli {

/// The exit status of a failure of the connection or the exchange: 200 plus
/// the number of its kind, so that each cause has its own status, above the
/// service statuses (10 + N) and the shell's own (126 and up for signals
/// stay below 200 for every signal a process sees in practice).
int exitStatusForFailure(client::Failure::Kind kind);

/// What to check for a kind, in one line; empty where the cause says all.
std::string hintFor(client::Failure::Kind kind);

/// The cause of a kind in a few words, for the exit status table of the
/// help; empty for kinds that mivex never ends with.
std::string causeOf(client::Failure::Kind kind);

/// The lines on standard error for a failure: "mivex: CONTEXT: TEXT" and,
/// where one helps, "mivex: hint: HINT".
std::string failureMessage(const std::string& context, const client::Failure& failure);

} // namespace zel::mivex::cli
