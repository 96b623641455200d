#pragma once

#include "zel/core/Exception.h"
#include "zel/webservice/Failure.h"

#include <utility>

namespace zel::webservice {

/// Raised by the web-service client layer: a failed exchange (with the fault
/// text of the SOAP context and the failure told by its cause) or a misuse
/// of a session (failure kind None).
class WebServiceException : public core::Exception
{
public:
    explicit WebServiceException(const std::string& message, Failure failure = {})
        : core::Exception(message), failure_(std::move(failure))
    {
    }

    /// Why the exchange failed; kind None for a misuse of a session.
    const Failure& failure() const noexcept { return failure_; }

private:
    Failure failure_;
};

} // namespace zel::webservice
