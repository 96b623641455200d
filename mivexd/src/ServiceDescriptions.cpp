/*
 * Serves the service descriptions under /wsdl and works out which address they show to clients.
 * descriptionPage answers a path with the HTML index, one entry of the wire description table, a
 * 404 page, or nothing when the path belongs elsewhere. The endpoint it writes into a page comes
 * from its caller; requestEndpoint can build one from a request's Host header, and
 * publicUrlProblem judges a configured one, both leaning on isHostAndPort.
 */
#include "ServiceDescriptions.h"

#include "WireDescriptions.h"

#include <cctype>

namespace zel::mivexd {

namespace {

constexpr std::string_view kPrefix = "/wsdl/";

// True for empty text, so callers that need at least one character test for that themselves. The
// characters go in as unsigned char because the cctype functions are undefined for negative
// values.
bool allOf(std::string_view text, bool (*accepted)(unsigned char))
{
    for (unsigned char c : text)
        if (!accepted(c))
            return false;
    return true;
}

bool isPort(std::string_view digits)
{
    // At most five digits keep std::stoul far from overflow: 99999 gets as far as the range test
    // and fails there, 123456 is turned away here.
    if (digits.empty() || digits.size() > 5
        || !allOf(digits, [](unsigned char c) { return std::isdigit(c) != 0; }))
        return false;
    return std::stoul(std::string(digits)) <= 65535;
}

/// A host name, an IPv4 address or a bracketed IPv6 address, and an
/// optional ":port": nothing that could mean more inside a URL or XML.
bool isHostAndPort(std::string_view text)
{
    std::string_view host = text, port;
    if (!text.empty() && text.front() == '[') {
        // For [::1]:8080 the host is ::1 and the rest is :8080; a rest that is not empty must be a
        // colon and a port.
        auto close = text.find(']');
        if (close == std::string_view::npos)
            return false;
        host = text.substr(1, close - 1);
        std::string_view rest = text.substr(close + 1);
        if (!rest.empty() && (rest.front() != ':' || !isPort(rest.substr(1))))
            return false;
        return !host.empty() && host.size() <= 45 && allOf(host, [](unsigned char c) {
            return std::isxdigit(c) != 0 || c == ':' || c == '.';
        });
    }
    // A second colon ends up in the port and fails isPort, so an IPv6 address without brackets is
    // refused, as is a host with a bare colon after it.
    auto colon = text.find(':');
    if (colon != std::string_view::npos) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (!isPort(port))
            return false;
    }
    return !host.empty() && host.size() <= 253 && host.front() != '-' && host.front() != '.'
           && allOf(host,
                    [](unsigned char c) { return std::isalnum(c) != 0 || c == '-' || c == '.'; });
}

// Leaves the apostrophe alone, so the result fits element text and attributes in double quotes,
// not ones in single quotes.
std::string xmlEscaped(std::string_view text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string indexPage(std::string_view endpoint)
{
    std::string items;
    for (std::size_t i = 0; i < protocol::kWireDescriptionCount; ++i) {
        const auto& d = protocol::kWireDescriptions[i];
        std::string name = d.name;
        items += "<li><a href=\"" + std::string(kPrefix) + name + "\">" + name + "</a>"
                 + (d.hasAddress ? " (WSDL)" : " (schema)") + "</li>\n";
    }
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Mivex service "
           "descriptions</title></head>\n<body>\n<h1>Mivex service descriptions</h1>\n"
           "<p>SOAP 1.1 endpoint of both services: <code>"
           + xmlEscaped(endpoint) + "</code></p>\n<ul>\n" + items
           + "</ul>\n<p>Open a session with DeviceManager (list, then open or "
             "openAuthenticated); its token names the session in every request of Mivex.</p>\n"
             "</body></html>\n";
}

} // namespace

std::optional<DescriptionPage> descriptionPage(std::string_view path, std::string_view endpoint)
{
    if (path == "/wsdl" || path == kPrefix)
        return DescriptionPage{200, "text/html; charset=utf-8", indexPage(endpoint)};
    if (path.substr(0, kPrefix.size()) != kPrefix)
        return std::nullopt;
    std::string_view name = path.substr(kPrefix.size());
    for (std::size_t i = 0; i < protocol::kWireDescriptionCount; ++i) {
        const auto& d = protocol::kWireDescriptions[i];
        if (name != d.name)
            continue;
        // An entry without an address is complete in beforeAddress; for the others the escaped
        // endpoint goes between the two halves.
        std::string body = d.beforeAddress;
        if (d.hasAddress)
            body += xmlEscaped(endpoint) + d.afterAddress;
        return DescriptionPage{200, d.mediaType, std::move(body)};
    }
    return DescriptionPage{404, "text/plain; charset=utf-8",
                           "no such description; the index is at /wsdl/\n"};
}

std::string requestEndpoint(bool tls, std::string_view hostHeader, std::string_view localAddress)
{
    // An empty Host header fails the test too and gives way to localAddress.
    std::string_view authority = isHostAndPort(hostHeader) ? hostHeader : localAddress;
    return std::string(tls ? "https://" : "http://") + std::string(authority) + "/";
}

std::optional<std::string> publicUrlProblem(std::string_view url)
{
    std::string_view rest;
    if (url.rfind("http://", 0) == 0)
        rest = url.substr(7);
    else if (url.rfind("https://", 0) == 0)
        rest = url.substr(8);
    else
        return "must begin with http:// or https://";
    auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    std::string_view path = slash == std::string_view::npos ? "" : rest.substr(slash);
    if (!isHostAndPort(authority))
        return "needs a host name or address, and at most a port after it";
    if (path.size() > 1024 || !allOf(path, [](unsigned char c) {
            return std::isalnum(c) != 0 || c == '/' || c == '-' || c == '.' || c == '_' || c == '~'
                   || c == '%';
        }))
        return "may hold in its path letters, digits and - . _ ~ % / only, and no query";
    return std::nullopt;
}

} // namespace zel::mivexd
