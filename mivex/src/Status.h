#pragma once

#include <string>

namespace zel::mivex::cli {

/// Exit statuses of the program.
enum ExitStatus : int {
    ExitSuccess = 0,
    ExitFailure = 1, // no session, failed exchange, unwritable output
    ExitUsage = 2,
    ExitServiceStatusBase = 10, // 10 + the service's status
    ExitServiceStatusOther = 125,
};

/// "MIVEX-NOTFOUND" for 2 and so on; empty for a number without a name.
std::string statusName(int status);

/// "MIVEX-NOTFOUND (status 2)", or "status 42" for a number without a name.
std::string describeStatus(int status);

/// The exit status for a status the service returned: 0 for success,
/// 10 + N for N from 1 to 114, and 125 for every other number, so that no
/// refusal can wrap around to 0 or reach the shell's reserved range.
int exitStatusForServiceStatus(int status);

} // namespace zel::mivex::cli
