#pragma once

#include "Operation.h"

#include <zel/mivex/client/Mivex.h>

#include <vector>

namespace zel::mivex::cli {

/// Every repository operation of `Mivex`, under its library name, with its
/// parameters named in the library's order.
const std::vector<Operation<client::Mivex>>& repositoryOperations();

} // namespace zel::mivex::cli
