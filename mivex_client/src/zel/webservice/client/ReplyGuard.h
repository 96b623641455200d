#pragma once

#include "zel/webservice/client/ReplyFraming.h"
#include "zel/webservice/client/XmlSubset.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct soap;

namespace zel::webservice::client {

/// The reader of every reply that one context receives. It sits at the
/// runtime's receive function, so it has every byte first: it reads the
/// HTTP framing itself (ReplyFraming), checks the body against the XML
/// subset (XmlSubset), and hands the runtime only a head it wrote from what
/// it parsed and a body inside the subset, the one it received or, for a
/// reply outside the subset, one rewritten by a real XML parser
/// (XmlRewriter). Whatever else arrives, the reply is refused with a reason
/// and the runtime sees its input end. The bounds are those of
/// ReplyLimits.h; mivex_client/README.md tells the whole path.
///
/// A small reply (and the first kRewriteBytes of a large one) is held
/// until it is judged; the rest of a large reply is checked buffer by
/// buffer before the runtime reads it.
///
/// Time: the low-speed floor once a reply has begun, the deadline of the
/// work the exchange belongs to (a connect), the runtime's receive and
/// transfer time-outs. A read asks the socket first and waits only when no
/// data is there.
///
/// Kept as a plugin of the context, so that every copy of a context has a
/// reader of its own. The transport calls the per-exchange steps.
class ReplyGuard
{
public:
    using Clock = std::chrono::steady_clock;
    /// Where the reader takes raw bytes from, in place of the socket.
    using Source = std::size_t (*)(soap*, char*, std::size_t);

    /// Registers the reader on `context` if it has none.
    static void attachTo(soap* context);
    /// The reader of `context`, or null.
    static ReplyGuard* of(soap* context);

    /// A request is about to go out (`tunnel`: a CONNECT to a proxy): the
    /// next bytes received are the head of its reply.
    void beginExchange(bool tunnel);
    /// The size limit of the replies to come, framing included.
    void setReplyLimit(std::uint64_t maxBytes);
    /// What a refusal is about: a reply of a form this client does not
    /// read, one over the bytes it may hold, or one that took too long.
    enum class Refusal { None, Form, Size, Time };

    /// Refuses the reply for `reason` (the reason first given stands).
    void refuse(Refusal kind, const std::string& reason);

    /// The deadline of every exchange until cleared, and what it bounds.
    void setDeadline(std::optional<Clock::time_point> deadline, std::string what);
    std::optional<Clock::time_point> deadline() const { return deadline_; }
    const std::string& deadlineWhat() const { return deadlineWhat_; }

    /// Why a request may not be sent on (its exchange passed the transfer
    /// time-out, or the work it belongs to its deadline); empty when it may.
    std::string lateToSend(const soap* context) const;

    /// The runtime's receive function.
    std::size_t receive(soap* context, char* buffer, std::size_t capacity);

    /// Reads raw bytes from `source` instead of the context's socket (an
    /// in-memory peer of the fuzzer and the tests).
    void readFrom(Source source) { source_ = source; }

    /// Why the current or last reply was refused; empty when it was not.
    const std::string& refusal() const { return refusal_; }
    /// What the refusal is about; None when there was none.
    Refusal refusalKind() const { return refusal_.empty() ? Refusal::None : refusalKind_; }
    /// The check of the current or last reply's body (after a rewrite, of
    /// the rewritten body).
    const XmlSubset& subset() const { return subset_; }
    /// Whether the current or last reply was rewritten into the subset.
    bool rewritten() const { return rewritten_; }

    /// The low-speed floor; the library's figures unless a test narrows them.
    void setLowSpeedFloor(std::uint64_t bytes, Clock::duration window);

private:
    enum class Phase {
        Head,      // reading the HTTP head
        Holding,   // reading the body, held until it is judged
        Streaming, // handing the body on, checked buffer by buffer
        Done,      // nothing more for the runtime
    };

    bool readHead(soap* context, char* buffer, std::size_t capacity);
    bool hold(soap* context, char* buffer, std::size_t capacity);
    void takeBody(char* data, std::size_t size);
    void judgeHeld(soap* context);
    void finishHolding(soap* context);
    void handHeld(std::size_t start, std::size_t end);
    void startStreaming();
    std::size_t stream(soap* context, char* buffer, std::size_t capacity);
    void drain(soap* context);
    std::string canonicalHead(std::optional<std::uint64_t> length) const;

    std::size_t readRaw(soap* context, char* buffer, std::size_t capacity);
    std::size_t readSocket(soap* context, char* buffer, std::size_t capacity,
                           std::optional<Clock::duration> wait);
    bool passedFloor(Clock::time_point now);
    std::optional<Clock::duration> waitLimit(Clock::time_point now) const;

    Phase phase_ = Phase::Head;
    bool tunnel_ = false;
    std::uint64_t maxBytes_;
    std::uint64_t rawBytes_ = 0;
    ReplyFraming framing_;
    XmlSubset subset_;
    std::string held_; // the body while it is held
    std::string out_;  // what the runtime reads next: a head (or a rewritten reply)
    std::size_t outAt_ = 0;
    std::size_t heldAt_ = 0; // then held_ from here to heldEnd_
    std::size_t heldEnd_ = 0;
    std::vector<char> scratch_; // for bytes after the end of a streamed root
    bool rewritten_ = false;
    std::string refusal_;
    Refusal refusalKind_ = Refusal::None;
    Source source_ = nullptr;

    std::uint64_t floorBytes_;
    Clock::duration window_;
    bool replyBegun_ = false;
    Clock::time_point windowStart_{};
    std::uint64_t windowBytes_ = 0;
    Clock::time_point exchangeStart_{};

    std::optional<Clock::time_point> deadline_;
    std::string deadlineWhat_;

    friend struct ReplyGuardPlugin;
    ReplyGuard();
};

} // namespace zel::webservice::client
