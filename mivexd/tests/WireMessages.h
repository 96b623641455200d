#pragma once

// Requests and replies of mivexd written and read byte for byte, for the
// tests that speak to it on the wire.

#include <zel/testing/LoopbackClient.h>
#include <zel/testing/Soap.h>
#include <zel/testing/WireSchemas.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <regex>
#include <string>

namespace zel::mivexd::test {

inline std::string zdev(const std::string& local, const std::string& inner)
{
    return zel::testing::qualifiedElement("d", zel::testing::deviceManagerNamespace(), local,
                                          inner);
}

inline std::string tolvar(const std::string& local, const std::string& inner)
{
    return zel::testing::qualifiedElement("t", zel::testing::ns::tolvar, local, inner);
}

inline std::string text(const char* prefix, const std::string& local, const std::string& value)
{
    return zel::testing::textElement(prefix, local, value);
}

inline std::string login(const std::string& user, const std::string& password)
{
    return zdev(
        "openAuthenticated",
        text("d", "id", "1")
            + zdev("credentials", text("d", "user-id", user) + text("d", "user-password", password))
            + text("d", "accessMode", "SERVICE-READ"));
}

/// A reply of the service as it came: one that carries XML must validate
/// against the schemas generated from the service definition.
inline zel::testing::Response checked(zel::testing::Response response)
{
    EXPECT_TRUE(zel::testing::isValidWireReply(response));
    return response;
}

/// The whole HTTP request that carries `body` in an envelope.
inline std::string soapRequest(const std::string& body)
{
    return zel::testing::LoopbackClient::post("/", zel::testing::soap11Envelope(body));
}

inline zel::testing::Response call(zel::testing::LoopbackClient& client, const std::string& body)
{
    client.send(soapRequest(body));
    return checked(client.receiveResponse());
}

inline zel::testing::Response call(int port, const std::string& body,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    // The request is made before the connection: copying a large body takes
    // a while on a busy machine, and a service with a short head time-out
    // would drop the connection for it before the first byte arrived.
    const std::string request = soapRequest(body);
    zel::testing::LoopbackClient client(static_cast<std::uint16_t>(port), timeout);
    client.send(request);
    return checked(client.receiveResponse());
}

/// Text of the first element with this local name, whatever its prefix.
inline std::string field(const zel::testing::Response& response, const std::string& local)
{
    std::smatch match;
    std::regex element("<(?:[A-Za-z0-9_-]+:)?" + local + ">([^<]*)<");
    return std::regex_search(response.body, match, element) ? match[1].str() : std::string();
}

inline bool isFault(const zel::testing::Response& response)
{
    return response.body.find(":Fault>") != std::string::npos;
}

} // namespace zel::mivexd::test
