#pragma once

#include "Operation.h"

#include <string>
#include <vector>

namespace zel::mivex::cli {

/// One exit status of a failed connection or exchange and its cause.
struct FailureStatusLine
{
    int status;
    std::string kind; ///< "connection-refused"
    std::string cause;
};

/// `mivex --help`: synopsis, options, the operations with their summaries,
/// and the exit statuses, those of `failures` included.
std::string generalHelp(const std::vector<Signature>& operations,
                        const std::vector<FailureStatusLine>& failures = {});

/// `mivex OPERATION --help`: synopsis, arguments and outputs of one operation.
std::string operationHelp(const Signature& operation);

} // namespace zel::mivex::cli
