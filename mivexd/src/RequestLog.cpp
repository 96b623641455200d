#include "RequestLog.h"

#include <cstdio>

namespace zel::mivexd {

namespace {

std::string printable(const std::string& text)
{
    std::string out;
    for (unsigned char c : text)
        out += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
    return out.empty() ? "-" : out;
}

} // namespace

void logRequest(const std::string& peer, const RequestRecord& record, std::chrono::steady_clock::duration taken)
{
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(taken).count();
    std::string line = "mivexd: " + printable(peer) + " " + printable(record.operation) + " "
        + printable(record.outcome) + " " + std::to_string(ms) + " ms\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace zel::mivexd
