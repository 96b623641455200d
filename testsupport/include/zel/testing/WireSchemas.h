#pragma once

#include <zel/testing/Http.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace zel::testing {

// Checks SOAP messages against the schemas that the build generated from the
// service definition, with libxml2: the envelope against the SOAP 1.1
// envelope, its one body element against the schema of the device manager,
// of the repository or of the SOAP fault. Made once, used from any thread.
class WireSchemas
{
public:
    static const WireSchemas& instance();

    // What is wrong with `message` (a whole XML document), as libxml2 says
    // it; empty when it is valid.
    std::string problems(std::string_view message) const;

    WireSchemas(const WireSchemas&) = delete;
    WireSchemas& operator=(const WireSchemas&) = delete;

private:
    WireSchemas();
    ~WireSchemas();
    struct Impl;
    Impl* impl_;
};

// For EXPECT_TRUE: success when `message` validates, else the problems and
// the message (its start, when it is long).
::testing::AssertionResult isValidWireMessage(std::string_view message);

// The same for a reply that carries XML (Content-Type text/xml or
// application/soap+xml); any other reply passes.
::testing::AssertionResult isValidWireReply(const Response& response);

} // namespace zel::testing
