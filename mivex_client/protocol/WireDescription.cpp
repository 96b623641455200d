// Completes the WSDL and schema files that soapcpp2 makes from the service
// definition, and writes them, once as files and once as a C++ source for
// programs that serve them.
//
//   zel_wire_description GENERATED_DIR OUTPUT_DIR SOURCE_FILE
//
// soapcpp2 describes every type it serializes itself. The types with
// serializers of our own are declared `extern` to it, and it only names
// them: this step describes them as those serializers write and read them.
//
// - The two enumerations: the literal of a value, or its decimal number when
//   it has none (a union of the literals and xsd:int), from the same tables
//   as their serializers.
// - The device list: one "zdev:Descriptor" element per device, no wrapper.
//
// Each schema stands alone (neither protocol uses a type of the other), so
// the imports soapcpp2 writes between them go, and each WSDL imports the
// schema of its messages by a relative location instead of holding a copy:
// the files work side by side in a directory or under one URL path.

#include "EnumLiterals.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using zel::protocol::WireEnumeration;

constexpr const char* kSchemaNamespace = "http://www.w3.org/2001/XMLSchema";
constexpr const char* kWsdlNamespace = "http://schemas.xmlsoap.org/wsdl/";
constexpr const char* kSoapBindingNamespace = "http://schemas.xmlsoap.org/wsdl/soap/";

const WireEnumeration kEnumerations[] = {zel::protocol::kErrorCode, zel::protocol::kAccessMode};

/// Extern sequence types, by the name soapcpp2 gives them, and the type of
/// one of their elements.
const std::map<std::string, std::string> kSequenceItemTypes = {
    {"DescriptorList", "zdev:Descriptor"},
};

const char* kServices[] = {"DeviceManager", "Mivex"};
const char* kSchemas[] = {"zdev", "tolvar"};

struct DocumentDeleter
{
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using Document = std::unique_ptr<xmlDoc, DocumentDeleter>;

const xmlChar* x(const char* text)
{
    return reinterpret_cast<const xmlChar*>(text);
}

std::string text(const xmlChar* value)
{
    return value ? reinterpret_cast<const char*>(value) : std::string();
}

std::string attribute(xmlNode* node, const char* name)
{
    xmlChar* value = xmlGetProp(node, x(name));
    std::string result = text(value);
    xmlFree(value);
    return result;
}

bool is(const xmlNode* node, const char* ns, const char* name)
{
    return node->type == XML_ELEMENT_NODE && node->ns && xmlStrEqual(node->ns->href, x(ns))
           && xmlStrEqual(node->name, x(name));
}

std::vector<xmlNode*> children(xmlNode* parent, const char* ns, const char* name)
{
    std::vector<xmlNode*> found;
    for (xmlNode* child = parent->children; child; child = child->next)
        if (is(child, ns, name))
            found.push_back(child);
    return found;
}

template <typename Visit>
void forEachElement(xmlNode* node, Visit visit)
{
    for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE)
            continue;
        visit(node);
        forEachElement(node->children, visit);
    }
}

void removeNode(xmlNode* node)
{
    xmlUnlinkNode(node);
    xmlFreeNode(node);
}

/// Drops the layout soapcpp2 wrote, so that the output is laid out anew.
void removeBlankText(xmlNode* node)
{
    while (node) {
        xmlNode* next = node->next;
        if (xmlIsBlankNode(node)) {
            removeNode(node);
        } else if (node->type == XML_TEXT_NODE) {
            // Texts (the documentation) without the lines around them.
            std::string content = text(node->content);
            auto first = content.find_first_not_of(" \t\r\n");
            auto last = content.find_last_not_of(" \t\r\n");
            content = content.substr(first, last - first + 1);
            xmlNodeSetContent(node, x(content.c_str()));
        } else if (node->type == XML_ELEMENT_NODE) {
            removeBlankText(node->children);
        }
        node = next;
    }
}

Document parse(const std::string& file)
{
    Document doc(xmlReadFile(file.c_str(), nullptr, XML_PARSE_NOBLANKS | XML_PARSE_NONET));
    if (!doc)
        throw std::runtime_error("cannot read " + file);
    removeBlankText(xmlDocGetRootElement(doc.get()));
    return doc;
}

std::string serialize(xmlDoc* doc)
{
    xmlChar* bytes = nullptr;
    int size = 0;
    xmlDocDumpFormatMemoryEnc(doc, &bytes, &size, "UTF-8", 1);
    if (!bytes)
        throw std::runtime_error("cannot write a document");
    std::string result(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
    xmlFree(bytes);
    return result;
}

xmlNode* addChild(xmlNode* parent, xmlNs* ns, const char* name)
{
    return xmlNewChild(parent, ns, x(name), nullptr);
}

void addDocumentation(xmlNode* parent, xmlNs* ns, const std::string& what)
{
    xmlNode* annotation = addChild(parent, ns, "annotation");
    xmlNewTextChild(annotation, ns, x("documentation"), x(what.c_str()));
}

/// `<simpleType name="…"><union>`, a `<simpleType>` with the literals and
/// one of xsd:int, `</union></simpleType>`. Both members stand inside the
/// union rather than one of them in memberTypes: some readers (zeep) look
/// at memberTypes alone when it is there.
xmlNode* describeEnumeration(xmlNode* schema, const WireEnumeration& enumeration)
{
    xmlNs* xs = schema->ns;
    xmlNode* type = xmlNewNode(xs, x("simpleType"));
    xmlNewProp(type, x("name"), x(enumeration.name));
    std::string values;
    for (const auto& entry : enumeration)
        values += (values.empty() ? "" : ", ") + std::string(entry.literal) + " = "
                  + std::to_string(entry.value);
    addDocumentation(type, xs,
                     "Written as the literal of its value (" + values
                         + "), or as the decimal number of a value without one; read from "
                           "either.");
    xmlNode* union_ = addChild(type, xs, "union");
    xmlNode* restriction = addChild(addChild(union_, xs, "simpleType"), xs, "restriction");
    xmlNewProp(restriction, x("base"), x("xsd:string"));
    for (const auto& entry : enumeration) {
        xmlNode* literal = addChild(restriction, xs, "enumeration");
        xmlNewProp(literal, x("value"), x(entry.literal));
    }
    xmlNode* number = addChild(addChild(union_, xs, "simpleType"), xs, "restriction");
    xmlNewProp(number, x("base"), x("xsd:int"));
    return type;
}

/// Describes our own types in the schema of `prefix`; its target namespace.
std::string completeSchema(xmlDoc* doc, const std::string& prefix)
{
    xmlNode* schema = xmlDocGetRootElement(doc);
    if (!schema || !is(schema, kSchemaNamespace, "schema"))
        throw std::runtime_error("the schema of " + prefix + " has no schema element");
    for (xmlNode* import : children(schema, kSchemaNamespace, "import"))
        removeNode(import);

    // The enumerations go first, as the types that everything else uses.
    xmlNode* first = schema->children;
    for (const auto& enumeration : kEnumerations) {
        if (prefix != enumeration.prefix)
            continue;
        xmlNode* type = describeEnumeration(schema, enumeration);
        if (first)
            xmlAddPrevSibling(first, type);
        else
            xmlAddChild(schema, type);
    }

    forEachElement(schema->children, [](xmlNode* node) {
        if (!is(node, kSchemaNamespace, "element"))
            return;
        auto item = kSequenceItemTypes.find(attribute(node, "type"));
        if (item == kSequenceItemTypes.end())
            return;
        xmlSetProp(node, x("type"), x(item->second.c_str()));
        xmlSetProp(node, x("minOccurs"), x("0"));
        xmlSetProp(node, x("maxOccurs"), x("unbounded"));
    });
    return attribute(schema, "targetNamespace");
}

/// Replaces the copies of the schemas in the WSDL by imports of the schemas
/// that its messages use.
void completeWsdl(xmlDoc* doc, const std::map<std::string, std::string>& schemaFiles)
{
    xmlNode* definitions = xmlDocGetRootElement(doc);
    if (!definitions || !is(definitions, kWsdlNamespace, "definitions"))
        throw std::runtime_error("a WSDL without definitions");

    std::set<std::string> used;
    for (xmlNode* message : children(definitions, kWsdlNamespace, "message"))
        for (xmlNode* part : children(message, kWsdlNamespace, "part")) {
            std::string element = attribute(part, "element");
            auto colon = element.find(':');
            if (colon == std::string::npos)
                continue;
            xmlNs* ns = xmlSearchNs(doc, part, x(element.substr(0, colon).c_str()));
            if (ns)
                used.insert(text(ns->href));
        }

    auto types = children(definitions, kWsdlNamespace, "types");
    if (types.size() != 1)
        throw std::runtime_error("a WSDL without one types element");
    for (xmlNode* schema : children(types.front(), kSchemaNamespace, "schema"))
        removeNode(schema);
    xmlNode* schema = xmlNewChild(types.front(), nullptr, x("schema"), nullptr);
    xmlNs* xs = xmlNewNs(schema, x(kSchemaNamespace), nullptr);
    xmlSetNs(schema, xs);
    for (const auto& ns : used) {
        auto file = schemaFiles.find(ns);
        if (file == schemaFiles.end())
            throw std::runtime_error("no schema of " + ns);
        xmlNode* import = addChild(schema, xs, "import");
        xmlNewProp(import, x("namespace"), x(ns.c_str()));
        xmlNewProp(import, x("schemaLocation"), x(file->second.c_str()));
    }
}

/// The value of the service's soap:address location.
std::string serviceLocation(xmlDoc* doc)
{
    std::string location;
    forEachElement(xmlDocGetRootElement(doc), [&](xmlNode* node) {
        if (is(node, kSoapBindingNamespace, "address"))
            location = attribute(node, "location");
    });
    if (location.empty())
        throw std::runtime_error("a WSDL without a service address");
    return location;
}

void writeFile(const std::string& file, const std::string& content)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out.flush())
        throw std::runtime_error("cannot write " + file);
}

std::string cString(const std::string& bytes)
{
    std::string out = "\"";
    for (char c : bytes) {
        switch (c) {
        case '\n':
            out += "\\n\"\n    \"";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\%03o", static_cast<unsigned char>(c));
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

struct Output
{
    std::string name;
    std::string mediaType;
    std::string content;
    std::string location; ///< the service address in it; empty for a schema
};

/// The descriptions as data of the program that serves them; see
/// WireDescriptions.h. A WSDL is split around its service address, which the
/// server puts in as each client reached it.
std::string cppSource(const std::vector<Output>& outputs)
{
    std::ostringstream out;
    out << "// Generated by zel_wire_description from the service definition.\n"
           "#include \"WireDescriptions.h\"\n\n"
           "namespace zel::protocol {\n\n"
           "const WireDescription kWireDescriptions[] = {\n";
    for (const auto& output : outputs) {
        std::string before = output.content, after;
        if (!output.location.empty()) {
            std::string attributeText = "location=\"" + output.location + "\"";
            auto at = output.content.find(attributeText);
            if (at == std::string::npos
                || output.content.find(attributeText, at + 1) != std::string::npos)
                throw std::runtime_error(output.name + " has not exactly one service address");
            at += std::strlen("location=\"");
            before = output.content.substr(0, at);
            after = output.content.substr(at + output.location.size());
        }
        out << "  {" << cString(output.name) << ", " << cString(output.mediaType) << ",\n    "
            << cString(before) << ",\n    " << (output.location.empty() ? "false" : "true")
            << ",\n    " << cString(after) << "},\n";
    }
    out << "};\n\nconst std::size_t kWireDescriptionCount = " << outputs.size()
        << ";\n\n} // namespace zel::protocol\n";
    return out.str();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s GENERATED_DIR OUTPUT_DIR SOURCE_FILE\n", argv[0]);
        return 2;
    }
    const std::string from = argv[1], to = argv[2], source = argv[3];
    try {
        std::vector<Output> outputs;
        std::map<std::string, std::string> schemaFiles;
        for (const char* prefix : kSchemas) {
            std::string name = std::string(prefix) + ".xsd";
            Document doc = parse(from + "/" + name);
            schemaFiles[completeSchema(doc.get(), prefix)] = name;
            outputs.push_back({name, "text/xml; charset=utf-8", serialize(doc.get()), {}});
        }
        for (const char* service : kServices) {
            std::string name = std::string(service) + ".wsdl";
            Document doc = parse(from + "/" + name);
            completeWsdl(doc.get(), schemaFiles);
            outputs.push_back({name, "text/xml; charset=utf-8", serialize(doc.get()),
                               serviceLocation(doc.get())});
        }
        for (const auto& output : outputs)
            writeFile(to + "/" + output.name, output.content);
        writeFile(source, cppSource(outputs));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zel_wire_description: %s\n", e.what());
        return 1;
    }
    xmlCleanupParser();
    return 0;
}
