#pragma once

#include "Operation.h"

#include <optional>
#include <string>

namespace zel::mivex::cli {

/// The readable form of a successful result: one "name: value" line per
/// single output, then the list outputs as rows, one line per entry with
/// the lists side by side, separated by tabs. A byte output is reported by
/// its size and `bytesFile`, the file it was written to. A backslash, line
/// end, carriage return or tab inside a text is written as \\, \n, \r or
/// \t, so that every value stays on its line and in its column (printf '%b'
/// reads it back).
///
/// For a terminal (`Shown::OnTerminal`) a text also has every other control
/// character, the bidirectional controls and stray bytes escaped visibly
/// ("\x1b", "\u202e", "\xff"; client::PeerText::oneLine), so that no value a
/// server sends can move the cursor, retitle the window or forge a line.
enum class Shown { Exactly, OnTerminal };
std::string formatText(const Signature& operation, const Values& values,
                       const std::optional<std::string>& bytesFile, Shown shown = Shown::Exactly);

/// The result as one JSON object on one line: "operation", "status" (the
/// number), "statusName" (null for a number without a name) and, on success,
/// one member per output; a byte output becomes {"file": ..., "size": ...}.
std::string formatJson(const Signature& operation, int status, const Values& values,
                       const std::optional<std::string>& bytesFile);

} // namespace zel::mivex::cli
