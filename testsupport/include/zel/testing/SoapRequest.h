#pragma once

#include <zel/testing/Http.h>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Structural inspection of the SOAP requests that a fake service recorded:
// names are compared as {namespace URI, local name}, resolved from the
// xmlns declarations in scope, never as prefixed text.
namespace zel::testing {

// One element as a test sees it.
struct Element
{
    std::string namespaceUri;
    std::string localName;
    std::string text; // the element's own character data, entities resolved
    pugi::xml_node node;
};

struct NamespaceDeclaration
{
    std::string prefix; // empty for a default namespace
    std::string uri;
    bool operator==(const NamespaceDeclaration& other) const
    {
        return prefix == other.prefix && uri == other.uri;
    }
};

// The URI bound to the node's prefix (or the default namespace) where the
// node stands; empty when none is bound.
std::string namespaceUri(pugi::xml_node node);
std::string localName(pugi::xml_node node);
// The node's direct character data (text and CDATA children), concatenated.
std::string text(pugi::xml_node node);
Element describe(pugi::xml_node node);
// The element children in document order.
std::vector<Element> children(pugi::xml_node node);

// A parsed SOAP message. Throws std::runtime_error when the text is not
// well-formed XML, or its root is not a SOAP 1.1/1.2 Envelope with a Body.
// Copies share the parsed document, so nodes stay valid while any copy lives.
class SoapMessage
{
public:
    static SoapMessage parse(std::string_view xml);
    static SoapMessage of(const Request& request) { return parse(request.body); }

    pugi::xml_node envelope() const { return envelope_; }
    pugi::xml_node header() const { return header_; } // empty node when absent
    pugi::xml_node body() const { return body_; }
    // The first element inside Body; empty node when Body is empty.
    pugi::xml_node operation() const;
    Element operationElement() const { return describe(operation()); }
    // The xmlns declarations on the Envelope, in document order.
    std::vector<NamespaceDeclaration> envelopeNamespaces() const;

private:
    std::shared_ptr<pugi::xml_document> document_;
    pugi::xml_node envelope_;
    pugi::xml_node header_;
    pugi::xml_node body_;
};

// What an element must look like: a leaf with exactly this text and no
// element children, or a record with exactly these children in this order
// (and no text between them). An expectation without its own namespace
// takes its parent's.
struct Expected
{
    std::string localName;
    std::optional<std::string> namespaceUri;
    std::optional<std::string> text; // set for a leaf
    std::vector<Expected> children;  // for a record

    Expected& in(std::string uri)
    {
        namespaceUri = std::move(uri);
        return *this;
    }
};

Expected leaf(std::string localName, std::string text);
Expected record(std::string localName, std::vector<Expected> children);
// An element with no content at all, as a record without fields is written.
inline Expected emptyElement(std::string localName)
{
    return leaf(std::move(localName), {});
}

// The node matches the expectation, recursively; the message names the first
// difference by its path.
::testing::AssertionResult matches(pugi::xml_node node, const Expected& expected,
                                   std::string_view inheritedNamespace = {});

// e.g. EXPECT_TRUE(isOperation(message, ns::tolvar,
//          record("getVersionInfo2", {leaf("token", "5"), leaf("product", "Tessamix")})));
::testing::AssertionResult isOperation(const SoapMessage& message, std::string_view namespaceUri,
                                       const Expected& operation);

// The Envelope declares exactly these namespaces, in this order.
::testing::AssertionResult declaresNamespaces(const SoapMessage& message,
                                              const std::vector<NamespaceDeclaration>& expected);

// No SOAP encoding anywhere: no xsi:type, no encodingStyle, no
// SOAP-ENC:arrayType, no multi-reference id/href.
::testing::AssertionResult hasNoEncodingAttributes(const SoapMessage& message);

} // namespace zel::testing
