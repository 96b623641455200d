#include "zel/webservice/client/SoapLease.h"

#include "zel/core/FaultInjection.h"
#include "zel/webservice/Url.h"
#include "zel/webservice/WebServiceException.h"
#include "zel/webservice/client/ExchangeCancel.h"
#include "zel/webservice/client/ExchangeTrace.h"
#include "zel/webservice/client/SoapCache.h"
#include "zel/webservice/client/Transport.h"

#include "BinaryTarget.h"
#include "stdsoap2.h"

#include <cstring>
#include <utility>

namespace zel::webservice::client {

namespace {

SoapItem* acquireFrom(SoapCache& cache)
{
    core::faults::at(core::faults::Point::Lease);
    return cache.acquire();
}

} // namespace

SoapLease::SoapLease(SoapCache& cache, OnFailure onFailure, ReplySize replySize,
                     CancelHandle cancel)
    : item_(acquireFrom(cache)), cache_(&cache), onFailure_(onFailure)
{
    transport::prepareLease(item_->context(), ReplyLimits::maxBytesOf(replySize), cache.deadline());
    ExchangeTrace::begin(item_->context());
    ExchangeCancel::leaseBegins(item_->context(), cancel);
}

SoapLease::~SoapLease()
{
    giveBack();
}

::soap* SoapLease::soap() const
{
    return item_->context();
}

const char* SoapLease::endpoint() const
{
    return cache_->endpoint();
}

bool SoapLease::failed() const
{
    return item_ && item_->context()->error != SOAP_OK;
}

const ExchangeTrace& SoapLease::trace() const
{
    static const ExchangeTrace untraced;
    const ExchangeTrace* trace = item_ ? ExchangeTrace::of(item_->context()) : nullptr;
    return trace ? *trace : untraced;
}

void SoapLease::throwIfFailed()
{
    if (onFailure_ == OnFailure::Throw && failed())
        release();
}

void SoapLease::decodeBinaryInto(protocol::BinaryTarget& target)
{
    protocol::setBinaryTarget(item_->context(), &target);
    binaryTargetSet_ = true;
}

Failure SoapLease::release()
{
    if (!item_)
        return {};
    // Told by its cause now, while the context still holds what went wrong.
    Failure failure =
        failed() ? classifyFailedExchange(item_->context(), Url(cache_->endpoint())) : Failure();
    if (onFailure_ == OnFailure::Throw && failure.isFailure()) {
        std::string message = completeAndDescribeFault(item_->context());
        // Back to the initial transport: a failed exchange may leave a broken
        // connection or half-read input behind.
        item_->resetFrom(cache_->prototype().context());
        giveBack();
        throw WebServiceException(message, std::move(failure));
    }
    giveBack();
    return failure;
}

void SoapLease::giveBack() noexcept
{
    if (!item_)
        return;
    if (binaryTargetSet_) {
        // A reply without a binary value leaves the target unused; the next
        // exchange on this context must not find it.
        protocol::setBinaryTarget(item_->context(), nullptr);
        binaryTargetSet_ = false;
    }
    ExchangeCancel::leaseEnds(item_->context());
    soap_destroy(item_->context());
    soap_end(item_->context());
    SoapItem* item = item_;
    item_ = nullptr;
    try {
        cache_->release(item);
    } catch (...) {
        // Cannot happen for an item this lease acquired.
    }
}

std::string completeAndDescribeFault(::soap* context)
{
    // The transport's reason names the bound; the runtime's own fault for
    // the cut-off reply would only say that the input ended.
    const std::string refusal = transport::refusalOf(context);
    if (!refusal.empty() && context->error != SOAP_OK) {
        soap_set_receiver_error(context, "Reply refused", soap_strdup(context, refusal.c_str()),
                                context->error);
        // An error status whose body was cut off keeps its number.
        const bool httpError = context->error >= 300 && context->error < 600;
        return "Reply refused Details: " + refusal
               + (httpError ? " (HTTP status " + std::to_string(context->error) + ")"
                            : std::string());
    }
    if (context->error >= 200 && context->error < 300) {
        // The runtime reports a reply it could not use by its HTTP status. A
        // reason our HTTP policy gave stands in the detail; otherwise the
        // reply held neither the expected element nor a fault.
        const char** detail = soap_faultdetail(context);
        if (detail && *detail && **detail)
            *soap_faultstring(context) = "Reply refused";
        else
            soap_set_receiver_error(context, "Unexpected reply",
                                    "the reply is neither the expected SOAP reply nor a SOAP fault",
                                    context->error);
    } else if (context->error != SOAP_OK) {
        soap_set_fault(context); // a text for local failures that have none yet
    }
    std::string text;
    const char** code = soap_faultcode(context);
    const char** string = soap_faultstring(context);
    const char** detail = soap_faultdetail(context);
    // A fault code is a qualified name; the runtime leaves other text there
    // for failures of its own, which is no code worth showing.
    if (code && *code && std::strchr(*code, ':')) {
        text += *code;
        text += ": ";
    }
    if (string && *string)
        text += *string;
    if (detail && *detail && **detail) {
        text += " Details: ";
        text += *detail;
    }
    // An HTTP error whose body the runtime took as the detail would lose its
    // status; keep the number in the text.
    if (context->error >= 300 && context->error < 600) {
        const std::string status = std::to_string(context->error);
        if (text.find(status) == std::string::npos)
            text += " (HTTP status " + status + ")";
    }
    return text;
}

} // namespace zel::webservice::client
