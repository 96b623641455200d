#include "Status.h"

#include <array>

namespace zel::mivex::cli {

namespace {

constexpr std::array<const char*, 8> statusNames = {
    "MIVEX-SUCCESS",       "MIVEX-DATABASEERROR", "MIVEX-NOTFOUND",  "MIVEX-TARGETNOTFOUND",
    "MIVEX-ALREADYEXISTS", "MIVEX-ACCESSDENIED",  "MIVEX-DATAERROR", "MIVEX-FORMATERROR",
};

constexpr int highestMappedStatus = ExitServiceStatusOther - 1 - ExitServiceStatusBase;

} // namespace

std::string statusName(int status)
{
    if (status < 0 || status >= static_cast<int>(statusNames.size()))
        return {};
    return statusNames[static_cast<std::size_t>(status)];
}

std::string describeStatus(int status)
{
    const std::string name = statusName(status);
    const std::string number = "status " + std::to_string(status);
    return name.empty() ? number : name + " (" + number + ")";
}

int exitStatusForServiceStatus(int status)
{
    if (status == 0)
        return ExitSuccess;
    if (status >= 1 && status <= highestMappedStatus)
        return ExitServiceStatusBase + status;
    return ExitServiceStatusOther;
}

} // namespace zel::mivex::cli
