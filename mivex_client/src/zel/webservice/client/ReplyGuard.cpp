#include "zel/webservice/client/ReplyGuard.h"

#include "zel/webservice/client/ReplyLimits.h"

#include "stdsoap2.h"

#include <algorithm>
#include <new>

namespace zel::webservice::client {

namespace {

const char* const kPluginId = "zel-reply-guard";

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
    : floorBytes_(ReplyLimits::kLowSpeedBytes),
      window_(std::chrono::seconds(ReplyLimits::kLowSpeedWindowSeconds))
{
}

void ReplyGuard::attachTo(soap* context)
{
    if (!of(context))
        soap_register_plugin_arg(context, ReplyGuardPlugin::create, nullptr);
    context->fpreparerecv = scan;
}

ReplyGuard* ReplyGuard::of(soap* context)
{
    return static_cast<ReplyGuard*>(soap_lookup_plugin(context, kPluginId));
}

void ReplyGuard::beginExchange()
{
    inBody_ = false;
    refusal_.clear();
    replyBegun_ = false;
    windowBytes_ = 0;
}

void ReplyGuard::beginBody(std::uint64_t maxBytes)
{
    // The runtime hands the rest of the buffer that held the head to scan()
    // again once the head is parsed, and a chunked body chunk by chunk: the
    // body's bytes reach the scanner from here on, each once.
    scanner_.reset(ReplyScanner::limitsFor(maxBytes));
    inBody_ = true;
}

void ReplyGuard::refuse(const std::string& reason)
{
    if (refusal_.empty())
        refusal_ = reason;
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

int ReplyGuard::scan(soap* context, const char* data, std::size_t size)
{
    ReplyGuard* guard = of(context);
    if (!guard)
        return SOAP_OK;
    if (!guard->refusal_.empty())
        return SOAP_LENGTH;
    // The runtime ends a reply longer than its limit as if the input had
    // ended; the reason is named here, on the same count.
    if (context->recv_maxlength && context->count + size > context->recv_maxlength) {
        guard->refuse("the reply is longer than the " + std::to_string(context->recv_maxlength)
                      + " bytes it may hold");
        return SOAP_LENGTH;
    }
    if (!guard->inBody_)
        return SOAP_OK;
    if (!guard->scanner_.feed(data, size)) {
        guard->refuse(guard->scanner_.refusal());
        return SOAP_LENGTH;
    }
    return SOAP_OK;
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
        refuse("the reply arrived slower than " + std::to_string(floorBytes_) + " bytes in "
               + secondsText(window_) + " s (" + std::to_string(windowBytes_) + " bytes)");
        return false;
    }
    windowStart_ = now;
    windowBytes_ = 0;
    return true;
}

std::size_t ReplyGuard::receive(soap* context,
                                std::size_t (*runtimeReceive)(soap*, char*, std::size_t),
                                char* buffer, std::size_t capacity)
{
    if (!refusal_.empty())
        return 0;
    const int configured = context->recv_timeout;
    const Clock::time_point before = Clock::now();
    if (std::optional<Clock::duration> limit = waitLimit(before)) {
        if (*limit <= Clock::duration::zero()) {
            if (deadline_ && before >= *deadline_)
                refuse(deadlineWhat_);
            else
                passedFloor(before);
            if (!refusal_.empty())
                return 0;
            limit = waitLimit(before);
        }
        const std::optional<Clock::duration> wait = runtimeWait(configured);
        if (limit && (!wait || *limit < *wait)) {
            const auto micros =
                std::chrono::duration_cast<std::chrono::microseconds>(*limit).count();
            context->recv_timeout = -static_cast<int>(std::clamp<long long>(micros, 1, 1000000000));
        }
    }
    const std::size_t received = runtimeReceive(context, buffer, capacity);
    context->recv_timeout = configured;
    const Clock::time_point after = Clock::now();
    if (received > 0 && !replyBegun_) {
        replyBegun_ = true;
        windowStart_ = after;
    }
    windowBytes_ += received;
    if (deadline_ && after >= *deadline_)
        refuse(deadlineWhat_);
    else
        passedFloor(after);
    return refusal_.empty() ? received : 0;
}

} // namespace zel::webservice::client
