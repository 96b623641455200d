#pragma once

#include <zel/testing/HostilePeer.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace zel::testing {

/// One class of hostile reply: a way in which a server's answer could make
/// a client that screened it by imitating the runtime's lexer read far
/// more than the answer is worth. The same classes are tried through the
/// library, through mivex and through the update manager.
struct HostileReplyClass
{
    const char* name;
    /// The operation answered with the hostile reply ("list" for the
    /// device manager's list, which every connect sends).
    const char* operation;
    HostileAnswer (*answer)();
    /// A part of the failure text the client gives.
    const char* failureMentions;
};

const std::vector<HostileReplyClass>& hostileReplyClasses();

/// The first class as the answer to the update check: a version record
/// with a value of 256 KiB and a thousand references to it written with a
/// comment between "=" and the quote.
HostileAnswer hostileVersionRecord();

/// Answers the device manager as a good service does, and `operation` with
/// `answer`.
HostileHandler servingHostile(const std::string& operation, HostileAnswer answer);

/// A TLS server on 127.0.0.1 (ephemeral port) that answers every
/// ClientHello with the start of a 16,000-byte ServerHello and then drips
/// it one byte every 80 ms: the whole message would take about 21 minutes.
/// Destruction stops it.
class DrippingHandshakePeer
{
public:
    DrippingHandshakePeer();
    ~DrippingHandshakePeer();
    DrippingHandshakePeer(const DrippingHandshakePeer&) = delete;
    DrippingHandshakePeer& operator=(const DrippingHandshakePeer&) = delete;

    std::string url() const; // "https://127.0.0.1:PORT"

private:
    void serve();

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace zel::testing
