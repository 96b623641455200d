/*
 * Translates the service's status numbers into names, messages and exit statuses.
 */
#include "Status.h"

#include "ReplyStatus.h"

namespace zel::mivex::cli {

namespace {

// 125 - 1 - 10 = 114, so the highest mapped exit status is 124 and 125 keeps its own meaning.
constexpr int highestMappedStatus = ExitServiceStatusOther - 1 - ExitServiceStatusBase;

} // namespace

std::string statusName(int status)
{
    const char* name = protocol::statusName(status);
    // A std::string must not be built from a null pointer.
    return name ? name : std::string();
}

std::string describeStatus(int status)
{
    const std::string name = statusName(status);
    const std::string number = "status " + std::to_string(status);
    return name.empty() ? number : name + " (" + number + ")";
}

int exitStatusForServiceStatus(int status)
{
    if (status == protocol::numberOf(protocol::Status::Success))
        return ExitSuccess;
    if (status >= 1 && status <= highestMappedStatus)
        return ExitServiceStatusBase + status;
    // Negative numbers end here too.
    return ExitServiceStatusOther;
}

} // namespace zel::mivex::cli
