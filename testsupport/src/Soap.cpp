/*
 * Builds SOAP 1.1 and 1.2 messages as text, by joining strings without an XML tree. A fault is
 * first written as body content and then wrapped by the same envelope function as an ordinary
 * body. Parameters that hold XML go in unchanged, while text, fault codes and the URI of
 * qualifiedElement() pass through xmlEscape(). Prefixes and element names are inserted as they
 * are, so the caller must pass valid ones.
 */
#include <zel/testing/Soap.h>

#ifndef ZEL_ORGANIZATION_DOMAIN
#error "ZEL_ORGANIZATION_DOMAIN must be defined by the build"
#endif

namespace zel::testing {

namespace {

// The prefix is both declared and used here, so bodyXml may use it too. Other prefixes in bodyXml
// need their own declarations, and it must be well-formed, since nothing is escaped or checked.
std::string envelope(std::string_view namespaceUri, std::string_view bodyXml,
                     std::string_view prefix)
{
    const std::string p(prefix);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + p + ":Envelope xmlns:" + p + "=\""
           + std::string(namespaceUri) + "\"><" + p + ":Body>" + std::string(bodyXml) + "</" + p
           + ":Body></" + p + ":Envelope>";
}

std::string qualifiedCode(std::string_view code, std::string_view prefix)
{
    // A code that has a prefix is kept: with prefix "soap", "Server" becomes "soap:Server" but
    // "m:Busy" stays. The prefix of the latter must then be declared somewhere around the fault.
    if (code.find(':') != std::string_view::npos)
        return std::string(code);
    return std::string(prefix) + ":" + std::string(code);
}

} // namespace

const std::string& deviceManagerNamespace()
{
    static const std::string uri = std::string("urn:") + ZEL_ORGANIZATION_DOMAIN + "/DeviceManager";
    return uri;
}

std::string soap11Envelope(std::string_view bodyXml, std::string_view envPrefix)
{
    return envelope(ns::soap11Envelope, bodyXml, envPrefix);
}

std::string soap12Envelope(std::string_view bodyXml, std::string_view envPrefix)
{
    return envelope(ns::soap12Envelope, bodyXml, envPrefix);
}

std::string soap11Fault(std::string_view code, std::string_view faultString,
                        std::string_view detailXml, std::string_view envPrefix)
{
    const std::string p(envPrefix);
    // In SOAP 1.1 the children of Fault belong to no namespace and so carry no prefix, unlike
    // those of SOAP 1.2 below.
    std::string fault = "<" + p + ":Fault><faultcode>" + xmlEscape(qualifiedCode(code, envPrefix))
                        + "</faultcode><faultstring>" + xmlEscape(faultString) + "</faultstring>";
    // An empty detail leaves the element out altogether instead of writing an empty one.
    if (!detailXml.empty())
        fault += "<detail>" + std::string(detailXml) + "</detail>";
    fault += "</" + p + ":Fault>";
    return soap11Envelope(fault, envPrefix);
}

std::string soap12Fault(std::string_view code, std::string_view reason, std::string_view detailXml,
                        std::string_view envPrefix)
{
    const std::string p(envPrefix);
    // SOAP 1.2 nests the code in Value and the reason in Text, all in the envelope's namespace;
    // Text must carry a language.
    std::string fault = "<" + p + ":Fault><" + p + ":Code><" + p + ":Value>"
                        + xmlEscape(qualifiedCode(code, envPrefix)) + "</" + p + ":Value></" + p
                        + ":Code><" + p + ":Reason><" + p + ":Text xml:lang=\"en\">"
                        + xmlEscape(reason) + "</" + p + ":Text></" + p + ":Reason>";
    if (!detailXml.empty())
        fault += "<" + p + ":Detail>" + std::string(detailXml) + "</" + p + ":Detail>";
    fault += "</" + p + ":Fault>";
    return soap12Envelope(fault, envPrefix);
}

std::string base64(std::string_view bytes)
{
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Every started group of three bytes gives four characters: 4 bytes need (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts keep bytes from 0x80 up from being sign-extended, which would overwrite the
        // bits of their neighbours.
        const unsigned n = static_cast<unsigned char>(bytes[i]) << 16
                           | static_cast<unsigned char>(bytes[i + 1]) << 8
                           | static_cast<unsigned char>(bytes[i + 2]);
        // Four groups of six bits, highest first: "Man" is 0x4D616E, giving 19, 22, 5 and 46,
        // which is "TWFu".
        for (int shift : {18, 12, 6, 0})
            out += alphabet[(n >> shift) & 63];
    }
    // One or two bytes are left; the missing ones count as zero bits and '=' fills the group up to
    // four. "M" gives "TQ==" and "Ma" gives "TWE=".
    if (i < bytes.size()) {
        unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Each input character is handled once, so the '&' of an added entity is not escaped again; text
// that is already escaped, however, is escaped a second time. Both kinds of quotes are replaced,
// which makes the result fit for attribute values as well.
std::string xmlEscape(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&apos;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

std::string qualifiedElement(std::string_view prefix, std::string_view namespaceUri,
                             std::string_view localName, std::string_view innerXml)
{
    const std::string name = std::string(prefix) + ":" + std::string(localName);
    return "<" + name + " xmlns:" + std::string(prefix) + "=\"" + xmlEscape(namespaceUri) + "\">"
           + std::string(innerXml) + "</" + name + ">";
}

// Declares no namespace, so the prefix must be bound by an enclosing element, for instance one
// from qualifiedElement().
std::string textElement(std::string_view prefix, std::string_view localName, std::string_view text)
{
    const std::string name = std::string(prefix) + ":" + std::string(localName);
    return "<" + name + ">" + xmlEscape(text) + "</" + name + ">";
}

} // namespace zel::testing
