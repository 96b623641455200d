#pragma once

#include "zel/webservice/Failure.h"
#include "zel/webservice/client/ExchangeCancel.h"
#include "zel/webservice/client/ReplyLimits.h"

#include <boost/noncopyable.hpp>

#include <string>

struct soap;

namespace zel::protocol {
class BinaryTarget;
}

namespace zel::webservice::client {

class SoapCache;
class SoapItem;
struct ExchangeTrace;

/// What a lease does when its exchange failed: throw the failure, or report
/// it as the value `release()` returns.
enum class OnFailure { Throw, Report };

/// Borrows one pooled SOAP context for one exchange. The reply's memory is
/// the context's and goes when the lease ends (mivex_client/README.md,
/// "Reply memory").
///
/// Usage: construct, pass `soap()` and `endpoint()` to a generated call, copy
/// what is needed out of the reply, then `release()`, which tells a failed
/// exchange by its cause. With OnFailure::Throw, `release()` throws
/// `WebServiceException` with the fault text and that failure when the
/// exchange failed, after the context has been reset and returned to the
/// pool; with OnFailure::Report it returns the failure. The destructor
/// releases a lease that was not released explicitly and never throws, so a
/// lease unwound by another exception is safe.
class SoapLease : private boost::noncopyable
{
public:
    /// `replySize` chooses the size limit of the reply (ReplyLimits.h); the
    /// exchange runs under the token of `cancel`, if it has one.
    SoapLease(SoapCache& cache, OnFailure onFailure, ReplySize replySize = ReplySize::Large,
              CancelHandle cancel = {});
    ~SoapLease();

    ::soap* soap() const;
    const char* endpoint() const;

    /// True when the context holds an error from the last call.
    bool failed() const;

    /// Ends the lease (see class comment); the failure of the exchange, kind
    /// None when it succeeded. Calling it twice is harmless.
    Failure release();

    /// What the transport saw of this lease's exchange so far.
    const ExchangeTrace& trace() const;

    /// Throws, like `release()`, only when the exchange failed; otherwise the
    /// lease goes on. For operations that read the reply after the check.
    void throwIfFailed();

    /// Decodes the first binary value of this lease's reply into `target`
    /// instead of the context's memory. Holds until the lease ends, which
    /// takes the target off the context again; `target` must outlive it.
    void decodeBinaryInto(protocol::BinaryTarget& target);

private:
    void giveBack() noexcept;

    SoapItem* item_;
    SoapCache* cache_;
    OnFailure onFailure_;
    bool binaryTargetSet_ = false;
};

/// Completes the context's fault fields, then gives them as one text:
/// "code: string Details: detail", each part left out with its separator
/// when absent. Completing rewrites the fields: a local failure that has no
/// fault text yet gets the runtime's, and a reply the runtime could not use
/// (a 2xx status) gets a fault string that says so. Called once per failed
/// exchange, before the context is reset. A reply that the transport
/// refused reads "Reply refused Details: " and the bound it passed.
std::string completeAndDescribeFault(::soap* context);

} // namespace zel::webservice::client
