#pragma once

#include "zel/webservice/Failure.h"

#include <utility>

namespace zel::webservice {

/// What one request of a session came to: the status the service answered
/// with, or -1 and the failure of the exchange. It reads as the request's
/// int result, so that a caller that needs only the status keeps it as it
/// was; the façade takes the failure from it.
class Outcome
{
public:
    /// The service answered with `status`.
    Outcome(int status) : status_(status) {} // NOLINT: reads as its status
    /// The exchange failed: -1.
    Outcome(Failure failure) : status_(-1), failure_(std::move(failure)) {} // NOLINT

    int status() const { return status_; }
    /// Kind None unless the exchange failed.
    const Failure& failure() const { return failure_; }

    operator int() const { return status_; } // NOLINT: the request's int result

private:
    int status_;
    Failure failure_;
};

} // namespace zel::webservice
