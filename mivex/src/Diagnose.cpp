/*
 * Renders the report of a connection check as text or as JSON and derives the exit status from it.
 * The text form is built up from formatStepLine through formatStep to formatCheckText, with the
 * found text and details passing through PeerText::oneLine; the JSON form quotes them with
 * jsonString instead. Both forms and the exit status ask report.passed() first and read
 * report.failure only when it is false.
 */
#include "Diagnose.h"

#include "Column.h"
#include "FailureStatus.h"
#include "Json.h"

#include <zel/mivex/client/PeerText.h>

namespace zel::mivex::cli {

using client::CheckReport;
using client::CheckStep;
using client::Failure;

namespace {

const char* outcomeName(CheckStep::Outcome outcome)
{
    switch (outcome) {
    case CheckStep::Outcome::Passed:
        return "passed";
    case CheckStep::Outcome::Failed:
        return "failed";
    case CheckStep::Outcome::Skipped:
        return "skipped";
    }
    // An outcome outside the enumeration is reported as failed, here and in outcomeMark, and so
    // never passes for a success.
    return "failed";
}

// Each mark is four characters wide, blanks included, so that the step names after it line up.
const char* outcomeMark(CheckStep::Outcome outcome)
{
    switch (outcome) {
    case CheckStep::Outcome::Passed:
        return "ok  ";
    case CheckStep::Outcome::Failed:
        return "FAIL";
    case CheckStep::Outcome::Skipped:
        return "--  ";
    }
    return "FAIL";
}

} // namespace

std::string formatStepLine(const CheckStep& step)
{
    // Mark, two blanks and padded name take 4 + 2 + 11 = 17 characters, the indent formatStep
    // gives to details. A name of 11 or more characters pushes the found text further right.
    std::string text = std::string(outcomeMark(step.outcome)) + "  " + padded(step.name, 11)
                       + client::PeerText::oneLine(step.found);
    if (step.outcome != CheckStep::Outcome::Skipped)
        text += " (" + std::to_string(step.milliseconds) + " ms)";
    return text + "\n";
}

std::string formatStep(const CheckStep& step)
{
    std::string text = formatStepLine(step);
    for (const std::string& line : step.details)
        text += "                 " + client::PeerText::oneLine(line) + "\n";
    return text;
}

std::string formatFailureJson(const Failure& failure, int exitStatus)
{
    // A kind without a hint gives an empty string, written as null so that the key is present in
    // every failure object.
    const std::string hint = hintFor(failure.kind());
    return "{\"kind\":" + jsonString(Failure::kindName(failure.kind())) + ",\"exitStatus\":"
           + std::to_string(exitStatus) + ",\"text\":" + jsonString(failure.text())
           + ",\"hint\":" + (hint.empty() ? std::string("null") : jsonString(hint)) + "}";
}

std::string formatCheckText(const CheckReport& report)
{
    std::string text;
    for (const CheckStep& step : report.steps)
        text += formatStep(step);
    if (report.passed()) {
        text += "every step passed\n";
    } else if (const std::string hint = hintFor(report.failure.kind()); !hint.empty()) {
        text += "check: " + hint + "\n";
    }
    return text;
}

std::string formatCheckJson(const std::string& shownUrl, const CheckReport& report)
{
    std::string json = "{\"url\":" + jsonString(shownUrl)
                       + ",\"passed\":" + (report.passed() ? "true" : "false") + ",\"steps\":[";
    for (std::size_t i = 0; i < report.steps.size(); ++i) {
        const CheckStep& step = report.steps[i];
        // The outcome goes in without jsonString because outcomeName returns only fixed words that
        // need no escaping. The std::string is needed because two character pointers cannot be
        // added.
        json += (i ? "," : "") + std::string("{\"step\":") + jsonString(step.name)
                + ",\"outcome\":\"" + outcomeName(step.outcome)
                + "\",\"found\":" + jsonString(step.found) + ",\"details\":[";
        for (std::size_t d = 0; d < step.details.size(); ++d)
            json += (d ? "," : "") + jsonString(step.details[d]);
        json += "],\"ms\":" + std::to_string(step.milliseconds) + "}";
    }
    json += "],\"failure\":";
    // The same status that exitStatusForCheck returns is embedded here, so the JSON and a caller
    // using that function agree.
    json += report.passed() ? std::string("null")
                            : formatFailureJson(report.failure, exitStatusForCheck(report));
    return json + "}\n";
}

int exitStatusForCheck(const CheckReport& report)
{
    return report.passed() ? 0 : exitStatusForFailure(report.failure.kind());
}

} // namespace zel::mivex::cli
