#pragma once

#include <zel/mivex/client/ConnectionCheck.h>

#include <string>

namespace zel::mivex::cli {

/// `mivex diagnose`: one line per step of the connection check (what it
/// found, how long it took), each certificate and device on a line of its
/// own, and for a failed step what to check.
std::string formatCheckText(const client::CheckReport& report);

/// The same as one JSON object on one line: "passed", "steps" (each with
/// "step", "outcome", "found", "details", "ms") and "failure" (null, or
/// "kind", "exitStatus", "text", "hint").
std::string formatCheckJson(const std::string& shownUrl, const client::CheckReport& report);

/// One step as `diagnose` and `--verbose` show it:
/// "ok    session    an anonymous session is open (6 ms)".
std::string formatStepLine(const client::CheckStep& step);

/// A step's line and, under it, its further lines (certificates, devices).
std::string formatStep(const client::CheckStep& step);

/// A failure as a JSON object: "kind", "exitStatus", "text", "hint" (null
/// when there is none).
std::string formatFailureJson(const client::Failure& failure, int exitStatus);

/// 0 when every step passed, else the exit status of the failure.
int exitStatusForCheck(const client::CheckReport& report);

} // namespace zel::mivex::cli
