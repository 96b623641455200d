#pragma once

#include <string>
#include <string_view>

// Reply envelopes written by hand. They use prefixes of their own ("e" for
// the envelope, whatever the caller picks for the operation), so a test that
// passes shows that the client matched the reply by namespace, not by prefix.
namespace zel::testing {

namespace ns {
inline constexpr const char* soap11Envelope = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr const char* soap12Envelope = "http://www.w3.org/2003/05/soap-envelope";
inline constexpr const char* soap11Encoding = "http://schemas.xmlsoap.org/soap/encoding/";
inline constexpr const char* soap12Encoding = "http://www.w3.org/2003/05/soap-encoding";
inline constexpr const char* xsi = "http://www.w3.org/2001/XMLSchema-instance";
inline constexpr const char* xsd = "http://www.w3.org/2001/XMLSchema";
inline constexpr const char* tolvar = "urn:tolvar";
} // namespace ns

// "urn:" + the build's organisation domain + "/DeviceManager".
const std::string& deviceManagerNamespace();

// XML declaration and line feed, then Envelope and Body around `bodyXml`.
std::string soap11Envelope(std::string_view bodyXml, std::string_view envPrefix = "e");
std::string soap12Envelope(std::string_view bodyXml, std::string_view envPrefix = "e");

// A fault envelope. A `code` without a colon gets the envelope prefix
// ("Client" becomes "e:Client"); `detailXml` goes in as it is and an empty
// one leaves the detail element out.
std::string soap11Fault(std::string_view code, std::string_view faultString,
                        std::string_view detailXml = {}, std::string_view envPrefix = "e");
std::string soap12Fault(std::string_view code, std::string_view reason,
                        std::string_view detailXml = {}, std::string_view envPrefix = "e");

// Standard base64 with padding, as "xsd:base64Binary" writes bytes.
std::string base64(std::string_view bytes);

// "&", "<", ">", '"' and "'" as entities.
std::string xmlEscape(std::string_view text);

// <prefix:localName xmlns:prefix="namespaceUri">innerXml</prefix:localName>
std::string qualifiedElement(std::string_view prefix, std::string_view namespaceUri,
                             std::string_view localName, std::string_view innerXml);
// <prefix:localName>escaped text</prefix:localName> (the prefix declared by an ancestor).
std::string textElement(std::string_view prefix, std::string_view localName, std::string_view text);

} // namespace zel::testing
