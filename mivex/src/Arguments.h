#pragma once

#include "Operation.h"

#include <string>
#include <vector>

namespace zel::mivex::cli {

/// Reads the operation's positional inputs from the words that follow it on
/// the command line into fresh value slots; byte inputs and outputs are left
/// empty. Throws UsageError for a wrong count or a word of the wrong form.
Values parseArguments(const Signature& signature, const std::vector<std::string>& words);

/// "a/b/c" as {"a", "b", "c"}; "" as the empty path. An empty entry
/// ("a//b", "/a", "a/") is refused: no directory has an empty name.
std::vector<std::string> parsePath(const std::string& word, const std::string& what);
int parseInteger(const std::string& word, const std::string& what);
/// "true", "false", "1" or "0", as XML Schema writes a boolean.
bool parseBoolean(const std::string& word, const std::string& what);

/// How a value of `kind` is written on the command line, for the help.
std::string describeKind(Kind kind, Direction direction);

} // namespace zel::mivex::cli
