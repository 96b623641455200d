#pragma once

#include "zel/core/Exception.h"

namespace zel::webservice {

/// Raised by the web-service client layer: a failed exchange (with the fault
/// text of the SOAP context) or a misuse of a session.
class WebServiceException : public core::Exception
{
public:
    using core::Exception::Exception;
};

} // namespace zel::webservice
