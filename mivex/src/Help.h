#pragma once

#include "Operation.h"

#include <string>
#include <vector>

namespace zel::mivex::cli {

/// `mivex --help`: synopsis, options, the operations with their summaries,
/// and the exit statuses.
std::string generalHelp(const std::vector<Signature>& operations);

/// `mivex OPERATION --help`: synopsis, arguments and outputs of one operation.
std::string operationHelp(const Signature& operation);

} // namespace zel::mivex::cli
