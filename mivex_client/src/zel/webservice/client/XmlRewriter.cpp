#include "zel/webservice/client/XmlRewriter.h"

#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>

#include <memory>

namespace zel::webservice::client {

namespace {

struct ReaderDeleter
{
    void operator()(xmlTextReader* reader) const { xmlFreeTextReader(reader); }
};

const char* text(const xmlChar* value)
{
    return value ? reinterpret_cast<const char*>(value) : "";
}

/// Escapes for character data; in attribute values the double quote too.
void appendEscaped(std::string& out, const char* value, bool attribute)
{
    for (const char* p = value; *p; ++p) {
        switch (*p) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '\r':
            out += "&#13;";
            break;
        case '"':
            out += attribute ? "&quot;" : "\"";
            break;
        case '\t':
            out += attribute ? "&#9;" : "\t";
            break;
        case '\n':
            out += attribute ? "&#10;" : "\n";
            break;
        default:
            out += *p;
        }
    }
}

/// libxml2 reports its errors here; the first one is kept as the reason.
void noteError(void* why, xmlErrorPtr error)
{
    auto* reason = static_cast<std::string*>(why);
    if (reason->empty() && error && error->message) {
        *reason = error->message;
        while (!reason->empty() && (reason->back() == '\n' || reason->back() == ' '))
            reason->pop_back();
    }
}

/// The length of the well-formed UTF-8 character at `p` (Unicode, table
/// 3-7), or 0.
std::size_t utf8Length(const unsigned char* p, const unsigned char* end)
{
    const unsigned char c = *p;
    if (c < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        low = c == 0xE0 ? 0xA0 : 0x80;
        high = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        low = c == 0xF0 ? 0x90 : 0x80;
        high = c == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (static_cast<std::size_t>(end - p) < length || p[1] < low || p[1] > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (p[i] < 0x80 || p[i] > 0xBF)
            return 0;
    }
    return length;
}

std::string utf8Repaired(const char* data, std::size_t size)
{
    std::string out;
    out.reserve(size + size / 8);
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    const auto* const end = p + size;
    while (p < end) {
        const std::size_t length = utf8Length(p, end);
        if (length > 0) {
            out.append(reinterpret_cast<const char*>(p), length);
            p += length;
        } else {
            out += static_cast<char>(0xC0 | (*p >> 6));
            out += static_cast<char>(0x80 | (*p & 0x3F));
            ++p;
        }
    }
    return out;
}

} // namespace

bool XmlRewriter::rewrite(const char* data, std::size_t size, const std::string& encoding,
                          std::uint64_t maxBytes, std::string& out, std::string& why)
{
    if (rewriteAs(data, size, encoding, maxBytes, out, why))
        return true;
    if (why.find("UTF-8") == std::string::npos)
        return false;
    // A server that puts ISO 8859-1 bytes into UTF-8 text: each byte that is
    // no part of a well-formed UTF-8 character is read as the ISO 8859-1
    // character of its value, as the runtime reads such a byte.
    const std::string repaired = utf8Repaired(data, size);
    std::string repairedWhy;
    return rewriteAs(repaired.data(), repaired.size(), "UTF-8", maxBytes, out, repairedWhy);
}

namespace {

void ignoreGenericError(void*, const char*, ...) {}

/// libxml2 reports some faults of its input (failed encoding conversions)
/// to the thread's generic error handler whatever the parse options say,
/// which prints them on standard error; a library writes nothing there, so
/// the handler is silenced for the parse and restored after it.
class QuietParse
{
public:
    QuietParse() : handler_(xmlGenericError), context_(xmlGenericErrorContext)
    {
        xmlSetGenericErrorFunc(nullptr, ignoreGenericError);
    }
    ~QuietParse() { xmlSetGenericErrorFunc(context_, handler_); }
    QuietParse(const QuietParse&) = delete;
    QuietParse& operator=(const QuietParse&) = delete;

private:
    xmlGenericErrorFunc handler_;
    void* context_;
};

} // namespace

bool XmlRewriter::rewriteAs(const char* data, std::size_t size, const std::string& encoding,
                            std::uint64_t maxBytes, std::string& out, std::string& why)
{
    static const bool initialised = (xmlInitParser(), true);
    (void)initialised;
    out.clear();
    why.clear();
    const QuietParse quiet;
    std::string parserError;
    // No entity substitution, no DTD loading, no network; the parser's own
    // limits on names, text and nesting stay on (no XML_PARSE_HUGE).
    std::unique_ptr<xmlTextReader, ReaderDeleter> reader(xmlReaderForMemory(
        data, static_cast<int>(size), nullptr, encoding.empty() ? nullptr : encoding.c_str(),
        XML_PARSE_NONET | XML_PARSE_NOCDATA | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!reader) {
        why = "the XML parser could not be set up";
        return false;
    }
    xmlTextReaderSetStructuredErrorHandler(reader.get(), noteError, &parserError);
    out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    int read;
    while ((read = xmlTextReaderRead(reader.get())) == 1) {
        xmlTextReader* r = reader.get();
        switch (xmlTextReaderNodeType(r)) {
        case XML_READER_TYPE_ELEMENT: {
            const bool empty = xmlTextReaderIsEmptyElement(r) == 1;
            out += '<';
            out += text(xmlTextReaderConstName(r));
            while (xmlTextReaderMoveToNextAttribute(r) == 1) {
                out += ' ';
                out += text(xmlTextReaderConstName(r));
                out += "=\"";
                appendEscaped(out, text(xmlTextReaderConstValue(r)), true);
                out += '"';
            }
            out += empty ? "/>" : ">";
            break;
        }
        case XML_READER_TYPE_END_ELEMENT:
            out += "</";
            out += text(xmlTextReaderConstName(r));
            out += '>';
            break;
        case XML_READER_TYPE_TEXT:
        case XML_READER_TYPE_CDATA:
        case XML_READER_TYPE_WHITESPACE:
        case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
            appendEscaped(out, text(xmlTextReaderConstValue(r)), false);
            break;
        case XML_READER_TYPE_COMMENT:
        case XML_READER_TYPE_PROCESSING_INSTRUCTION:
        case XML_READER_TYPE_XML_DECLARATION:
            break;
        default:
            // A document type, entities and what they bring: refused.
            why = "the reply declares a document type or entities";
            return false;
        }
        if (out.size() > maxBytes) {
            why = "rewritten, the reply would be longer than the " + std::to_string(maxBytes)
                  + " bytes it may hold";
            return false;
        }
    }
    if (read != 0) {
        why = "the reply is not well-formed XML"
              + (parserError.empty() ? std::string() : " (" + parserError.substr(0, 200) + ")");
        return false;
    }
    return true;
}

} // namespace zel::webservice::client
