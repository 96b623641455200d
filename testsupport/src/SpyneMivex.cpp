/*
 * Runs a SOAP service written in Python as a child process for the lifetime of the object. The
 * constructor returns only after the service has printed its address, so url() is usable at once.
 * Standard error goes to a file that log() reads back, also for the message of a failed start.
 */
#include <zel/testing/SpyneMivex.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace zel::testing {

namespace {

// Python and spyne take a second or two to start on a busy machine.
constexpr std::chrono::seconds kStartLimit{30};

} // namespace

SpyneMivex::SpyneMivex(int sessionTimeoutSeconds, Replies replies)
{
    BackgroundProcess::Streams streams;
    streams.readStdout = true;
    streams.stderrFile = logFile_;
    process_ = std::make_unique<BackgroundProcess>(
        ZEL_PYTHON3,
        std::vector<std::string>{ZEL_SPYNE_MIVEX_SCRIPT, ZEL_ORGANIZATION_DOMAIN,
                                 std::to_string(sessionTimeoutSeconds),
                                 replies == Replies::Soap12 ? "1.2" : "1.1"},
        streams);
    const std::optional<std::string> line = process_->readLine(kStartLimit);
    std::smatch match;
    static const std::regex listening("spyne mivex listening on http://127\\.0\\.0\\.1:([0-9]+)");
    // The whole line must match, so any other output in its place counts as a failed start, just
    // like no line within the limit.
    if (!line || !std::regex_match(*line, match, listening))
        throw std::runtime_error("the spyne service did not start: " + line.value_or("") + log());
    port_ = std::stoi(match[1]);
}

SpyneMivex::~SpyneMivex()
{
    process_->stop(SIGTERM);
}

std::string SpyneMivex::url() const
{
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::string SpyneMivex::log() const
{
    // The file is opened afresh on each call, so the result holds what has been written so far.
    std::ifstream in(logFile_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace zel::testing
