/*
 * Validates SOAP messages against the XML schemas with libxml2 and reports the outcome as
 * GoogleTest assertion results. A small driver schema imports the schema of each namespace and is
 * parsed once, in a shared instance. Each check then parses the message, validates it in a context
 * of its own and gathers the errors as text. Empty text stands for a valid message throughout.
 */
#include <zel/testing/WireSchemas.h>

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlschemas.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace zel::testing {

namespace {

// Every namespace of a message, with the schema that describes it.
constexpr const char* kDriverSchema =
    "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>"
    "<xs:import namespace='http://schemas.xmlsoap.org/soap/envelope/' "
    "schemaLocation='" ZEL_TESTSUPPORT_DATA_DIR "/soap-envelope.xsd'/>"
    "<xs:import namespace='urn:" ZEL_ORGANIZATION_DOMAIN
    "/DeviceManager' schemaLocation='" ZEL_WSDL_DIR "/zdev.xsd'/>"
    "<xs:import namespace='urn:tolvar' schemaLocation='" ZEL_WSDL_DIR "/tolvar.xsd'/>"
    "</xs:schema>";

// Printf-style callback for schema parser errors and warnings; context is the std::string to
// append to. vsnprintf cuts a longer piece to 1023 characters plus the NUL.
void collect(void* context, const char* format, ...)
{
    char line[1024];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    *static_cast<std::string*>(context) += line;
}

void collectStructured(void* context, xmlErrorPtr error)
{
    auto& out = *static_cast<std::string*>(context);
    // No separator is added, because libxml2 ends its messages with a newline.
    out += "line " + std::to_string(error->line) + ": " + (error->message ? error->message : "?");
}

} // namespace

struct WireSchemas::Impl
{
    xmlSchemaPtr schema = nullptr;
};

WireSchemas::WireSchemas() : impl_(new Impl)
{
    // Before any thread parses: libxml2 sets up its global state here.
    xmlInitParser();
    std::string errors;
    xmlSchemaParserCtxtPtr parser = xmlSchemaNewMemParserCtxt(
        kDriverSchema, static_cast<int>(std::char_traits<char>::length(kDriverSchema)));
    xmlSchemaSetParserErrors(parser, collect, collect, &errors);
    impl_->schema = xmlSchemaParse(parser);
    xmlSchemaFreeParserCtxt(parser);
    if (!impl_->schema)
        throw std::runtime_error("the generated schemas do not load: " + errors);
}

WireSchemas::~WireSchemas()
{
    xmlSchemaFree(impl_->schema);
    delete impl_;
}

const WireSchemas& WireSchemas::instance()
{
    static const WireSchemas schemas;
    return schemas;
}

// Returns an empty string for a valid message. The parsed schema is only read here, while document
// and validator belong to the call.
std::string WireSchemas::problems(std::string_view message) const
{
    std::string errors;
    // No network and no external entities; a large binary value is one long text.
    std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> doc(
        xmlReadMemory(message.data(), static_cast<int>(message.size()), "message", nullptr,
                      XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
        xmlFreeDoc);
    if (!doc) {
        // The NOERROR option merely stops libxml2 from printing; the error is still recorded for
        // this thread.
        const xmlError* error = xmlGetLastError();
        return std::string("not well-formed XML: ")
               + (error && error->message ? error->message : "?");
    }
    // Declared after the document, so it is destroyed before the document it has worked on.
    std::unique_ptr<xmlSchemaValidCtxt, void (*)(xmlSchemaValidCtxtPtr)> validator(
        xmlSchemaNewValidCtxt(impl_->schema), xmlSchemaFreeValidCtxt);
    xmlSchemaSetValidStructuredErrors(validator.get(), collectStructured, &errors);
    int result = xmlSchemaValidateDoc(validator.get(), doc.get());
    if (result == 0)
        return {};
    // The result is positive for an invalid document and negative for an internal failure. The
    // latter may report no error, and an empty string would then pass for valid.
    return errors.empty() ? "invalid (libxml2 status " + std::to_string(result) + ")" : errors;
}

::testing::AssertionResult isValidWireMessage(std::string_view message)
{
    std::string problems = WireSchemas::instance().problems(message);
    if (problems.empty())
        return ::testing::AssertionSuccess();
    // Keeps failure output readable: of a 2500-byte message the first 2000 bytes appear, followed
    // by dots.
    constexpr std::size_t kShown = 2000;
    return ::testing::AssertionFailure()
           << "the message does not validate against the generated schemas: " << problems << "\n"
           << message.substr(0, kShown) << (message.size() > kShown ? "..." : "");
}

::testing::AssertionResult isValidWireReply(const Response& response)
{
    std::string type = response.header("Content-Type").value_or("");
    // Compares only the start, so "text/xml; charset=utf-8" counts as XML. Replies of another
    // type, or without the header, pass unchecked.
    if (type.rfind("text/xml", 0) != 0 && type.rfind("application/soap+xml", 0) != 0)
        return ::testing::AssertionSuccess();
    return isValidWireMessage(response.body);
}

} // namespace zel::testing
