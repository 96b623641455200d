#include "zel/webservice/client/ReplyGuard.h"

#include "zel/webservice/client/ReplyLimits.h"
#include "zel/webservice/client/XmlRewriter.h"

#include "stdsoap2.h"

#include <openssl/ssl.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace zel::webservice::client {

namespace {

const char* const kPluginId = "zel-reply-guard";
constexpr std::size_t kScratchBytes = 16 * 1024;

std::string secondsText(ReplyGuard::Clock::duration duration)
{
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()
                          / 1000.0)
        .substr(0, 4);
}

/// The wait of the runtime's receive time-out: positive in seconds,
/// negative in microseconds, 0 for none.
std::optional<ReplyGuard::Clock::duration> runtimeWait(int timeout)
{
    if (timeout > 0)
        return std::chrono::seconds(timeout);
    if (timeout < 0)
        return std::chrono::microseconds(-static_cast<long long>(timeout));
    return std::nullopt;
}

/// The charset parameter of a content type ("text/xml; charset=ISO-8859-1").
std::string charsetOf(const std::string& contentType)
{
    std::string lower = contentType;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::string::size_type at = lower.find("charset=");
    if (at == std::string::npos)
        return {};
    std::string value = contentType.substr(at + 8);
    value = value.substr(0, value.find_first_of("; \t"));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    return value;
}

} // namespace

struct ReplyGuardPlugin
{
    static int copy(soap*, soap_plugin* target, soap_plugin* source)
    {
        auto* guard = new (std::nothrow) ReplyGuard;
        if (!guard)
            return SOAP_EOM;
        const auto* from = static_cast<const ReplyGuard*>(source->data);
        guard->floorBytes_ = from->floorBytes_;
        guard->window_ = from->window_;
        guard->source_ = from->source_;
        target->data = guard;
        return SOAP_OK;
    }

    static void remove(soap*, soap_plugin* plugin)
    {
        delete static_cast<ReplyGuard*>(plugin->data);
    }

    static int create(soap*, soap_plugin* plugin, void*)
    {
        auto* guard = new (std::nothrow) ReplyGuard;
        if (!guard)
            return SOAP_EOM;
        plugin->id = kPluginId;
        plugin->data = guard;
        plugin->fcopy = copy;
        plugin->fdelete = remove;
        return SOAP_OK;
    }
};

ReplyGuard::ReplyGuard()
    : maxBytes_(ReplyLimits::kMaxLargeReplyBytes),
      floorBytes_(ReplyLimits::kLowSpeedBytes),
      window_(std::chrono::seconds(ReplyLimits::kLowSpeedWindowSeconds))
{
    framing_.reset(false);
}

void ReplyGuard::attachTo(soap* context)
{
    if (!of(context))
        soap_register_plugin_arg(context, ReplyGuardPlugin::create, nullptr);
}

ReplyGuard* ReplyGuard::of(soap* context)
{
    return static_cast<ReplyGuard*>(soap_lookup_plugin(context, kPluginId));
}

void ReplyGuard::beginExchange(bool tunnel)
{
    phase_ = Phase::Head;
    tunnel_ = tunnel;
    rawBytes_ = 0;
    framing_.reset(tunnel);
    held_.clear();
    out_.clear();
    outAt_ = 0;
    heldAt_ = heldEnd_ = 0;
    rewritten_ = false;
    refusal_.clear();
    replyBegun_ = false;
    windowBytes_ = 0;
    exchangeStart_ = Clock::now();
}

void ReplyGuard::setReplyLimit(std::uint64_t maxBytes)
{
    maxBytes_ = maxBytes;
}

void ReplyGuard::refuse(Refusal kind, const std::string& reason)
{
    if (refusal_.empty()) {
        refusal_ = reason;
        refusalKind_ = kind;
    }
    phase_ = Phase::Done;
    out_.clear();
    outAt_ = 0;
    heldAt_ = heldEnd_ = 0;
}

void ReplyGuard::setDeadline(std::optional<Clock::time_point> deadline, std::string what)
{
    deadline_ = deadline;
    deadlineWhat_ = std::move(what);
}

void ReplyGuard::setLowSpeedFloor(std::uint64_t bytes, Clock::duration window)
{
    floorBytes_ = bytes;
    window_ = window;
}

std::string ReplyGuard::lateToSend(const soap* context) const
{
    const Clock::time_point now = Clock::now();
    if (deadline_ && now >= *deadline_)
        return deadlineWhat_;
    if (context->transfer_timeout > 0
        && now >= exchangeStart_ + std::chrono::seconds(context->transfer_timeout))
        return "the request was not sent within the transfer time-out of "
               + std::to_string(context->transfer_timeout) + " s";
    return {};
}

std::size_t ReplyGuard::receive(soap* context, char* buffer, std::size_t capacity)
{
    for (;;) {
        if (!refusal_.empty())
            return 0;
        if (outAt_ < out_.size()) {
            const std::size_t n = std::min(capacity, out_.size() - outAt_);
            std::memcpy(buffer, out_.data() + outAt_, n);
            outAt_ += n;
            if (outAt_ == out_.size()) {
                std::string().swap(out_);
                outAt_ = 0;
            }
            return n;
        }
        if (heldAt_ < heldEnd_) {
            const std::size_t n = std::min(capacity, heldEnd_ - heldAt_);
            std::memcpy(buffer, held_.data() + heldAt_, n);
            heldAt_ += n;
            if (heldAt_ == heldEnd_) {
                std::string().swap(held_); // a held body may be large
                heldAt_ = heldEnd_ = 0;
            }
            return n;
        }
        switch (phase_) {
        case Phase::Head:
            if (!readHead(context, buffer, capacity))
                return 0;
            break;
        case Phase::Holding:
            if (!hold(context, buffer, capacity))
                return 0;
            break;
        case Phase::Streaming: {
            const std::size_t n = stream(context, buffer, capacity);
            if (n > 0 || phase_ != Phase::Streaming)
                return refusal_.empty() ? n : 0;
            break;
        }
        case Phase::Done:
            return 0;
        }
    }
}

/// Reads the head; once it is complete, writes the head the runtime reads
/// or, when a body follows, goes on to hold it.
bool ReplyGuard::readHead(soap* context, char* buffer, std::size_t capacity)
{
    const std::size_t n = readRaw(context, buffer, capacity);
    if (n == 0) {
        // The runtime tells a connection that ended from here.
        phase_ = Phase::Done;
        return false;
    }
    const std::size_t taken = framing_.feedHead(buffer, n);
    if (framing_.refused()) {
        refuse(Refusal::Form, framing_.refusal());
        return false;
    }
    if (!framing_.headDone())
        return true;
    const ReplyFraming::Head& head = framing_.head();
    if (head.body == ReplyFraming::Body::None) {
        out_ = canonicalHead(std::uint64_t(0));
        phase_ = Phase::Done;
        return true;
    }
    subset_.reset(XmlSubset::limitsFor(maxBytes_));
    phase_ = Phase::Holding;
    if (head.body == ReplyFraming::Body::Length)
        held_.reserve(static_cast<std::size_t>(
            std::min<std::uint64_t>(head.length, ReplyLimits::kRewriteBytes + 64 * 1024)));
    takeBody(buffer + taken, n - taken);
    judgeHeld(context);
    return refusal_.empty();
}

/// Takes raw body bytes while the body is held: framing off, check, keep.
void ReplyGuard::takeBody(char* data, std::size_t size)
{
    const std::size_t body = framing_.unframe(data, size);
    if (framing_.refused()) {
        refuse(Refusal::Form, framing_.refusal());
        return;
    }
    if (subset_.verdict() == XmlSubset::Verdict::Reading
        || subset_.verdict() == XmlSubset::Verdict::Complete) {
        subset_.feed(data, body);
        if (subset_.refused()) {
            refuse(Refusal::Form, subset_.reason());
            return;
        }
    }
    held_.append(data, body);
}

bool ReplyGuard::hold(soap* context, char* buffer, std::size_t capacity)
{
    const std::size_t n = readRaw(context, buffer, capacity);
    if (!refusal_.empty())
        return false;
    if (n == 0) {
        framing_.endOfInput();
        finishHolding(context);
        return refusal_.empty();
    }
    takeBody(buffer, n);
    judgeHeld(context);
    return refusal_.empty();
}

/// A held body is judged once the root has ended and the framing too (a
/// document past its Content-Length is read to its root's end, one still
/// inside its chunks or length to the end of the framing, so that the
/// connection can be reused), or once the framing ends before the root
/// does. A large body inside the subset goes on to be streamed.
void ReplyGuard::judgeHeld(soap* context)
{
    if (phase_ != Phase::Holding)
        return;
    const ReplyFraming::Body framed = framing_.head().body;
    const bool judged =
        subset_.complete()
            ? framing_.bodyDone() || framed == ReplyFraming::Body::UntilClose
            : framing_.bodyDone() && (framed != ReplyFraming::Body::Length || subset_.outside());
    if (judged) {
        finishHolding(context);
    } else if (held_.size() >= ReplyLimits::kRewriteBytes && !subset_.complete()) {
        if (subset_.outside()) {
            refuse(Refusal::Form, "the reply lies outside the XML subset (" + subset_.reason()
                                      + ") and is longer than the "
                                      + std::to_string(ReplyLimits::kRewriteBytes)
                                      + " bytes that are rewritten");
            return;
        }
        startStreaming();
    }
}

/// The held body is judged: handed on as it is, rewritten, or refused.
void ReplyGuard::finishHolding(soap* context)
{
    phase_ = Phase::Done;
    const ReplyFraming::Head& head = framing_.head();
    if (subset_.outside()) {
        std::string rewritten;
        std::string why;
        if (!XmlRewriter::rewrite(held_.data(), held_.size(), charsetOf(head.contentType),
                                  maxBytes_, rewritten, why)) {
            refuse(Refusal::Form,
                   "the reply lies outside the XML subset (" + subset_.reason() + ") and " + why);
            return;
        }
        subset_.reset(XmlSubset::limitsFor(maxBytes_));
        subset_.feed(rewritten.data(), rewritten.size());
        if (!subset_.complete()) {
            refuse(Refusal::Form, "rewritten, the reply still lies outside the XML subset ("
                                      + subset_.reason() + ")");
            return;
        }
        rewritten_ = true;
        out_ = canonicalHead(std::uint64_t(rewritten.size())) + rewritten;
    } else if (subset_.complete()) {
        const std::size_t start = static_cast<std::size_t>(subset_.documentStart());
        const std::size_t end = static_cast<std::size_t>(subset_.rootEnd());
        out_ = canonicalHead(std::uint64_t(end - start));
        handHeld(start, end);
    } else {
        // The body ended before its root did: the runtime reads what came
        // and tells the reply cut off by the length the head announced.
        const std::size_t start =
            std::min(held_.size(), static_cast<std::size_t>(subset_.documentStart()));
        std::optional<std::uint64_t> length;
        if (head.body == ReplyFraming::Body::Length)
            length = head.length;
        out_ = canonicalHead(length);
        handHeld(start, held_.size());
    }
    if (framing_.junkAfterBody() || !framing_.bodyDone() || subset_.trailing())
        context->keep_alive = 0;
    if (heldEnd_ == 0)
        std::string().swap(held_);
}

/// The runtime reads held_ from `start` to `end` after the head.
void ReplyGuard::handHeld(std::size_t start, std::size_t end)
{
    heldAt_ = start;
    heldEnd_ = end;
    if (heldAt_ >= heldEnd_) {
        std::string().swap(held_);
        heldAt_ = heldEnd_ = 0;
    }
}

/// A large reply inside the subset so far: what is held goes on, the rest
/// is checked as it comes.
void ReplyGuard::startStreaming()
{
    const std::size_t start = static_cast<std::size_t>(subset_.documentStart());
    if (start >= held_.size() || held_[start] != '<') {
        refuse(Refusal::Form, "the reply's body is not XML");
        return;
    }
    out_ = canonicalHead(std::nullopt);
    handHeld(start, held_.size());
    phase_ = Phase::Streaming;
}

std::size_t ReplyGuard::stream(soap* context, char* buffer, std::size_t capacity)
{
    const std::size_t n = readRaw(context, buffer, capacity);
    if (!refusal_.empty())
        return 0;
    if (n == 0) {
        framing_.endOfInput();
        phase_ = Phase::Done;
        return 0;
    }
    const std::uint64_t before = framing_.bodyBytes();
    const std::size_t body = framing_.unframe(buffer, n);
    if (framing_.refused()) {
        refuse(Refusal::Form, framing_.refusal());
        return 0;
    }
    if (!subset_.feed(buffer, body)) {
        refuse(Refusal::Form, subset_.refused() ? subset_.reason()
                                                : "the reply leaves the XML subset after its first "
                                                      + std::to_string(ReplyLimits::kRewriteBytes)
                                                      + " bytes (" + subset_.reason() + ")");
        return 0;
    }
    if (!subset_.complete())
        return body;
    // The root has ended: the runtime reads up to its last '>', and the
    // rest of the body is read here, so that the connection can be reused.
    const std::size_t handed = static_cast<std::size_t>(subset_.rootEnd() - before);
    phase_ = Phase::Done;
    drain(context);
    return handed;
}

void ReplyGuard::drain(soap* context)
{
    if (framing_.head().body == ReplyFraming::Body::UntilClose)
        return; // the connection ends with the reply anyway
    scratch_.resize(kScratchBytes);
    while (!framing_.bodyDone()) {
        const std::size_t n = readRaw(context, scratch_.data(), scratch_.size());
        if (n == 0 || !refusal_.empty())
            break;
        const std::size_t body = framing_.unframe(scratch_.data(), n);
        if (framing_.refused())
            break;
        subset_.feed(scratch_.data(), body);
    }
    // Whatever went wrong after the reply was complete costs the
    // connection, not the reply.
    if (!framing_.bodyDone() || framing_.junkAfterBody() || !subset_.complete()
        || subset_.trailing() || !refusal_.empty())
        context->keep_alive = 0;
    refusal_.clear();
}

/// The head the runtime reads: the status, the content type, the length
/// where it is known, and whether the connection ends.
std::string ReplyGuard::canonicalHead(std::optional<std::uint64_t> length) const
{
    const ReplyFraming::Head& head = framing_.head();
    std::string text = "HTTP/1.1 " + std::to_string(head.status);
    if (!head.reason.empty())
        text += " " + head.reason;
    text += "\r\n";
    if (tunnel_)
        return text + "\r\n";
    if (!head.contentType.empty())
        text += "Content-Type: " + head.contentType + "\r\n";
    if (length)
        text += "Content-Length: " + std::to_string(*length) + "\r\n";
    if (head.close || framing_.junkAfterBody())
        text += "Connection: close\r\n";
    return text + "\r\n";
}

std::optional<ReplyGuard::Clock::duration> ReplyGuard::waitLimit(Clock::time_point now) const
{
    std::optional<Clock::duration> limit;
    if (replyBegun_)
        limit = windowStart_ + window_ - now;
    if (deadline_ && (!limit || *deadline_ - now < *limit))
        limit = *deadline_ - now;
    return limit;
}

/// At the end of each window of a reply that has begun, the window must
/// have brought the floor's bytes; then the next window begins.
bool ReplyGuard::passedFloor(Clock::time_point now)
{
    if (!replyBegun_ || now < windowStart_ + window_)
        return true;
    if (windowBytes_ < floorBytes_) {
        refuse(Refusal::Time, "the reply arrived slower than " + std::to_string(floorBytes_)
                                  + " bytes in " + secondsText(window_) + " s ("
                                  + std::to_string(windowBytes_) + " bytes)");
        return false;
    }
    windowStart_ = now;
    windowBytes_ = 0;
    return true;
}

/// One read of raw bytes, with every bound of time and size.
std::size_t ReplyGuard::readRaw(soap* context, char* buffer, std::size_t capacity)
{
    if (rawBytes_ > maxBytes_) {
        refuse(Refusal::Size,
               "the reply is longer than the " + std::to_string(maxBytes_) + " bytes it may hold");
        return 0;
    }
    // Never more than one byte past the limit, so that a reply too long is
    // known as such.
    capacity =
        static_cast<std::size_t>(std::min<std::uint64_t>(capacity, maxBytes_ + 1 - rawBytes_));
    // The runtime's own wait for data (the receive time-out) spans every
    // window of the floor that ends meanwhile.
    const Clock::time_point started = Clock::now();
    const std::optional<Clock::duration> runtime = runtimeWait(context->recv_timeout);
    std::size_t received = 0;
    for (;;) {
        const Clock::time_point before = Clock::now();
        std::optional<Clock::duration> limit = waitLimit(before);
        if (limit && *limit <= Clock::duration::zero()) {
            if (deadline_ && before >= *deadline_)
                refuse(Refusal::Time, deadlineWhat_);
            else
                passedFloor(before);
            if (!refusal_.empty())
                return 0;
            limit = waitLimit(before);
        }
        std::optional<Clock::duration> wait;
        if (runtime)
            wait = std::max(Clock::duration::zero(), started + *runtime - before);
        const bool oursIsShorter = limit && (!wait || *limit < *wait);
        if (oursIsShorter)
            wait = limit;
        received = source_ ? source_(context, buffer, capacity)
                           : readSocket(context, buffer, capacity, wait);
        const Clock::time_point after = Clock::now();
        if (received > 0 && !replyBegun_) {
            replyBegun_ = true;
            windowStart_ = after;
        }
        windowBytes_ += received;
        rawBytes_ += received;
        if (deadline_ && after >= *deadline_)
            refuse(Refusal::Time, deadlineWhat_);
        else
            passedFloor(after);
        // A window of the floor that ended while the reply paused is no end
        // of the reply: when the reply kept to the floor so far, wait on in
        // the next window (a close or an error returns at once).
        const bool windowEnded =
            received == 0 && oursIsShorter && context->errnum == 0 && after - before >= *wait;
        if (!windowEnded || !refusal_.empty())
            break;
    }
    if (rawBytes_ > maxBytes_)
        refuse(Refusal::Size,
               "the reply is longer than the " + std::to_string(maxBytes_) + " bytes it may hold");
    return refusal_.empty() ? received : 0;
}

/// Reads what the socket has; only when it has nothing does it wait, up to
/// `wait`, so a read that finds data costs one system call. 0 for the end
/// of the connection, a time-out (errnum 0, as the runtime has it) or an
/// error (errnum set).
std::size_t ReplyGuard::readSocket(soap* context, char* buffer, std::size_t capacity,
                                   std::optional<Clock::duration> wait)
{
    context->errnum = 0;
    const SOAP_SOCKET socket = context->socket;
    if (!soap_valid_socket(socket) || capacity == 0)
        return 0;
    const int capped = static_cast<int>(std::min<std::size_t>(capacity, 1 << 30));
    // The runtime's own bound on one whole exchange.
    std::optional<Clock::time_point> end;
    if (wait)
        end = Clock::now() + *wait;
    if (context->transfer_timeout > 0) {
        const Clock::time_point transferEnd =
            exchangeStart_ + std::chrono::seconds(context->transfer_timeout);
        if (!end || transferEnd < *end)
            end = transferEnd;
    }
    for (;;) {
        short events = POLLIN;
        if (context->ssl) {
            const int r = SSL_read(context->ssl, buffer, capped);
            if (r > 0)
                return static_cast<std::size_t>(r);
            const int error = SSL_get_error(context->ssl, r);
            if (error == SSL_ERROR_WANT_WRITE)
                events = POLLOUT;
            else if (error != SSL_ERROR_WANT_READ)
                return 0;
        } else {
            const ssize_t r = recv(socket, buffer, static_cast<std::size_t>(capped), MSG_DONTWAIT);
            if (r >= 0)
                return static_cast<std::size_t>(r);
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                context->errnum = errno;
                return 0;
            }
        }
        int milliseconds = -1;
        if (end) {
            const auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(*end - Clock::now()).count();
            if (left <= 0)
                return 0;
            milliseconds = static_cast<int>(std::min<long long>((left + 999) / 1000, 1 << 30));
        }
        pollfd descriptor{socket, events, 0};
        const int ready = poll(&descriptor, 1, milliseconds);
        if (ready == 0)
            return 0;
        if (ready < 0 && errno != EINTR) {
            context->errnum = errno;
            return 0;
        }
    }
}

} // namespace zel::webservice::client
