#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel::testing {

// One header line as it was received or is to be sent; the name keeps its
// original spelling.
struct Header
{
    std::string name;
    std::string value;
};

using Headers = std::vector<Header>;

// Case-insensitive lookup of the first header with this name.
std::optional<std::string> findHeader(const Headers& headers, std::string_view name);

// Every value of headers with this name, in the order received.
std::vector<std::string> findHeaders(const Headers& headers, std::string_view name);

bool equalsIgnoringCase(std::string_view a, std::string_view b);

// One request as the fake service received it.
struct Request
{
    std::string method;
    std::string target;
    std::string version;
    Headers headers;
    std::string body;
    // Index of the TCP connection it came on, counted from 0 in accept order.
    std::size_t connectionIndex = 0;

    std::optional<std::string> header(std::string_view name) const
    {
        return findHeader(headers, name);
    }
    bool hasHeader(std::string_view name) const { return header(name).has_value(); }
};

// One response as a test client received it.
struct Response
{
    std::string version;
    int status = 0;
    std::string reason;
    Headers headers;
    std::string body;

    std::optional<std::string> header(std::string_view name) const
    {
        return findHeader(headers, name);
    }
};

} // namespace zel::testing
