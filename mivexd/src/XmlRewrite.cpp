/*
 * Parses a document with libxml2 and writes its tree out again as UTF-8, after removing comments
 * and processing instructions; CDATA sections already become plain text during parsing. A document
 * type declaration stops the parser from within a callback. A failure gives an empty optional and
 * a reason in why.
 */
#include "XmlRewrite.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>

#include <climits>
#include <memory>
#include <mutex>
#include <vector>

namespace zel::mivexd {

namespace {

struct DocumentFree
{
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct ContextFree
{
    void operator()(xmlParserCtxt* context) const { xmlFreeParserCtxt(context); }
};

/// Stops the parser at any document type declaration.
void refuseDocumentType(void* context, const xmlChar*, const xmlChar*, const xmlChar*)
{
    auto* parser = static_cast<xmlParserCtxt*>(context);
    parser->_private = parser; // marks the refusal
    xmlStopParser(parser);
}

/// Removes comments and processing instructions, without recursion.
void stripMarkup(xmlNode* root)
{
    // An explicit stack, because the document decides how deep the nesting goes.
    std::vector<xmlNode*> pending{root};
    while (!pending.empty()) {
        xmlNode* node = pending.back();
        pending.pop_back();
        for (xmlNode* child = node->children; child;) {
            // Fetched first, since the child may be freed below.
            xmlNode* next = child->next;
            if (child->type == XML_COMMENT_NODE || child->type == XML_PI_NODE) {
                xmlUnlinkNode(child);
                xmlFreeNode(child);
            } else if (child->type == XML_ELEMENT_NODE) {
                pending.push_back(child);
            }
            child = next;
        }
    }
}

} // namespace

std::optional<std::string> rewriteXml(std::string_view document, std::string& why)
{
    static std::once_flag initialized;
    std::call_once(initialized, xmlInitParser);
    // libxml2 takes the length as an int, so the cast below needs this bound.
    if (document.size() > INT_MAX) {
        why = "too large to read";
        return std::nullopt;
    }
    std::unique_ptr<xmlParserCtxt, ContextFree> parser(
        xmlCreateMemoryParserCtxt(document.data(), static_cast<int>(document.size())));
    if (!parser) {
        why = "out of memory";
        return std::nullopt;
    }
    parser->sax->internalSubset = refuseDocumentType;
    parser->sax->externalSubset = refuseDocumentType;
    xmlCtxtUseOptions(parser.get(), XML_PARSE_NONET | XML_PARSE_NOCDATA | XML_PARSE_HUGE
                                        | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    xmlParseDocument(parser.get());
    // Freeing a parser context does not free its tree, so the tree gets an owner here, even after
    // a failed parse.
    std::unique_ptr<xmlDoc, DocumentFree> doc(parser->myDoc);
    parser->myDoc = nullptr;
    // Asked before wellFormed, so that a refused declaration gets its own reason.
    if (parser->_private) {
        why = "document type declarations are not accepted";
        return std::nullopt;
    }
    if (!parser->wellFormed || !doc) {
        const xmlError* error = xmlCtxtGetLastError(parser.get());
        why = error && error->message ? error->message : "not well-formed XML";
        // libxml2 ends its messages with a line break.
        while (!why.empty() && (why.back() == '\n' || why.back() == ' '))
            why.pop_back();
        return std::nullopt;
    }
    // xmlDoc begins with the same fields as xmlNode, so the walk can start at the document and
    // also reach comments beside the root element.
    stripMarkup(reinterpret_cast<xmlNode*>(doc.get()));
    xmlChar* bytes = nullptr;
    int size = 0;
    xmlDocDumpMemoryEnc(doc.get(), &bytes, &size, "UTF-8");
    if (!bytes) {
        why = "out of memory";
        return std::nullopt;
    }
    std::string out(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
    xmlFree(bytes);
    return out;
}

} // namespace zel::mivexd
