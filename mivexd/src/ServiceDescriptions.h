#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zel::mivexd {

/// One page under /wsdl/: the WSDL of the device manager and of the
/// repository, the schemas they import, and an index of them. The build
/// made them from the service definition; only the service address in each
/// WSDL is filled in per request.
struct DescriptionPage
{
    int status = 200; ///< 404 for a name under /wsdl/ that is none of them
    std::string mediaType;
    std::string body;
};

/// The page at `path` (without its query), with `endpoint` as the address
/// of both services; none when `path` is not /wsdl or below it.
std::optional<DescriptionPage> descriptionPage(std::string_view path, std::string_view endpoint);

/// The address of the service as a request reached it: "http://" or
/// "https://", then the request's Host header when it is a plain host name
/// or address with an optional port, else `localAddress` (the address the
/// connection came in on), then "/". A Host header of anything else (a
/// path, a user, markup) is never repeated.
std::string requestEndpoint(bool tls, std::string_view hostHeader, std::string_view localAddress);

/// Why `url` cannot be the public address of the service (--public-url),
/// if it cannot: it must be http:// or https://, a host name or address,
/// an optional port and an optional path, nothing else.
std::optional<std::string> publicUrlProblem(std::string_view url);

} // namespace zel::mivexd
